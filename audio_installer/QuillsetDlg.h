// The main dialog: it runs the install once it is visible and closes three seconds after.
#pragma once

#include "resource.h"

class CQuillsetDlg : public CDialog {
public:
    explicit CQuillsetDlg(CWnd* pParent = nullptr);

    enum { IDD = IDD_QUILLSET_DIALOG };

    // Installs the virtual audio device afresh: 0 on success (also when the 64-bit
    // installer was started), -1 to -7 for the step that failed. Every step reports into
    // the status text.
    int InstallDevice();

protected:
    HICON m_hIcon;
    int m_nCloseCountdown;

    BOOL OnInitDialog() override;
    afx_msg void OnSysCommand(UINT nID, LPARAM lParam);
    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();
    afx_msg void OnTimer(UINT_PTR nIDEvent);

    DECLARE_MESSAGE_MAP()

private:
    void ShowStatus(LPCTSTR text);
};
