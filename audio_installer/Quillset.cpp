// Quillset: installs the virtual audio device from the driver package beside it, shows the
// outcome in its dialog and closes by itself.
#include "stdafx.h"

#include "Quillset.h"
#include "QuillsetDlg.h"

BEGIN_MESSAGE_MAP(CQuillsetApp, CWinApp)
ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

CQuillsetApp::CQuillsetApp() {}

CQuillsetApp theApp;

BOOL CQuillsetApp::InitInstance() {
    AfxEnableControlContainer();

    CQuillsetDlg dlg;
    m_pMainWnd = &dlg;
    // The outcome of the install is in the dialog's status text; the result tells nothing.
    dlg.DoModal();
    m_pMainWnd = nullptr;

    // The dialog has closed: end the program rather than start a message loop.
    return FALSE;
}
