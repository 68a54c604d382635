// What tests of dialog programs use beyond the framework itself.
#pragma once

#include <windows.h>

#include <string>

class QWidget;

namespace vemo::mfc::test {

// The real window behind a handle, for tests that act as the user or the window system.
QWidget* WidgetOf(HWND window);

// From now on the timers of this thread's windows run on a manual clock that only
// AdvanceClock moves; real timers are used otherwise.
void UseManualClock();
// Moves the manual clock on, delivering every WM_TIMER that falls due on the way in time
// order, each after the one before has been handled.
void AdvanceClock(DWORD milliseconds);
// Whether the window has a timer with this id running.
bool HasTimer(HWND window, UINT_PTR id);

// The dialog that runs modally now (the innermost), or null.
HWND ActiveDialog();
// Presses a push button of a dialog (a WM_COMMAND as from the button).
void PressButton(HWND dialog, int id);
// The text of a dialog's control by id, "" for none.
std::string ControlText(HWND dialog, int id);

}  // namespace vemo::mfc::test
