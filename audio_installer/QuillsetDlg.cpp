/*
 * Runs the main dialog, which installs the device by itself and then closes. OnInitDialog appends
 * the About entry to the system menu, sets the icon and starts timer 1 at one tick per second.
 * OnTimer ignores timer 1 until the dialog is visible, then stops it, runs InstallDevice once and
 * starts timer 2. Timer 2 sends WM_CLOSE on its third tick. ShowStatus writes every step's text
 * into IDC_STATUS, so the text left at the end is the last one InstallDevice wrote.
 */
#include "stdafx.h"

#include "Quillset.h"
#include "QuillsetDlg.h"

namespace {

// Timer 1 waits for the dialog to be visible; timer 2 counts down to closing.
const UINT_PTR kInstallTimer = 1;
const UINT_PTR kCloseTimer = 2;
const UINT kTimerPeriodMs = 1000;
// Ticks of timer 2 before closing: with 1000 ms ticks, the dialog closes about three seconds after
// InstallDevice returns.
const int kCloseAfterSeconds = 3;

}  // namespace

// The About box: the IDD_ABOUTBOX template, with no handlers of its own.
class CAboutDlg : public CDialog {
public:
    CAboutDlg();

    enum { IDD = IDD_ABOUTBOX };

    DECLARE_MESSAGE_MAP()
};

CAboutDlg::CAboutDlg() : CDialog(CAboutDlg::IDD) {}

BEGIN_MESSAGE_MAP(CAboutDlg, CDialog)
END_MESSAGE_MAP()

CQuillsetDlg::CQuillsetDlg(CWnd* pParent)
    : CDialog(CQuillsetDlg::IDD, pParent), m_nCloseCountdown(kCloseAfterSeconds) {
    m_hIcon = AfxGetApp()->LoadIcon(IDR_MAINFRAME);
}

BEGIN_MESSAGE_MAP(CQuillsetDlg, CDialog)
ON_WM_SYSCOMMAND()
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_WM_TIMER()
END_MESSAGE_MAP()

BOOL CQuillsetDlg::OnInitDialog() {
    CDialog::OnInitDialog();

    CMenu* pSysMenu = GetSystemMenu(FALSE);
    if (pSysMenu != nullptr) {
        CString strAboutMenu;
        strAboutMenu.LoadString(IDS_ABOUTBOX);
        if (!strAboutMenu.IsEmpty()) {
            pSysMenu->AppendMenu(MF_SEPARATOR);
            // Both items are appended only when the string loads. IDM_ABOUTBOX has its low four
            // bits clear, because OnSysCommand masks those bits off before comparing.
            pSysMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, strAboutMenu);
        }
    }

    SetIcon(m_hIcon, TRUE);
    // The same handle serves as both the large and the small icon.
    SetIcon(m_hIcon, FALSE);

    SetTimer(kInstallTimer, kTimerPeriodMs, nullptr);
    return TRUE;
}

void CQuillsetDlg::OnSysCommand(UINT nID, LPARAM lParam) {
    // The system uses the low four bits of a system command, so they are masked first;
    // IDM_ABOUTBOX | 0x3 still opens the About box.
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout;
        dlgAbout.DoModal();
    } else {
        CDialog::OnSysCommand(nID, lParam);
    }
}

// A minimised dialog shows its icon centred in the client area.
void CQuillsetDlg::OnPaint() {
    if (IsIconic()) {
        CPaintDC dc(this);
        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);

        const int cxIcon = GetSystemMetrics(SM_CXICON);
        const int cyIcon = GetSystemMetrics(SM_CYICON);
        CRect rect;
        GetClientRect(&rect);
        // The icon is centred, rounding up: a 33-pixel client width and a 32-pixel icon give x =
        // (33 - 32 + 1) / 2 = 1.
        const int x = (rect.Width() - cxIcon + 1) / 2;
        const int y = (rect.Height() - cyIcon + 1) / 2;
        dc.DrawIcon(x, y, m_hIcon);
    } else {
        CDialog::OnPaint();
    }
}

// Dragging the minimised window shows the same icon.
HCURSOR CQuillsetDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }

void CQuillsetDlg::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent == kInstallTimer) {
        // Not before the user can see the dialog; the next tick tries again.
        if (IsWindowVisible()) {
            KillTimer(kInstallTimer);
            InstallDevice();  // the outcome is already in the status text
            SetTimer(kCloseTimer, kTimerPeriodMs, nullptr);
        }
    } else if (nIDEvent == kCloseTimer) {
        // The countdown starts at 3 and is never reset, so it goes 2, 1, 0 and WM_CLOSE is sent on
        // the third tick.
        if (--m_nCloseCountdown == 0) {
            KillTimer(kCloseTimer);
            SendMessage(WM_CLOSE);
        }
    }
    // The base handler runs for every timer id, including these two.
    CDialog::OnTimer(nIDEvent);
}

void CQuillsetDlg::ShowStatus(LPCTSTR text) { SetDlgItemText(IDC_STATUS, text); }
