// A small dialog application framework in the shape of MFC: the application object,
// modal dialogs from resource templates with their controls, message maps, timers, the
// system menu, painting and the string, menu and rectangle classes, as far as our dialog
// programs use them. It shows real windows (on Qt Widgets, which stay behind this header:
// it includes nothing but the Windows API and the C++ library).
//
// Programs are multi-byte (TCHAR is char). A program defines one global object of a
// CWinApp subclass; the framework's entry point (library vemo_mfc_main) creates the
// windowing system and calls its InitInstance.
#pragma once

#include <windows.h>

#include <afxres.h>

#include <cstdarg>
#include <string>
#include <vector>

#ifndef _T
#define _T(text) text
#endif
typedef char TCHAR;
typedef const char* LPCTSTR;
typedef char* LPTSTR;

#define afx_msg
#define AFX_MSG_CALL

class CCmdTarget;
class CWnd;
class CMenu;

// --- message maps --------------------------------------------------------------------
// Each entry carries the code that calls its handler, made where the map is declared so
// that it may reach the class's protected handlers.
typedef LRESULT (*AFX_MSG_THUNK)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);

enum AfxSig { AfxSig_end = 0, AfxSig_vv, AfxSig_vwl, AfxSig_vw, AfxSig_hv, AfxSigCmd_v };

struct AFX_MSGMAP_ENTRY {
    UINT nMessage;
    UINT nCode;
    UINT nID;
    UINT nLastID;
    UINT_PTR nSig;
    AFX_MSG_THUNK pfn;
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

#define DECLARE_MESSAGE_MAP()                          \
protected:                                             \
    static const AFX_MSGMAP* GetThisMessageMap();      \
    virtual const AFX_MSGMAP* GetMessageMap() const;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                      \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {                               \
        typedef theClass ThisClass [[maybe_unused]];                                \
        typedef baseClass TheBaseClass;                                             \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {

#define END_MESSAGE_MAP()                                                           \
    {0, 0, 0, 0, AfxSig_end, nullptr}};                                             \
        static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
        return &messageMap;                                                         \
    }

#define ON_WM_SYSCOMMAND()                                                          \
    {WM_SYSCOMMAND, 0, 0, 0, AfxSig_vwl, [](CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT { \
         static_cast<ThisClass*>(t)->OnSysCommand(static_cast<UINT>(w), l);         \
         return 0;                                                                  \
     }},
#define ON_WM_PAINT()                                                               \
    {WM_PAINT, 0, 0, 0, AfxSig_vv, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT {    \
         static_cast<ThisClass*>(t)->OnPaint();                                     \
         return 0;                                                                  \
     }},
#define ON_WM_QUERYDRAGICON()                                                       \
    {WM_QUERYDRAGICON, 0, 0, 0, AfxSig_hv, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { \
         return reinterpret_cast<LRESULT>(static_cast<ThisClass*>(t)->OnQueryDragIcon()); \
     }},
#define ON_WM_TIMER()                                                               \
    {WM_TIMER, 0, 0, 0, AfxSig_vw, [](CCmdTarget* t, WPARAM w, LPARAM) -> LRESULT {   \
         static_cast<ThisClass*>(t)->OnTimer(static_cast<UINT_PTR>(w));             \
         return 0;                                                                  \
     }},
#define ON_COMMAND(id, memberFxn)                                                   \
    {WM_COMMAND, 0, static_cast<WORD>(id), static_cast<WORD>(id), AfxSigCmd_v,      \
     [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT {                                 \
         (static_cast<ThisClass*>(t)->*(memberFxn))();                              \
         return 0;                                                                  \
     }},

// --- strings ---------------------------------------------------------------------------
class CString {
public:
    CString() = default;
    CString(LPCTSTR text) : text_(text ? text : "") {}
    CString(const CString&) = default;
    CString& operator=(const CString&) = default;
    CString& operator=(LPCTSTR text) {
        text_ = text ? text : "";
        return *this;
    }
    CString& operator+=(LPCTSTR text) {
        text_ += text ? text : "";
        return *this;
    }
    operator LPCTSTR() const { return text_.c_str(); }
    LPCTSTR GetString() const { return text_.c_str(); }
    int GetLength() const { return static_cast<int>(text_.size()); }
    BOOL IsEmpty() const { return text_.empty(); }
    void Empty() { text_.clear(); }
    bool operator==(LPCTSTR other) const { return text_ == (other ? other : ""); }
    bool operator!=(LPCTSTR other) const { return !(*this == other); }

    // The string table entry of the program's resources; FALSE (and empty) when missing.
    BOOL LoadString(UINT id);
    // printf-style formatting into the string, whatever the length.
    void Format(LPCTSTR format, ...);
    void FormatV(LPCTSTR format, va_list arguments);

private:
    std::string text_;
};

// --- geometry ---------------------------------------------------------------------------
class CRect : public RECT {
public:
    CRect() : RECT{0, 0, 0, 0} {}
    CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    operator LPRECT() { return this; }
    operator LPCRECT() const { return this; }
};

// --- command targets, threads, application ---------------------------------------------
class CObject {
public:
    virtual ~CObject() = default;
};

class CCmdTarget : public CObject {
public:
    // Routes a message through the map chain of the object's class; FALSE when no entry
    // takes it.
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

    DECLARE_MESSAGE_MAP()
};

class CWinThread : public CCmdTarget {
public:
    CWnd* m_pMainWnd = nullptr;

    virtual BOOL InitInstance() { return FALSE; }
    virtual int ExitInstance() { return 0; }
    // The message loop, for programs whose InitInstance returns TRUE; ends when the main
    // window has gone.
    virtual int Run();
};

class CWinApp : public CWinThread {
public:
    explicit CWinApp(LPCTSTR lpszAppName = nullptr);
    ~CWinApp() override;

    LPCTSTR m_pszAppName = nullptr;

    // The icon resource of the program (kept for the life of the program).
    HICON LoadIcon(UINT nIDResource) const;
    // Help has no viewer here: the command is taken and nothing opens.
    afx_msg void OnHelp();

    DECLARE_MESSAGE_MAP()

private:
    std::string app_name_;
};

CWinApp* AfxGetApp();

// --- menus --------------------------------------------------------------------------------

class CMenu : public CObject {
public:
    HMENU m_hMenu = nullptr;

    BOOL AppendMenu(UINT nFlags, UINT_PTR nIDNewItem = 0, LPCTSTR lpszNewItem = nullptr);
    UINT GetMenuItemCount() const;
    // The command of the item at a position; 0 for a separator, (UINT)-1 past the end.
    UINT GetMenuItemID(int nPos) const;
    int GetMenuString(UINT nIDItem, CString& rString, UINT nFlags) const;

    struct Item {
        UINT flags;
        UINT id;
        std::string text;
    };
    const std::vector<Item>& Items() const { return items_; }

private:
    std::vector<Item> items_;
};

// --- device contexts ---------------------------------------------------------------------
class CDC : public CObject {
public:
    HDC m_hDC = nullptr;
    HDC GetSafeHdc() const { return m_hDC; }
    BOOL DrawIcon(int x, int y, HICON hIcon);
};

// Paints the window it is made for while that window handles WM_PAINT.
class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* pWnd);
    ~CPaintDC() override;

protected:
    CWnd* m_pWnd;
};

// --- windows ------------------------------------------------------------------------------
class CWnd : public CCmdTarget {
public:
    HWND m_hWnd = nullptr;

    CWnd() = default;
    ~CWnd() override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND GetSafeHwnd() const { return m_hWnd; }
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse, void (*lpfnTimer)(HWND, UINT, UINT_PTR, DWORD));
    BOOL KillTimer(UINT_PTR nIDEvent);
    BOOL IsWindowVisible() const;
    BOOL IsIconic() const;
    BOOL ShowWindow(int nCmdShow);
    void GetClientRect(LPRECT lpRect) const;
    HICON SetIcon(HICON hIcon, BOOL bBigIcon);
    CMenu* GetSystemMenu(BOOL bRevert) const;
    void SetDlgItemText(int nID, LPCTSTR lpszString);
    int GetDlgItemText(int nID, CString& rString) const;
    void SetWindowText(LPCTSTR lpszString);
    void GetWindowText(CString& rString) const;

    // The message's way through the map, then the window's default handling.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

protected:
    afx_msg void OnSysCommand(UINT nID, LPARAM lParam);
    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();
    afx_msg void OnTimer(UINT_PTR nIDEvent);
    afx_msg void OnClose();

    // The default handling of the message being handled now.
    LRESULT Default();
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    DECLARE_MESSAGE_MAP()

private:
    friend class CDialog;
    struct CurrentMessage {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    std::vector<CurrentMessage> current_;
};

class CDialog : public CWnd {
public:
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);

    // Creates the dialog from its template, runs it until EndDialog and returns the result
    // given there (-1 when the template is missing).
    virtual INT_PTR DoModal();
    void EndDialog(int nResult);

    virtual BOOL OnInitDialog();

protected:
    virtual void OnOK();
    virtual void OnCancel();
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    UINT m_nIDHelp = 0;
    UINT m_nIDTemplate = 0;
    CWnd* m_pParentWnd = nullptr;

    DECLARE_MESSAGE_MAP()
};
