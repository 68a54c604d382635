// The framework's classes: message routing, the application object, dialogs, timers,
// menus, strings and painting.
#include <afxdisp.h>
#include <afxwin.h>

#include <QApplication>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "resources.h"
#include "vemo/mfc_test.h"
#include "window.h"

namespace vemo::mfc {

namespace {

// The one application object: the CWinApp constructor sets it, its destructor clears it, and
// AfxGetApp, Run and DoModal's owner choice read it.
CWinApp* g_app = nullptr;
// Every live Window record. FromHandle accepts only handles found here, so a handle whose window
// was destroyed turns into null instead of a pointer to freed memory.
std::set<Window*> g_windows;
// DoModal pushes a dialog before WM_INITDIALOG and erases it after its loop ends. The back is the
// owner of last resort for a new dialog and is what ActiveDialog reports.
std::vector<Window*> g_modal;  // innermost last

// A WM_COMMAND carries the control or command id in the low 16 bits of wParam. OnWndMsg compares
// only that part with each entry's id range.
WORD LowWord(WPARAM value) { return static_cast<WORD>(value & 0xFFFF); }

// Dialog units of MS Sans Serif 8 at 96 dots per inch: 6 x 13 pixels per four by eight units.
int PixelsX(int units) { return (units * 6 + 2) / 4; }
// Both conversions round to the nearest pixel. Four horizontal units give (24 + 2) / 4 = 6 pixels
// and eight vertical units give (104 + 4) / 8 = 13. Ten horizontal units give 62 / 4 = 15.
int PixelsY(int units) { return (units * 13 + 4) / 8; }

// A static control's text as shown: "&x" marks a mnemonic and "&&" is one ampersand.
QString WithoutPrefix(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // An ampersand with a character after it is dropped and that character is kept: "&File"
        // gives "File" and "A&&B" gives "A&B". A lone ampersand at the very end is dropped by the
        // continue below.
        if (text[i] == '&' && i + 1 < text.size()) {
            ++i;
        } else if (text[i] == '&') {
            continue;
        }
        out += text[i];
    }
    return QString::fromLocal8Bit(out.c_str());
}

// --- timers -------------------------------------------------------------------------------
struct ManualTimer {
    DWORD period;
    // The manual clock time, in milliseconds since UseManualClock, at which this timer fires next.
    unsigned long long due;
    // Breaks ties between timers due at the same time: the lower value fires first. AdvanceClock
    // gives a timer a fresh value each time it fires, so it queues behind timers that have not
    // fired yet.
    unsigned long long order;
};

struct ManualClock {
    bool on = false;
    unsigned long long now = 0;
    unsigned long long next_order = 0;
    // Keyed by window and timer id, so setting a timer with an id already in use replaces its
    // schedule instead of adding a second one.
    std::map<std::pair<Window*, UINT_PTR>, ManualTimer> timers;
};

ManualClock& Clock() {
    static ManualClock clock;
    return clock;
}

// Delivery comes later than scheduling, from a QTimer timeout or from AdvanceClock. The window may
// have been destroyed or ended in between, so both are checked before WM_TIMER goes through the
// message map.
void DeliverTimer(Window* window, UINT_PTR id) {
    if (!FromHandle(window) || window->ended) return;
    window->wnd->SendMessage(WM_TIMER, id, 0);
}

// --- icons ------------------------------------------------------------------------------------
std::map<UINT, std::unique_ptr<Icon>>& Icons() {
    // Loaded icons stay here for the life of the program, keyed by resource id. That is why an
    // HICON handed out by LoadIcon stays valid.
    static std::map<UINT, std::unique_ptr<Icon>> icons;
    return icons;
}

// Returns the cached icon when there is one. Otherwise it reads every image in the icon resource.
// Images whose width matches the system's large or small icon size fill those slots, and a missing
// slot is scaled from the other. Null results are not cached, so a later call tries again.
Icon* LoadIconResource(UINT id) {
    auto& icons = Icons();
    const auto cached = icons.find(id);
    if (cached != icons.end()) return cached->second.get();
    const auto file = Resources().icon_files.find(static_cast<int>(id));
    std::string data;
    if (file == Resources().icon_files.end() || !ResourceFileData(file->second, &data)) return nullptr;
    QByteArray bytes(data.data(), static_cast<int>(data.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ico");
    auto icon = std::make_unique<Icon>();
    // A reader that reports no image count still gets one attempt to read.
    const int count = std::max(1, reader.imageCount());
    for (int i = 0; i < count; ++i) {
        // The first image is read where the reader starts; only later ones need a jump.
        if (i > 0 && !reader.jumpToNextImage()) break;
        const QImage image = reader.read();
        if (image.isNull()) continue;
        if (image.width() == GetSystemMetrics(SM_CXICON)) icon->big = image;
        if (image.width() == GetSystemMetrics(SM_CXSMICON)) icon->small = image;
        // When no image matched either size, the last image becomes the large one. For example, an
        // icon holding 48 and 64 pixel images with a 32 pixel system size keeps the 64 pixel
        // image, and the small image is then scaled from it to 16 by 16.
        if (icon->big.isNull() && icon->small.isNull() && i + 1 == count) icon->big = image;
    }
    if (icon->big.isNull() && icon->small.isNull()) return nullptr;
    if (icon->big.isNull()) icon->big = icon->small.scaled(32, 32);
    if (icon->small.isNull()) icon->small = icon->big.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The raw pointer is taken before the unique_ptr is moved into the cache.
    Icon* raw = icon.get();
    icons[id] = std::move(icon);
    return raw;
}

}  // namespace

// Returns the first control in template order with this id. An id of -1 never matches, so controls
// sharing -1 can't be reached through it.
QWidget* Window::Control(int id) const {
    for (const auto& [control_id, widget] : controls) {
        if (control_id == id && id != -1) return widget;
    }
    return nullptr;
}

// A window's HWND is its Window record's address. It is only dereferenced after the set lookup
// confirms the window is still live.
Window* FromHandle(HWND handle) {
    auto* window = static_cast<Window*>(handle);
    return window && g_windows.count(window) ? window : nullptr;
}

WindowWidget::WindowWidget(Window* window) : window_(window) {}

// The painting flag is true only for the length of this call. That lets CPaintDC open a QPainter
// on the widget only inside Qt's paint event, the one place Qt allows it.
void WindowWidget::paintEvent(QPaintEvent*) {
    if (!FromHandle(window_) || window_->ended) return;
    window_->painting = true;
    window_->wnd->SendMessage(WM_PAINT, 0, 0);
    window_->painting = false;
}

void WindowWidget::closeEvent(QCloseEvent* event) {
    // The window system's close button: the window decides, through its system command.
    event->ignore();
    // By default this leads through CWnd::DefWindowProc's SC_CLOSE to WM_CLOSE, then CDialog's
    // IDCANCEL command, then OnCancel and EndDialog. A program's OnSysCommand or OnCancel can stop
    // that.
    if (FromHandle(window_) && !window_->ended) window_->wnd->SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
}

void WindowWidget::contextMenuEvent(QContextMenuEvent* event) {
    // The menu is rebuilt from system_menu on every right click, so items the program appended
    // after creation show up too.
    if (!window_->has_system_menu || window_->ended) return;
    QMenu menu;
    std::map<QAction*, UINT> commands;
    for (const CMenu::Item& item : window_->system_menu.Items()) {
        if (item.flags & MF_SEPARATOR) {
            menu.addSeparator();
        } else {
            commands[menu.addAction(QString::fromLocal8Bit(item.text.c_str()))] = item.id;
        }
    }
    // exec blocks in its own event loop, during which the window may end or be destroyed. That is
    // why liveness is checked again before the chosen command is sent.
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen && FromHandle(window_) && !window_->ended) window_->wnd->SendMessage(WM_SYSCOMMAND, commands[chosen], 0);
}

void WindowWidget::keyPressEvent(QKeyEvent* event) {
    // Escape sends IDCANCEL and Enter sends the id of the first default push button, both as
    // WM_COMMAND through the message map. Other keys, and Enter with no default button, go on to
    // Qt.
    if (event->key() == Qt::Key_Escape) {
        window_->wnd->SendMessage(WM_COMMAND, IDCANCEL, 0);
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        for (const auto& [id, widget] : window_->controls) {
            auto* button = qobject_cast<QPushButton*>(widget);
            if (button && button->isDefault()) {
                window_->wnd->SendMessage(WM_COMMAND, static_cast<WPARAM>(id), 0);
                return;
            }
        }
    }
    QWidget::keyPressEvent(event);
}

// Registers the record in g_windows before building anything, so FromHandle works from the start.
// It then sets window flags, title, font and a fixed size from the template, adds a system menu
// when the style asks for one, and creates each control in template order.
Window* CreateDialogWindow(CWnd* wnd, const DialogTemplate& dialog) {
    auto* window = new Window;
    window->wnd = wnd;
    window->widget = new WindowWidget(window);
    g_windows.insert(window);
    QWidget* widget = window->widget;

    // CustomizeWindowHint turns off Qt's default decorations, so only the hints added below
    // appear.
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint;
    // All bits of kStyleCaption must be present, not just one of them.
    if ((dialog.style & kStyleCaption) == kStyleCaption) flags |= Qt::WindowTitleHint;
    if (dialog.style & kStyleSysMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (dialog.style & kStyleSysModal) flags |= Qt::WindowStaysOnTopHint;
    if (dialog.ex_style & kExToolWindow) flags |= Qt::Tool;
    widget->setWindowFlags(flags);
    widget->setWindowTitle(QString::fromLocal8Bit(dialog.caption.c_str()));
    QFont font(QString::fromLocal8Bit(dialog.font_face.c_str()));
    // A template without a font size gets 8 points.
    font.setPointSize(dialog.font_size > 0 ? dialog.font_size : 8);
    widget->setFont(font);
    // A template of 200 by 100 dialog units becomes 300 by 163 pixels: (1200 + 2) / 4 and (1300 +
    // 4) / 8.
    widget->setFixedSize(PixelsX(dialog.cx), PixelsY(dialog.cy));

    window->has_system_menu = (dialog.style & kStyleSysMenu) != 0;
    if (window->has_system_menu) {
        // The system menu's handle is its own address, kept inside the Window record.
        // GetSystemMenu hands out the same object, so items the program appends reach the context
        // menu.
        window->system_menu.m_hMenu = &window->system_menu;
        window->system_menu.AppendMenu(MF_STRING, 0xF010, "&Move");
        window->system_menu.AppendMenu(MF_STRING, SC_CLOSE, "&Close\tAlt+F4");
    }

    for (const ControlTemplate& control : dialog.controls) {
        QWidget* child = nullptr;
        if (control.kind == ControlKind::Button) {
            auto* button = new QPushButton(QString::fromLocal8Bit(control.text.c_str()), widget);
            button->setDefault((control.style & kButtonDefault) != 0);
            // Without auto-default, focus never makes a button the default. Only the template's
            // default flag decides which button keyPressEvent presses on Enter.
            button->setAutoDefault(false);
            const int id = control.id;
            // The click goes out as a WM_COMMAND with the control's id, the same path
            // keyPressEvent and PressButton use.
            QObject::connect(button, &QPushButton::clicked, widget, [window, id] {
                if (FromHandle(window) && !window->ended) window->wnd->SendMessage(WM_COMMAND, static_cast<WPARAM>(id), 0);
            });
            child = button;
        } else if (control.kind == ControlKind::Icon) {
            auto* label = new QLabel(widget);
            // The control shows the large image. A missing icon resource leaves the label blank.
            if (Icon* icon = LoadIconResource(static_cast<UINT>(control.icon))) label->setPixmap(QPixmap::fromImage(icon->big));
            child = label;
        } else {
            auto* label = new QLabel(widget);
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            Qt::Alignment align = Qt::AlignTop | Qt::AlignLeft;
            if ((control.style & kStaticTypeMask) == kStaticCenter) align = Qt::AlignTop | Qt::AlignHCenter;
            // A right-aligned static style or the right-aligned extended style puts the text at
            // the right, even over a centred style.
            if ((control.style & kStaticTypeMask) == kStaticRight || (control.ex_style & kExRight))
                align = Qt::AlignTop | Qt::AlignRight;
            label->setAlignment(align);
            label->setText((control.style & kStaticNoPrefix) ? QString::fromLocal8Bit(control.text.c_str())
                                                              : WithoutPrefix(control.text));
            // Remembered on the label so SetDlgItemText applies the same ampersand rule to later
            // text.
            label->setProperty("vemo_noprefix", (control.style & kStaticNoPrefix) != 0);
            child = label;
        }
        // A control with no positive width or height gets 32 pixels in that direction.
        const int width = control.cx > 0 ? PixelsX(control.cx) : 32;
        const int height = control.cy > 0 ? PixelsY(control.cy) : 32;
        child->setGeometry(PixelsX(control.x), PixelsY(control.y), width, height);
        window->controls.emplace_back(control.id, child);
    }
    return window;
}

// deleteLater defers each QTimer's deletion to the event loop, so a timer whose timeout is running
// right now isn't deleted under it. Manual clock entries for the window are removed too.
void StopTimers(Window* window) {
    for (auto& [id, timer] : window->timers) {
        timer->stop();
        timer->deleteLater();
    }
    window->timers.clear();
    auto& manual = Clock().timers;
    for (auto it = manual.begin(); it != manual.end();) {
        // erase returns the iterator after the removed entry, so the walk goes on safely while
        // removing.
        it = it->first.first == window ? manual.erase(it) : std::next(it);
    }
}

// Order matters here. Timers stop first, then the record leaves g_windows so late deliveries find
// no window, and only then are the widget (with its child controls) and the record deleted.
void DestroyWindowOf(Window* window) {
    StopTimers(window);
    g_windows.erase(window);
    window->widget->hide();
    delete window->widget;
    delete window;
}

}  // namespace vemo::mfc

using namespace vemo::mfc;

// --- message maps ----------------------------------------------------------------------------
const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }
// The root of every map chain: its null base pointer is what ends OnWndMsg's walk.
const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, AfxSig_end, nullptr}};
    static const AFX_MSGMAP map = {nullptr, &entries[0]};
    return &map;
}

// Walks the maps from the object's own class toward the base classes and calls the first entry
// that matches. A subclass's ON_COMMAND(IDOK, ...) therefore takes IDOK before CDialog's.
// WM_COMMAND entries also need the low word of wParam within their id range; for example IDOK sent
// as wParam matches nID = nLastID = IDOK.
BOOL CCmdTarget::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* entry = map->lpEntries; entry->nSig != AfxSig_end; ++entry) {
            if (entry->nMessage != message) continue;
            if (message == WM_COMMAND && (LowWord(wParam) < entry->nID || LowWord(wParam) > entry->nLastID)) continue;
            *result = entry->pfn(this, wParam, lParam);
            return TRUE;
        }
    }
    return FALSE;
}

// CWnd's own map is empty, so its OnPaint, OnTimer and similar handlers run only when a subclass's
// map names them.
BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

BEGIN_MESSAGE_MAP(CWinApp, CWinThread)
END_MESSAGE_MAP()

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, &CDialog::OnOK)
ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

// --- application -------------------------------------------------------------------------------
int CWinThread::Run() {
    // The event loop runs only when an application instance exists, which main creates. The loop's
    // code is combined bitwise with ExitInstance's, so 0 results only when both are 0.
    const int code = QCoreApplication::instance() ? QApplication::exec() : 0;
    return ExitInstance() | code;
}

CWinApp::CWinApp(LPCTSTR lpszAppName) {
    if (lpszAppName) app_name_ = lpszAppName;
    // Programs define the application object globally, so this runs before main calls AfxGetApp.
    g_app = this;
}

CWinApp::~CWinApp() {
    if (g_app == this) g_app = nullptr;
}

HICON CWinApp::LoadIcon(UINT nIDResource) const { return LoadIconResource(nIDResource); }

void CWinApp::OnHelp() {}

CWinApp* AfxGetApp() {
    // The name is derived on the first call that finds none. The static string keeps the buffer
    // alive for the stored pointer. For example "C:\\apps\\demo.exe" gives "demo". A name whose
    // only dot is its first character keeps that dot.
    if (g_app && !g_app->m_pszAppName) {
        // No name given: the framework takes the program's file name without its ending.
        static std::string derived;
        char path[MAX_PATH] = {};
        GetModuleFileNameA(nullptr, path, MAX_PATH);
        std::string name = path;
        const size_t slash = name.find_last_of("\\/");
        if (slash != std::string::npos) name = name.substr(slash + 1);
        const size_t dot = name.rfind('.');
        if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
        derived = name;
        g_app->m_pszAppName = derived.c_str();
    }
    return g_app;
}

void AfxEnableControlContainer() {}

// --- strings ----------------------------------------------------------------------------------------
BOOL CString::LoadString(UINT id) {
    const auto& strings = Resources().strings;
    const auto it = strings.find(static_cast<int>(id));
    text_ = it == strings.end() ? std::string() : it->second;
    // A missing id and an entry with empty text both leave the string empty and return FALSE.
    return it != strings.end() && !text_.empty();
}

void CString::Format(LPCTSTR format, ...) {
    va_list arguments;
    va_start(arguments, format);
    FormatV(format, arguments);
    va_end(arguments);
}

// Measures the output first and then writes it. The measuring call consumes its va_list, so it
// works on a copy and the original stays fresh for the write. For "%d items" with 12, n is 8, the
// buffer holds 9 with the terminator, and it is cut back to 8. A negative n from a formatting
// error leaves the string empty.
void CString::FormatV(LPCTSTR format, va_list arguments) {
    va_list copy;
    va_copy(copy, arguments);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) {
        text_.clear();
        return;
    }
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, arguments);
    out.resize(static_cast<size_t>(n));
    text_ = out;
}

// --- menus -------------------------------------------------------------------------------------------
BOOL CMenu::AppendMenu(UINT nFlags, UINT_PTR nIDNewItem, LPCTSTR lpszNewItem) {
    // Only separators may come without text; they are stored with "".
    if (!(nFlags & MF_SEPARATOR) && !lpszNewItem) return FALSE;
    items_.push_back(Item{nFlags, static_cast<UINT>(nIDNewItem), lpszNewItem ? lpszNewItem : ""});
    return TRUE;
}

UINT CMenu::GetMenuItemCount() const { return static_cast<UINT>(items_.size()); }

UINT CMenu::GetMenuItemID(int nPos) const {
    // Negative or too-large positions give (UINT)-1.
    if (nPos < 0 || static_cast<size_t>(nPos) >= items_.size()) return static_cast<UINT>(-1);
    return (items_[static_cast<size_t>(nPos)].flags & MF_SEPARATOR) ? 0 : items_[static_cast<size_t>(nPos)].id;
}

int CMenu::GetMenuString(UINT nIDItem, CString& rString, UINT nFlags) const {
    for (size_t i = 0; i < items_.size(); ++i) {
        // By position, any item matches, separators included, and those give "" and 0. By command,
        // separators are skipped, and the first item with that id wins.
        const bool match = (nFlags & MF_BYPOSITION) ? i == nIDItem : (items_[i].id == nIDItem && !(items_[i].flags & MF_SEPARATOR));
        if (match) {
            rString = items_[i].text.c_str();
            return static_cast<int>(items_[i].text.size());
        }
    }
    rString.Empty();
    return 0;
}

// --- painting ---------------------------------------------------------------------------------------------
BOOL CDC::DrawIcon(int x, int y, HICON hIcon) {
    // m_hDC is a DeviceContext only when a CPaintDC made one during a paint. Outside that, or for
    // a null icon, nothing is drawn. The large image is drawn at its own size.
    auto* dc = static_cast<DeviceContext*>(m_hDC);
    auto* icon = static_cast<Icon*>(hIcon);
    if (!dc || !dc->painter || !icon) return FALSE;
    dc->painter->drawImage(x, y, icon->big);
    return TRUE;
}

CPaintDC::CPaintDC(CWnd* pWnd) : m_pWnd(pWnd) {
    Window* window = pWnd ? FromHandle(pWnd->m_hWnd) : nullptr;
    // Only while the window handles a paint of its own, as BeginPaint is.
    if (!window || !window->painting) return;
    auto* dc = new DeviceContext;
    dc->widget = window->widget;
    dc->painter = new QPainter(window->widget);
    // The handle is the DeviceContext's address; DrawIcon and WM_ICONERASEBKGND cast it back.
    m_hDC = dc;
}

CPaintDC::~CPaintDC() {
    auto* dc = static_cast<DeviceContext*>(m_hDC);
    if (!dc) return;
    // Deleting the QPainter ends the painting before the context goes away.
    delete dc->painter;
    delete dc;
}

// --- windows ---------------------------------------------------------------------------------------------------
CWnd::~CWnd() {
    // DoModal clears m_hWnd after destroying its own window, so a dialog's window is not destroyed
    // a second time here.
    if (Window* window = FromHandle(m_hWnd)) DestroyWindowOf(window);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // Messages to a destroyed or never-created window return 0 without running any handler.
    if (!FromHandle(m_hWnd)) return 0;
    return WindowProc(message, wParam, lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // The stack lets Default reach the innermost message even when handlers send further messages,
    // as SC_CLOSE does with WM_CLOSE.
    current_.push_back(CurrentMessage{message, wParam, lParam});
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
    current_.pop_back();
    return result;
}

LRESULT CWnd::Default() {
    // Called outside any message, it does nothing and returns 0.
    if (current_.empty()) return 0;
    const CurrentMessage message = current_.back();
    return DefWindowProc(message.message, message.wParam, message.lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    Window* window = FromHandle(m_hWnd);
    if (!window) return 0;
    switch (message) {
        case WM_SYSCOMMAND:
            // The low four bits of a system command are ignored, so SC_CLOSE with any of them set
            // still closes. Other commands do nothing.
            switch (wParam & 0xFFF0) {
                case SC_CLOSE: SendMessage(WM_CLOSE); break;
                case SC_MINIMIZE: ShowWindow(SW_MINIMIZE); break;
                case 0xF120: ShowWindow(SW_RESTORE); break;  // SC_RESTORE
                default: break;
            }
            return 0;
        case WM_SETICON: {
            // Any kind other than ICON_BIG goes to the small slot. The window icon is rebuilt from
            // both slots, and the previous handle of the replaced slot is returned.
            const int which = wParam == ICON_BIG ? ICON_BIG : ICON_SMALL;
            HICON previous = window->icons[which];
            window->icons[which] = reinterpret_cast<HICON>(lParam);
            QIcon qicon;
            for (HICON handle : window->icons) {
                if (auto* icon = static_cast<Icon*>(handle)) {
                    qicon.addPixmap(QPixmap::fromImage(icon->big));
                    qicon.addPixmap(QPixmap::fromImage(icon->small));
                }
            }
            window->widget->setWindowIcon(qicon);
            return reinterpret_cast<LRESULT>(previous);
        }
        case WM_ICONERASEBKGND: {
            // wParam carries the DeviceContext of the paint in progress. The whole client area is
            // filled with the palette's window colour, and the message reports 1.
            auto* dc = reinterpret_cast<DeviceContext*>(wParam);
            if (dc && dc->painter) dc->painter->fillRect(window->widget->rect(), window->widget->palette().window());
            return 1;
        }
        default: return 0;
    }
}

// Each base handler hands the message now being handled to the class's DefWindowProc.
void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }
void CWnd::OnPaint() { Default(); }
HCURSOR CWnd::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }
void CWnd::OnTimer(UINT_PTR) { Default(); }
void CWnd::OnClose() { Default(); }

UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse, void (*)(HWND, UINT, UINT_PTR, DWORD)) {
    Window* window = FromHandle(m_hWnd);
    if (!window) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // Shorter periods run every 10 milliseconds.
    const DWORD period = nElapse < 10 ? 10 : nElapse;  // USER_TIMER_MINIMUM
    ManualClock& clock = Clock();
    if (clock.on) {
        // Setting an id again reschedules it from now with the new period. An id of 0 is kept as 0
        // in the map, but 1 is returned.
        clock.timers[{window, nIDEvent}] = ManualTimer{period, clock.now + period, clock.next_order++};
        return nIDEvent ? nIDEvent : 1;
    }
    // The reference creates the map slot on first use. An existing timer is restarted with the new
    // period rather than duplicated.
    QTimer*& timer = window->timers[nIDEvent];
    if (!timer) {
        timer = new QTimer(window->widget);
        QObject::connect(timer, &QTimer::timeout, window->widget, [window, nIDEvent] { DeliverTimer(window, nIDEvent); });
    }
    timer->start(static_cast<int>(period));
    return nIDEvent ? nIDEvent : 1;
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent) {
    Window* window = FromHandle(m_hWnd);
    if (!window) return FALSE;
    // A timer is looked up on the manual clock first, then among the real timers.
    if (Clock().timers.erase({window, nIDEvent})) return TRUE;
    const auto it = window->timers.find(nIDEvent);
    if (it == window->timers.end()) return FALSE;
    it->second->stop();
    it->second->deleteLater();
    window->timers.erase(it);
    return TRUE;
}

BOOL CWnd::IsWindowVisible() const {
    Window* window = FromHandle(m_hWnd);
    return window && window->widget->isVisible();
}

BOOL CWnd::IsIconic() const {
    Window* window = FromHandle(m_hWnd);
    return window && window->widget->isMinimized();
}

BOOL CWnd::ShowWindow(int nCmdShow) {
    Window* window = FromHandle(m_hWnd);
    if (!window) return FALSE;
    const BOOL was_visible = window->widget->isVisible();
    switch (nCmdShow) {
        case SW_HIDE: window->widget->hide(); break;
        case SW_MINIMIZE: window->widget->showMinimized(); break;
        case SW_RESTORE: window->widget->showNormal(); break;
        default: window->widget->show(); break;
    }
    // Returns whether the window was visible before. Show codes other than the three handled
    // simply show it.
    return was_visible;
}

void CWnd::GetClientRect(LPRECT lpRect) const {
    Window* window = FromHandle(m_hWnd);
    *lpRect = RECT{0, 0, 0, 0};
    // A destroyed window reports an all-zero rectangle.
    if (window) *lpRect = RECT{0, 0, window->widget->width(), window->widget->height()};
}

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon) {
    // Goes through the message map as WM_SETICON, so a handler for it sees the change.
    return reinterpret_cast<HICON>(SendMessage(WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(hIcon)));
}

CMenu* CWnd::GetSystemMenu(BOOL) const {
    Window* window = FromHandle(m_hWnd);
    return window && window->has_system_menu ? &window->system_menu : nullptr;
}

// A push button takes the text as it is. A static keeps the ampersand rule it was created with.
// Ids with no button or static are ignored.
void CWnd::SetDlgItemText(int nID, LPCTSTR lpszString) {
    Window* window = FromHandle(m_hWnd);
    auto* label = window ? qobject_cast<QLabel*>(window->Control(nID)) : nullptr;
    if (auto* button = window ? qobject_cast<QPushButton*>(window->Control(nID)) : nullptr) {
        button->setText(QString::fromLocal8Bit(lpszString ? lpszString : ""));
        return;
    }
    if (!label) return;
    const std::string text = lpszString ? lpszString : "";
    label->setText(label->property("vemo_noprefix").toBool() ? QString::fromLocal8Bit(text.c_str()) : WithoutPrefix(text));
    // A static control redraws at once, even while its thread is busy.
    if (label->isVisible()) label->repaint();
}

// Static text comes back as shown, with mnemonic ampersands already removed. A missing control
// gives "" and 0.
int CWnd::GetDlgItemText(int nID, CString& rString) const {
    Window* window = FromHandle(m_hWnd);
    QWidget* control = window ? window->Control(nID) : nullptr;
    QString text;
    if (auto* label = qobject_cast<QLabel*>(control)) text = label->text();
    if (auto* button = qobject_cast<QPushButton*>(control)) text = button->text();
    const QByteArray bytes = text.toLocal8Bit();
    rString = bytes.constData();
    return rString.GetLength();
}

void CWnd::SetWindowText(LPCTSTR lpszString) {
    if (Window* window = FromHandle(m_hWnd)) window->widget->setWindowTitle(QString::fromLocal8Bit(lpszString ? lpszString : ""));
}

void CWnd::GetWindowText(CString& rString) const {
    Window* window = FromHandle(m_hWnd);
    const QByteArray bytes = window ? window->widget->windowTitle().toLocal8Bit() : QByteArray();
    rString = bytes.constData();
}

// --- dialogs ------------------------------------------------------------------------------------------------------
CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd) : m_nIDHelp(nIDTemplate), m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

INT_PTR CDialog::DoModal() {
    const auto& dialogs = Resources().dialogs;
    const auto found = dialogs.find(static_cast<int>(m_nIDTemplate));
    // Returns -1 without a window when the template is missing, when this object already has a
    // window, or when no widget application exists.
    if (found == dialogs.end() || m_hWnd || !qobject_cast<QApplication*>(QCoreApplication::instance())) return -1;
    // Our windows closing never end the program by themselves; the dialog's result does.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    Window* window = CreateDialogWindow(this, found->second);
    m_hWnd = window;

    // The owner (the given parent, else the program's main window, else the dialog that
    // runs now) is disabled meanwhile.
    CWnd* owner = m_pParentWnd;
    // A main window that is this very dialog is not taken as its own owner.
    if (!owner && g_app && g_app->m_pMainWnd != this) owner = g_app->m_pMainWnd;
    Window* owner_window = owner ? FromHandle(owner->m_hWnd) : nullptr;
    if (!owner_window && !g_modal.empty()) owner_window = g_modal.back();
    // An owner that is already disabled is left alone and not recorded, so this dialog won't
    // enable it again at its end.
    if (owner_window && owner_window->widget->isEnabled()) {
        owner_window->widget->setEnabled(false);
        window->disabled_owner = owner_window->widget;
    }
    g_modal.push_back(window);

    // WM_INITDIALOG runs before the window is shown. If OnInitDialog calls EndDialog, the window
    // is never shown and no loop runs.
    SendMessage(WM_INITDIALOG, 0, 0);
    if (!window->ended && (found->second.style & kStyleVisible)) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            // Centres the window in the primary screen's available area.
            window->widget->move(area.center() - window->widget->rect().center());
        }
        window->widget->show();
    }
    if (!window->ended) {
        QEventLoop loop;
        window->loop = &loop;
        // Returns when EndDialog quits it.
        loop.exec();
        window->loop = nullptr;
    }
    // The result is read before the record is destroyed. The owner is enabled again only after the
    // dialog has gone.
    const INT_PTR result = window->result;
    g_modal.erase(std::find(g_modal.begin(), g_modal.end(), window));
    QWidget* disabled_owner = window->disabled_owner;
    m_hWnd = nullptr;
    DestroyWindowOf(window);
    if (disabled_owner) disabled_owner->setEnabled(true);
    return result;
}

// The ended flag makes later timer deliveries, paints, clicks and close requests skip this window.
// The loop is quit only if DoModal has already started it.
void CDialog::EndDialog(int nResult) {
    Window* window = FromHandle(m_hWnd);
    if (!window) return;
    window->ended = true;
    window->result = nResult;
    StopTimers(window);
    window->widget->hide();
    if (window->loop) window->loop->quit();
}

BOOL CDialog::OnInitDialog() { return TRUE; }
void CDialog::OnOK() { EndDialog(IDOK); }
void CDialog::OnCancel() { EndDialog(IDCANCEL); }

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        // WM_INITDIALOG returns OnInitDialog's value.
        case WM_INITDIALOG: return OnInitDialog();
        // A dialog's close is its cancel command.
        case WM_CLOSE: SendMessage(WM_COMMAND, IDCANCEL, 0); return 0;
        default: return CWnd::DefWindowProc(message, wParam, lParam);
    }
}

// --- test support ------------------------------------------------------------------------------------------------
namespace vemo::mfc::test {

// Only SetTimer calls made after this use the manual clock. Real timers already running keep
// going.
void UseManualClock() { Clock().on = true; }

// Repeatedly fires the earliest timer due by the target, with ties going to the lower order. It
// moves the clock to that time, then schedules the next firing a period later. The search runs
// again after each delivery, so timers set or killed by a handler count at once. For A every 100
// and B every 250, both set at 0, advancing 300 fires A at 100, A at 200, B at 250 and A at 300.
void AdvanceClock(DWORD milliseconds) {
    ManualClock& clock = Clock();
    const unsigned long long target = clock.now + milliseconds;
    for (;;) {
        auto next = clock.timers.end();
        for (auto it = clock.timers.begin(); it != clock.timers.end(); ++it) {
            if (it->second.due > target) continue;
            if (next == clock.timers.end() || it->second.due < next->second.due ||
                (it->second.due == next->second.due && it->second.order < next->second.order))
                next = it;
        }
        if (next == clock.timers.end()) break;
        clock.now = next->second.due;
        next->second.due += next->second.period;
        next->second.order = clock.next_order++;
        // The key is copied before delivery because the handler may kill the timer and erase this
        // entry.
        const auto key = next->first;
        DeliverTimer(key.first, key.second);
    }
    clock.now = target;
}

bool HasTimer(HWND handle, UINT_PTR id) {
    Window* window = FromHandle(handle);
    // True when either a manual clock entry or a real timer exists for the pair.
    return window && (Clock().timers.count({window, id}) || window->timers.count(id));
}

HWND ActiveDialog() { return g_modal.empty() ? nullptr : g_modal.back(); }

void PressButton(HWND dialog, int id) {
    Window* window = FromHandle(dialog);
    // click() emits clicked, so the press takes the same WM_COMMAND path as a user's.
    if (auto* button = window ? qobject_cast<QPushButton*>(window->Control(id)) : nullptr) button->click();
}

std::string ControlText(HWND dialog, int id) {
    Window* window = FromHandle(dialog);
    if (!window) return std::string();
    CString text;
    // Goes through GetDlgItemText, so static text comes back without its mnemonic ampersands.
    window->wnd->GetDlgItemText(id, text);
    return text.GetString();
}

QWidget* WidgetOf(HWND handle) {
    Window* window = FromHandle(handle);
    return window ? window->widget : nullptr;
}

}  // namespace vemo::mfc::test
