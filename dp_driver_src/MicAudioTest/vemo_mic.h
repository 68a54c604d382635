// The bridge's program: one hidden window, the bridge's work started through StartTask, and a
// message loop that ends the program once SteamVR's server process has gone.
#pragma once

#include <windows.h>

class TaskControl;

extern TaskControl* g_task;

LRESULT CALLBACK VemoWindowProc(HWND hwnd, UINT message, WPARAM w_param, LPARAM l_param);
// Registers the class "vemo" and creates the hidden window "vemo_mic"; null when either fails.
HWND CreateVemoWindow();
// Until WM_QUIT or until no vrserver.exe runs.
void RunMessageLoop();
bool StartTask(HWND hwnd, int port);
bool StopTask();
HWND FindVrMonitorWindow();
// Ends the program without destroying its static objects, which worker threads may still use;
// what was written to the bridge's files reaches them first.
[[noreturn]] void EndBridge();
