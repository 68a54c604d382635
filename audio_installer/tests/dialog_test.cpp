// The dialog: its texts, system menu and About box, its two timers and the close
// countdown on a manual clock, closing before the install, and the minimised icon.
#include <afxwin.h>

#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <functional>

#include "../QuillsetDlg.h"
#include "installed_copy.h"
#include "vemo/mfc_test.h"

namespace {

using vemo::mfc::test::AdvanceClock;
using vemo::mfc::test::ControlText;
using vemo::mfc::test::HasTimer;
using vemo::mfc::test::WidgetOf;

// The last status text of a successful install: kDeviceName in quotes, then a closing newline.
const char kSuccess[] = "Device: \"Ombrix Virtual Audio Device (WDM)\" installed successfully.\n";

// Runs the dialog modally on the manual clock with the steps run inside its loop.
INT_PTR RunDialog(CQuillsetDlg& dialog, const std::function<void()>& steps) {
    // The manual clock is set before DoModal, so the timers that OnInitDialog starts already run
    // on it.
    vemo::mfc::test::UseManualClock();
    // A zero-delay single shot runs the steps once the modal loop is running, which is after
    // OnInitDialog has started timer 1.
    QTimer::singleShot(0, [&] { steps(); });
    return dialog.DoModal();
}

class DialogTimersTest : public InstalledCopyTest {};

// Timeline: timer 1 ticks every 1000 ms. While the dialog is hidden, the ticks up to 3000 do
// nothing. Once it is shown, the tick at 4000 installs and starts timer 2. Timer 2 ticks at 5000,
// 6000 and 7000, and the third tick closes the dialog.
TEST_F(DialogTimersTest, InstallsOnceVisibleAndClosesOnTheThirdTickAfter) {
    RUN_IN_INSTALLED_COPY();
    CQuillsetDlg dialog;
    bool closed_in_time = false;
    const INT_PTR result = RunDialog(dialog, [&] {
        HWND hwnd = dialog.m_hWnd;
        ASSERT_TRUE(dialog.IsWindowVisible());
        EXPECT_EQ(ControlText(hwnd, IDC_STATUS), "Preparing installation");
        EXPECT_TRUE(HasTimer(hwnd, 1));

        // While the dialog cannot be seen, its ticks do nothing.
        dialog.ShowWindow(SW_HIDE);
        // Three ticks pass while the dialog is hidden; OnTimer skips each one, so timer 1 stays
        // and no device tree is written.
        AdvanceClock(3000);
        EXPECT_EQ(ControlText(hwnd, IDC_STATUS), "Preparing installation");
        EXPECT_TRUE(HasTimer(hwnd, 1));
        EXPECT_FALSE(std::filesystem::exists(installed::Root() / "devices.ini"));

        dialog.ShowWindow(SW_SHOW);
        // The last hidden tick fell at 3000, so the next one is due 1000 ms later; at 999 it has
        // not come yet.
        AdvanceClock(999);
        EXPECT_EQ(ControlText(hwnd, IDC_STATUS), "Preparing installation");
        AdvanceClock(1);  // the install runs in this tick
        EXPECT_EQ(ControlText(hwnd, IDC_STATUS), kSuccess);
        EXPECT_FALSE(HasTimer(hwnd, 1));
        EXPECT_TRUE(HasTimer(hwnd, 2));
        // The install never writes IDC_SPARE.
        EXPECT_EQ(ControlText(hwnd, IDC_SPARE), "");

        // The first two ticks of timer 2 bring the countdown from 3 to 1; the third makes it 0 and
        // sends WM_CLOSE.
        AdvanceClock(2999);
        EXPECT_TRUE(dialog.IsWindowVisible()) << "two ticks of the countdown";
        AdvanceClock(1);
        // Read inside the loop: once DoModal returns, the window is gone.
        closed_in_time = !dialog.IsWindowVisible() && !HasTimer(hwnd, 2);
        EXPECT_EQ(ControlText(hwnd, IDC_STATUS), kSuccess) << "the outcome stays until the end";
        EXPECT_EQ(ControlText(hwnd, IDC_SPARE), "");
    });
    EXPECT_TRUE(closed_in_time);
    // A dialog closed by WM_CLOSE ends through its cancel path, so DoModal returns IDCANCEL.
    EXPECT_EQ(result, IDCANCEL) << "closed through WM_CLOSE";
    // The driver update recorded the INF path on the new node, so the install really ran.
    EXPECT_NE(installed::Read(installed::Root() / "devices.ini").find("InfPath="), std::string::npos);
}

// The machine root is empty, and the dialog closes before timer 1 ever fires, so InstallDevice
// never runs and no devices.ini appears.
TEST(DialogTest, ClosingBeforeTheFirstTickInstallsNothing) {
    TempDir machine;
    MachineRoot root(machine.path().string());
    CQuillsetDlg dialog;
    const INT_PTR result = RunDialog(dialog, [&] {
        WidgetOf(dialog.m_hWnd)->close();  // the window's close button
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_FALSE(std::filesystem::exists(machine.path() / "devices.ini"));
}

TEST(DialogTest, TitleTextsAndSystemMenu) {
    CQuillsetDlg dialog;
    RunDialog(dialog, [&] {
        QWidget* widget = WidgetOf(dialog.m_hWnd);
        EXPECT_EQ(widget->windowTitle().toStdString(), "Driver Install");
        EXPECT_TRUE(widget->windowFlags() & Qt::WindowStaysOnTopHint) << "system-modal";
        EXPECT_TRUE(widget->windowFlags() & Qt::Tool) << "a tool window: no taskbar button";
        EXPECT_FALSE(widget->windowIcon().isNull());
        EXPECT_EQ(widget->size(), QSize(483, 120)) << "322 x 74 dialog units";
        EXPECT_EQ(ControlText(dialog.m_hWnd, IDC_STATUS), "Preparing installation");
        EXPECT_EQ(ControlText(dialog.m_hWnd, IDC_SPARE), "");

        CMenu* menu = dialog.GetSystemMenu(FALSE);
        ASSERT_NE(menu, nullptr);
        const UINT count = menu->GetMenuItemCount();
        // OnInitDialog appends exactly two items, the separator and then the About string, so they
        // are the last two in the menu.
        ASSERT_GE(count, 2u);
        EXPECT_EQ(menu->Items()[count - 2].flags & MF_SEPARATOR, MF_SEPARATOR);
        EXPECT_EQ(menu->GetMenuItemID(static_cast<int>(count - 1)), static_cast<UINT>(IDM_ABOUTBOX));
        CString text;
        menu->GetMenuString(count - 1, text, MF_BYPOSITION);
        EXPECT_STREQ(text, "&About Quillset...");
        // Ends the dialog before the clock moves, so timer 1 never fires and nothing is installed.
        dialog.EndDialog(IDOK);
    });
}

TEST(DialogTest, AboutBoxFromTheSystemMenu) {
    CQuillsetDlg dialog;
    std::vector<std::string> labels;
    std::string title;
    bool owner_disabled = false;
    RunDialog(dialog, [&] {
        // Runs inside the About box's own loop.
        QTimer::singleShot(0, [&] {
            HWND about = vemo::mfc::test::ActiveDialog();
            // The active dialog must be the About box, not the main dialog.
            ASSERT_NE(about, dialog.m_hWnd);
            title = WidgetOf(about)->windowTitle().toStdString();
            for (QLabel* label : WidgetOf(about)->findChildren<QLabel*>()) {
                if (!label->pixmap(Qt::ReturnByValue).isNull())
                    labels.push_back("[icon]");
                else
                    labels.push_back(label->text().toStdString());
            }
            // The About box runs modally, so its owner stays disabled until it ends.
            owner_disabled = !WidgetOf(dialog.m_hWnd)->isEnabled();
            // Pressing OK ends the About box's loop, which returns control to the SendMessage
            // below.
            vemo::mfc::test::PressButton(about, IDOK);
        });
        // The command with its low four bits set is still the About entry.
        dialog.SendMessage(WM_SYSCOMMAND, IDM_ABOUTBOX | 0x3, 0);
        // Once the About box has ended, the owner is enabled again.
        EXPECT_TRUE(WidgetOf(dialog.m_hWnd)->isEnabled());
        dialog.EndDialog(IDOK);
    });
    EXPECT_EQ(title, "About Quillset");
    // Labels in the About box's order: the icon first, then the version and description texts.
    EXPECT_EQ(labels, (std::vector<std::string>{"[icon]", "Quillset Version 1.0", "Installs the virtual audio device"}));
    EXPECT_TRUE(owner_disabled);
}

TEST(DialogTest, AMinimisedDialogShowsItsIconCentred) {
    CQuillsetDlg dialog;
    RunDialog(dialog, [&] {
        QWidget* widget = WidgetOf(dialog.m_hWnd);
        const QImage normal = widget->grab().toImage();
        dialog.ShowWindow(SW_MINIMIZE);
        ASSERT_TRUE(dialog.IsIconic());
        const QImage minimised = widget->grab().toImage();
        // The same centring arithmetic as OnPaint, with a 32-pixel icon in each direction.
        const int x = (widget->width() - 32 + 1) / 2;
        const int y = (widget->height() - 32 + 1) / 2;
        // The icon: a blue tile with a white speaker at its left middle; outside it the
        // erased background.
        const QColor speaker = minimised.pixelColor(x + 8, y + 16);
        const QColor tile = minimised.pixelColor(x + 16, y + 4);
        EXPECT_GT(speaker.lightness(), 230);
        EXPECT_GT(tile.blue(), tile.red() + 60);
        // Four pixels left of the icon, the minimised picture shows only the erased background,
        // the same pixel as in the normal picture.
        EXPECT_EQ(minimised.pixelColor(x - 4, y + 16), normal.pixelColor(x - 4, y + 16));
        EXPECT_NE(normal.pixelColor(x + 16, y + 4), tile) << "no icon while the dialog is not minimised";
        dialog.EndDialog(IDOK);
    });
}

}  // namespace

#include "resources.h"

namespace {

// Checks the compiled resources against the identifiers in resource.h: the main dialog and its two
// controls, the About box, the About string and the version texts.
TEST(Resources, AreThoseOfTheProgram) {
    const vemo::mfc::ResourceSet& resources = vemo::mfc::Resources();
    ASSERT_EQ(resources.error, "");
    const vemo::mfc::DialogTemplate& main = resources.dialogs.at(IDD_QUILLSET_DIALOG);
    EXPECT_TRUE(main.extended);
    EXPECT_EQ(main.style, 0x90C800C2u);
    EXPECT_EQ(main.ex_style, 0x80u);
    // 322 x 74 dialog units, which the title test sees as 483 x 120 pixels with the 8-point font
    // below.
    EXPECT_EQ(std::vector<int>({main.x, main.y, main.cx, main.cy}), std::vector<int>({0, 0, 322, 74}));
    EXPECT_EQ(main.caption, "Driver Install");
    EXPECT_EQ(main.font_face, "MS Sans Serif");
    EXPECT_EQ(main.font_size, 8);
    ASSERT_EQ(main.controls.size(), 2u);
    EXPECT_EQ(main.controls[0].id, IDC_STATUS);
    EXPECT_EQ(std::vector<int>({main.controls[0].x, main.controls[0].y, main.controls[0].cx, main.controls[0].cy}),
              std::vector<int>({7, 7, 308, 49}));
    // The second control is IDC_SPARE, which the flow never writes to.
    EXPECT_EQ(main.controls[1].id, IDC_SPARE);
    EXPECT_EQ(main.controls[1].ex_style, 0x1000u);
    EXPECT_EQ(std::vector<int>({main.controls[1].x, main.controls[1].y, main.controls[1].cx, main.controls[1].cy}),
              std::vector<int>({284, 65, 31, 9}));

    const vemo::mfc::DialogTemplate& about = resources.dialogs.at(IDD_ABOUTBOX);
    EXPECT_FALSE(about.extended);
    EXPECT_EQ(about.style, 0x80C800C0u);
    EXPECT_EQ(std::vector<int>({about.cx, about.cy}), std::vector<int>({235, 55}));
    EXPECT_EQ(about.caption, "About Quillset");
    ASSERT_EQ(about.controls.size(), 4u);
    EXPECT_EQ(about.controls[1].style & 0x80u, 0x80u) << "the version line has no prefix";
    EXPECT_EQ(about.controls[3].id, IDOK);
    EXPECT_EQ(about.controls[3].style, 0x30001u) << "default button, group, tab stop";

    // OnInitDialog loads this string for the system menu; if it were empty, neither the separator
    // nor the About item would be appended.
    EXPECT_EQ(resources.strings.at(IDS_ABOUTBOX), "&About Quillset...");
    const std::map<std::string, std::string> version(resources.version_strings.begin(), resources.version_strings.end());
    EXPECT_EQ(version.at("FileDescription"), "Quillset");
    EXPECT_EQ(version.at("FileVersion"), "2.0.0.3");
    EXPECT_EQ(version.at("InternalName"), "Quillset");
    EXPECT_EQ(version.at("OriginalFilename"), "Quillset.EXE");
    EXPECT_EQ(version.at("ProductName"), "Quillset Application");
    EXPECT_EQ(version.at("ProductVersion"), "2.0.0.3");
    EXPECT_STREQ(AfxGetApp()->m_pszAppName, "quillset_tests") << "derived from the program's name";
}

}  // namespace
