// The entry point of dialog programs: the windowing system, then the application object's
// InitInstance; a program whose InitInstance returns FALSE ends with ExitInstance's code.
#include <afxwin.h>

#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    CWinApp* app = AfxGetApp();
    if (!app) return -1;
    if (!app->InitInstance()) return app->ExitInstance();
    return app->Run();
}
