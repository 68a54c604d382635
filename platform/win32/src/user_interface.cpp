// The few user32 answers that do not need a window of their own.
#include <windows.h>

int GetSystemMetrics(int index) {
    switch (index) {
        case SM_CXICON:
        case SM_CYICON: return 32;
        case SM_CXSMICON:
        case SM_CYSMICON: return 16;
        default: return 0;
    }
}

HWND GetDesktopWindow() {
    static char desktop;
    return &desktop;
}
