// The framework: resource scripts, message routing through the map chain, modal dialogs
// and their default handling, real and manual timers, strings.
#include <afxwin.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>

#include "resources.h"
#include "vemo/mfc_test.h"

namespace {

using vemo::mfc::ControlKind;
using vemo::mfc::ParseResourceScript;

TEST(ResourceScript, DialogsStringsAndVersion) {
    const vemo::mfc::ResourceSet set = ParseResourceScript(
        "#pragma code_page(1252)\n"
        "7 DIALOGEX 1, 2, 30, 40\n"
        "STYLE 0x80000000L | 0x10000000L | NOT 0x10000000L | 0x40\n"
        "EXSTYLE 0x80\n"
        "CAPTION \"A \"\"dialog\"\"\"\n"
        "FONT 8, \"MS Sans Serif\", 0, 0, 0x0\n"
        "BEGIN\n"
        "    LTEXT \"text\", 1000, 7, 7, 308, 49\n"
        "    LTEXT \"\", 1001, 284, 65, 31, 9, 0, 0x1000L\n"
        "    ICON 128, (-1), 11, 17, 20, 20\n"
        "    DEFPUSHBUTTON \"OK\", 1, 178, 7, 50, 14, 0x20000L\n"
        "    CONTROL \"x\", 5, \"Button\", 0x10000, 1, 2, 3, 4\n"
        "END\n"
        "STRINGTABLE\nBEGIN\n    101 \"&About\\tit\"\nEND\n"
        "1 VERSIONINFO\n FILEVERSION 2,0,0,3\nBEGIN\n BLOCK \"StringFileInfo\"\n BEGIN\n"
        "  BLOCK \"040904b0\"\n  BEGIN\n   VALUE \"FileVersion\", \"2.0.0.3\"\n  END\n END\n"
        " BLOCK \"VarFileInfo\"\n BEGIN\n  VALUE \"Translation\", 0x409, 1200\n END\nEND\n"
        "1 24 \"res\\\\x.manifest\"\n"
        "128 ICON \"res\\\\x.ico\"\n");
    ASSERT_EQ(set.error, "");
    ASSERT_EQ(set.dialogs.count(7), 1u);
    const vemo::mfc::DialogTemplate& dialog = set.dialogs.at(7);
    EXPECT_TRUE(dialog.extended);
    EXPECT_EQ(dialog.style, 0x80000040u) << "NOT clears what the terms before it set";
    EXPECT_EQ(dialog.ex_style, 0x80u);
    EXPECT_EQ(dialog.caption, "A \"dialog\"");
    EXPECT_EQ(dialog.font_face, "MS Sans Serif");
    ASSERT_EQ(dialog.controls.size(), 5u);
    EXPECT_EQ(dialog.controls[0].kind, ControlKind::Text);
    EXPECT_EQ(dialog.controls[0].style, 0x20000u) << "left text is left-aligned and a group";
    EXPECT_EQ(dialog.controls[1].ex_style, 0x1000u);
    EXPECT_EQ(dialog.controls[2].kind, ControlKind::Icon);
    EXPECT_EQ(dialog.controls[2].icon, 128);
    // The parenthesized (-1) after the icon number parses as the id.
    EXPECT_EQ(dialog.controls[2].id, -1);
    EXPECT_EQ(dialog.controls[3].kind, ControlKind::Button);
    // Default-button bit 0x1, tab stop 0x10000 and the given group 0x20000.
    EXPECT_EQ(dialog.controls[3].style, 0x30001u);
    EXPECT_EQ(dialog.controls[4].kind, ControlKind::Button);
    EXPECT_EQ(dialog.controls[4].cy, 4);
    EXPECT_EQ(set.strings.at(101), "&About\tit");
    EXPECT_EQ(set.version_strings.at("FileVersion"), "2.0.0.3");
    EXPECT_EQ(set.icon_files.at(128), "res\\x.ico");

    // GROUPBOX is not a known control, and a string where the type belongs is not a resource type;
    // both must set an error.
    EXPECT_NE(ParseResourceScript("5 DIALOGEX 0, 0, 1, 1\nSTYLE 1\nBEGIN\n  GROUPBOX \"g\", 1, 0, 0, 1, 1\nEND\n").error, "");
    EXPECT_NE(ParseResourceScript("5 \"no type\"\n").error, "");
}

TEST(Strings, FormatAndTheStringTable) {
    CString text;
    // The 5000-character argument plus "-7" must give 5002, not a truncated result.
    text.Format("%s-%d", std::string(5000, 'x').c_str(), 7);
    EXPECT_EQ(text.GetLength(), 5002);
    // Expects id 300 in the registered scripts' string table, holding a tab and doubled quotes,
    // and no id 301. The failed load leaves the text empty.
    EXPECT_TRUE(text.LoadString(300));
    EXPECT_STREQ(text, "Tab\there, \"quoted\"");
    EXPECT_FALSE(text.LoadString(301));
    EXPECT_TRUE(text.IsEmpty());
}

// A dialog whose handlers record what reaches them.
class RecordingDialog : public CDialog {
public:
    // Uses dialog template 200 from the registered resources.
    RecordingDialog() : CDialog(200) {}
    std::vector<std::string> seen;
    std::function<void(UINT_PTR)> on_timer;

protected:
    BOOL OnInitDialog() override {
        seen.push_back("init");
        return CDialog::OnInitDialog();
    }
    afx_msg void OnTimer(UINT_PTR id) {
        seen.push_back("timer " + std::to_string(id));
        if (on_timer) on_timer(id);
        CDialog::OnTimer(id);
    }
    void OnOK() override {
        seen.push_back("ok");
        CDialog::OnOK();
    }
    afx_msg void OnApply() { seen.push_back("command 7"); }

    DECLARE_MESSAGE_MAP()
};

// WM_TIMER and command 7 reach this class. Other messages fall through to CDialog's map.
BEGIN_MESSAGE_MAP(RecordingDialog, CDialog)
ON_WM_TIMER()
ON_COMMAND(7, &RecordingDialog::OnApply)
END_MESSAGE_MAP()

INT_PTR RunModal(CDialog& dialog, const std::function<void()>& steps) {
    // The zero-delay shot runs the steps once DoModal's loop handles events. The reference
    // captures stay valid because DoModal returns only after the dialog ends.
    QTimer::singleShot(0, [&] { steps(); });
    return dialog.DoModal();
}

TEST(Dialogs, CommandsGoThroughTheMapChain) {
    RecordingDialog dialog;
    const INT_PTR result = RunModal(dialog, [&] {
        // Control 1100's template text carries an '&' mnemonic mark that must not appear.
        EXPECT_EQ(vemo::mfc::test::ControlText(dialog.m_hWnd, 1100), "Start") << "the mnemonic mark is not shown";
        dialog.SendMessage(WM_COMMAND, 7, 0);
        vemo::mfc::test::PressButton(dialog.m_hWnd, IDOK);  // CDialog's own entry, then our OnOK
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(dialog.seen, (std::vector<std::string>{"init", "command 7", "ok"}));
    // Closing the modal dialog clears its handle.
    EXPECT_EQ(dialog.m_hWnd, nullptr);
}

TEST(Dialogs, EveryWayOfClosingCancels) {
    struct Case {
        const char* how;
        std::function<void(CDialog&)> act;
    };
    const Case cases[] = {
        {"WM_CLOSE", [](CDialog& d) { d.SendMessage(WM_CLOSE); }},
        {"system close", [](CDialog& d) { d.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0); }},
        {"window close", [](CDialog& d) { vemo::mfc::test::WidgetOf(d.m_hWnd)->close(); }},
        {"cancel button", [](CDialog& d) { vemo::mfc::test::PressButton(d.m_hWnd, IDCANCEL); }},
    };
    // A fresh dialog per case; each of the four ways must end with IDCANCEL.
    for (const Case& c : cases) {
        RecordingDialog dialog;
        EXPECT_EQ(RunModal(dialog, [&] { c.act(dialog); }), IDCANCEL) << c.how;
    }
    CDialog missing(999);
    // Template 999 is expected to be absent, so DoModal fails with -1.
    EXPECT_EQ(missing.DoModal(), -1) << "no such template";
}

TEST(Dialogs, RealTimersTick) {
    RecordingDialog dialog;
    int ticks = 0;
    dialog.on_timer = [&](UINT_PTR id) {
        // EndDialog on the third tick of timer 5 ends the modal loop.
        if (id == 5 && ++ticks == 3) dialog.EndDialog(IDOK);
    };
    RunModal(dialog, [&] { EXPECT_EQ(dialog.SetTimer(5, 10, nullptr), 5u); });
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(dialog.seen.back(), "timer 5") << "nothing after the dialog ended";
}

TEST(Dialogs, ManualTimersFallDueInTimeOrder) {
    // With the manual clock, timers fire only as AdvanceClock moves time forward.
    vemo::mfc::test::UseManualClock();
    RecordingDialog dialog;
    RunModal(dialog, [&] {
        dialog.SetTimer(1, 1000, nullptr);
        dialog.SetTimer(2, 300, nullptr);
        // By 999 ms, timer 2 (every 300 ms) has fired at 300, 600 and 900. It is killed before
        // 1000, when timer 1 fires once.
        vemo::mfc::test::AdvanceClock(999);
        dialog.KillTimer(2);
        vemo::mfc::test::AdvanceClock(1);
        EXPECT_FALSE(vemo::mfc::test::HasTimer(dialog.m_hWnd, 2));
        EXPECT_TRUE(vemo::mfc::test::HasTimer(dialog.m_hWnd, 1));
        dialog.EndDialog(IDOK);
        // After EndDialog, advancing further must deliver nothing, which the expected list below
        // confirms.
        vemo::mfc::test::AdvanceClock(5000);
    });
    EXPECT_EQ(dialog.seen, (std::vector<std::string>{"init", "timer 2", "timer 2", "timer 2", "timer 1"}));
}

}  // namespace
