// The real window behind a framework window's handle.
#pragma once

#include <afxwin.h>

#include <QImage>
#include <QWidget>

#include <map>
#include <vector>

class QEventLoop;
class QPainter;
class QTimer;

namespace vemo::mfc {

struct DialogTemplate;
class WindowWidget;

struct Window {
    CWnd* wnd = nullptr;
    WindowWidget* widget = nullptr;
    std::vector<std::pair<int, QWidget*>> controls;  // in template order
    bool has_system_menu = false;
    CMenu system_menu;
    HICON icons[2] = {nullptr, nullptr};  // ICON_SMALL, ICON_BIG
    std::map<UINT_PTR, QTimer*> timers;   // real timers
    bool ended = false;                   // EndDialog was called
    int result = 0;
    QEventLoop* loop = nullptr;
    bool painting = false;                // handling WM_PAINT from a paint event
    QWidget* disabled_owner = nullptr;

    QWidget* Control(int id) const;
};

// The live window of a handle, or null.
Window* FromHandle(HWND handle);

Window* CreateDialogWindow(CWnd* wnd, const DialogTemplate& dialog);
void DestroyWindowOf(Window* window);
// Stops every timer of the window (real and manual).
void StopTimers(Window* window);

class WindowWidget : public QWidget {
public:
    explicit WindowWidget(Window* window);

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    Window* window_;
};

struct DeviceContext {
    QPainter* painter = nullptr;
    QWidget* widget = nullptr;
};

struct Icon {
    QImage big;
    QImage small;
};

}  // namespace vemo::mfc
