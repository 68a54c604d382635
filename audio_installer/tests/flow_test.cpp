// The install flow on the simulated machine: every step's outcome, the old-device rules,
// the 64-bit installer and the error report lines.
#include <afxwin.h>
#include <newdev.h>
#include <setupapi.h>

#include <gtest/gtest.h>

#include <QTimer>

#include <chrono>
#include <functional>
#include <thread>

#include "../DeviceInstall.h"
#include "../QuillsetDlg.h"
#include "installed_copy.h"
#include "vemo/mfc_test.h"

namespace {

using installed::Folder;
using installed::Read;
using installed::Root;
using installed::Write;

// The INF beside the program in the installed copy: the program's folder plus qdtvad.inf, as
// ModuleRelativePath builds it.
const char kInfPath[] = "C:\\Program Files\\Quillset\\qdtvad.inf";
const char kSuccess[] = "Device: \"Ombrix Virtual Audio Device (WDM)\" installed successfully.\n";
// The first status InstallDevice shows, before its five-second pause.
const char kFirstText[] = "Now the system installs the virtual device 'QZ Virtual Audio Device'";
// The text shown after an old device is removed; the 64-bit tests expect it to remain the final
// text.
const char kRemoved[] = "Removed old device: Ombrix Virtual Audio Device (WDM).\n";
// The class GUID every test device entry carries, the same one the enumeration in the old-device
// test opens.
const char kMediaGuid[] = "{4d36e96c-e325-11ce-bfc1-08002be10318}";

// Builds one devices.ini section: the instance id as its header, the class GUID, one CompatibleIDs
// line per entry in order, and a blank line. For example, Device("X", {"A", "B"}) gives "[X]", the
// GUID line, "CompatibleIDs=A", "CompatibleIDs=B", then the blank line.
std::string Device(const std::string& id, const std::vector<std::string>& compatible_ids) {
    std::string text = "[" + id + "]\nClassGUID=" + kMediaGuid + "\n";
    for (const std::string& entry : compatible_ids) text += "CompatibleIDs=" + entry + "\n";
    return text + "\n";
}

struct Outcome {
    // InstallDevice never returns 1, so an Outcome whose flow never ran stands out.
    int code = 1;
    std::string text;    // the status text at the end
    std::string output;  // what the flow wrote to standard output
};

// Runs the flow once in the dialog, as its timer would, with the dialog's own timers
// held still.
Outcome RunFlow(const std::function<void()>& just_before = nullptr) {
    // The dialog's own timers sit on a clock that never moves here, so only the direct call below
    // runs InstallDevice.
    vemo::mfc::test::UseManualClock();
    Outcome outcome;
    CQuillsetDlg dialog;
    QTimer::singleShot(0, [&] {
        if (just_before) just_before();
        ::testing::internal::CaptureStdout();
        outcome.code = dialog.InstallDevice();
        outcome.output = ::testing::internal::GetCapturedStdout();
        // The status is read before EndDialog, while the control still exists.
        outcome.text = vemo::mfc::test::ControlText(dialog.m_hWnd, IDC_STATUS);
        dialog.EndDialog(IDOK);
    });
    dialog.DoModal();
    return outcome;
}

class FlowTest : public InstalledCopyTest {};

// One row per return path of InstallDevice: how to prepare the machine, then the expected code,
// status text, output and device tree.
struct StepCase {
    const char* name;
    std::function<void()> prepare;
    int code;
    std::string text;
    std::string output;
    std::function<void(const std::string& tree)> check_tree;
};

// Replaces the first occurrence of from in the INF beside the program. from must be present: if
// find returns npos, replace throws.
void InfVariant(const std::string& from, const std::string& to) {
    std::string inf = Read(Folder() / "qdtvad.inf");
    inf.replace(inf.find(from), from.size(), to);
    Write(Folder() / "qdtvad.inf", inf);
}

// A present device whose first compatible id is ours, so the flow removes it before creating the
// new one.
const std::string kOldDevice = Device("ROOT\\MEDIA\\0000", {"QDTVADDS2DHW"});

std::vector<StepCase> StepCases() {
    return {
        {"FirstInstall", [] { SetLastError(ERROR_ACCESS_DENIED); }, 0, kSuccess, "",
         [](const std::string& tree) {
             // The first install takes the free instance 0000 and ends registered, present and
             // with the INF path recorded.
             EXPECT_NE(tree.find("[ROOT\\MEDIA\\0000]\nClassGUID={4d36e96c-e325-11ce-bfc1-08002be10318}\n"
                                 "CompatibleIDs=QDTVADDS2DHW\nRegistered=1\nPresent=1\n"
                                 "InfPath=C:\\Program Files\\Quillset\\qdtvad.inf\n"),
                       std::string::npos);
         }},
        {"MissingInf", [] { std::filesystem::remove(Folder() / "qdtvad.inf"); }, -1,
         std::string("Cannot load inf file: ") + kInfPath + ".\n", "",
         [](const std::string& tree) { EXPECT_EQ(tree, ""); }},
        {"InfWithoutClass", [] { InfVariant("Class       = MEDIA\n", ""); }, -1,
         std::string("Cannot load inf file: ") + kInfPath + ".\n", "",
         [](const std::string& tree) { EXPECT_EQ(tree, ""); }},
        {"BrokenDeviceTree", [] { Write(Root() / "devices.ini", "not a device tree\n"); }, -2,
         "Cannot open target catalog.\n", "",
         [](const std::string& tree) { EXPECT_EQ(tree, "not a device tree\n"); }},
        {"RemovalRefused",
         [] {
             // The removal fails, so the old entry must stay exactly as it was written.
             Write(Root() / "devices.ini", kOldDevice);
             Write(Root() / "machine.ini", "[setupapi]\nfail.SetupDiRemoveDevice=0xE0000232\n");
         },
         -3, "Cannot remove old device: Ombrix Virtual Audio Device (WDM).\n",
         "SetupDiRemoveDevice failed with error -536870350: The device instance cannot be removed.\r\n",
         [](const std::string& tree) { EXPECT_EQ(tree, kOldDevice); }},
        {"CreationRefused", [] { Write(Root() / "machine.ini", "[setupapi]\nfail.SetupDiCreateDeviceInfo=8\n"); }, -4,
         "Cannot allocate new device: QDTVADDS2DHW.\n",
         "SetupDiCreateDeviceInfo failed with error 8: Not enough memory resources are available to process this "
         "command.\r\n",
         [](const std::string& tree) { EXPECT_EQ(tree, ""); }},
        // The node created before a failed step stays as it is: nothing is rolled back.
        {"IdentifierRefused",
         [] { Write(Root() / "machine.ini", "[setupapi]\nfail.SetupDiSetDeviceRegistryProperty=5\n"); }, -5,
         "Cannot set device identifier: QDTVADDS2DHW.\n", "SetupDiSetDeviceRegistryProperty failed with error 5: Access is denied.\r\n",
         [](const std::string& tree) {
             // The created node is neither present nor registered, and it has no compatible ids,
             // because setting them failed.
             EXPECT_EQ(tree, "[ROOT\\MEDIA\\0000]\nClassGUID={4d36e96c-e325-11ce-bfc1-08002be10318}\nPresent=0\nRegistered=0\n");
         }},
        {"RegistrationRefused",
         [] { Write(Root() / "machine.ini", "[setupapi]\nfail.SetupDiCallClassInstaller=5\n"); }, -6,
         "Cannot install device: QDTVADDS2DHW.\n", "SetupDiCallClassInstaller failed with error 5: Access is denied.\r\n",
         [](const std::string& tree) {
             // The compatible ids were set and registration then failed, so the node keeps its ids
             // but stays unregistered and absent.
             EXPECT_EQ(tree, "[ROOT\\MEDIA\\0000]\nClassGUID={4d36e96c-e325-11ce-bfc1-08002be10318}\nPresent=0\n"
                             "Registered=0\nCompatibleIDs=QDTVADDS2DHW\n");
         }},
        {"NoDriverForTheId", [] { InfVariant("QdtVad.Install, QDTVADDS2DHW", "QdtVad.Install, OTHERID"); }, -7,
         "Cannot install device: QDTVADDS2DHW.\n",
         "UpdateDriverForPlugAndPlayDevices failed with error -536870360: There are no compatible drivers for this "
         "device.\r\n",
         [](const std::string& tree) {
             // Registration succeeded before the driver update failed, so the node is present but
             // has no INF path.
             EXPECT_NE(tree.find("CompatibleIDs=QDTVADDS2DHW\nRegistered=1\nPresent=1\n"), std::string::npos);
             EXPECT_EQ(tree.find("InfPath"), std::string::npos);
         }},
        {"RebootNeeded", [] { InfVariant("[QdtVad.Install]\n", "[QdtVad.Install]\nReboot\n"); }, 0, kSuccess, "",
         [](const std::string& tree) { EXPECT_NE(tree.find("InfPath="), std::string::npos); }},
    };
}

class FlowSteps : public InstalledCopyTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(FlowSteps, EndAsTheirStepSays) {
    RUN_IN_INSTALLED_COPY();
    // A copy of the row: StepCases builds a new vector on every call.
    const StepCase step = StepCases()[GetParam()];
    SCOPED_TRACE(step.name);
    // Preparations that concern the flow's own thread run just before it.
    Outcome outcome;
    // FirstInstall leaves a stale ERROR_ACCESS_DENIED in the thread that runs the flow. The empty
    // expected output shows that a successful run reports nothing for it.
    if (std::string(step.name) == "FirstInstall") {
        outcome = RunFlow(step.prepare);
    } else {
        step.prepare();
        outcome = RunFlow();
    }
    EXPECT_EQ(outcome.code, step.code);
    EXPECT_EQ(outcome.text, step.text);
    EXPECT_EQ(outcome.output, step.output);
    step.check_tree(Read(Root() / "devices.ini"));
}

// One test per row, each named after its row; the range runs over the rows StepCases currently
// returns.
INSTANTIATE_TEST_SUITE_P(Steps, FlowSteps, ::testing::Range<size_t>(0, StepCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) { return StepCases()[info.param].name; });

TEST_F(FlowTest, RemovesOnlyTheFirstOldDeviceWhoseFirstIdIsOursInAnyCase) {
    RUN_IN_INSTALLED_COPY();
    // The two ids with their NULs plus the list's closing NUL take 13 + 57 + 1 = 71 bytes, over
    // kCompatibleIdsSize (65). Reading the property fails, and the device is skipped.
    const std::string too_long = Device("ROOT\\MEDIA\\0001", {"QDTVADDS2DHW", "A-LONG-SECOND-COMPATIBLE-ID-THAT-MAKES-THE-LIST-TOO-LONG"});
    // Ours only as the second entry: SameIdIgnoringCase compares just the first string of the
    // list.
    const std::string second_entry = Device("ROOT\\MEDIA\\0002", {"OTHER", "QDTVADDS2DHW"});
    // Lower case still matches, so 0003 is the device removed. 0004 stays because the loop breaks
    // after the first removal.
    const std::string lower_case = Device("ROOT\\MEDIA\\0003", {"qdtvadds2dhw"});
    const std::string upper_case = Device("ROOT\\MEDIA\\0004", {"QDTVADDS2DHW"});
    Write(Root() / "devices.ini", too_long + second_entry + lower_case + upper_case);
    const Outcome outcome = RunFlow();
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.text, kSuccess);
    const std::string tree = Read(Root() / "devices.ini");
    EXPECT_NE(tree.find("[ROOT\\MEDIA\\0001]"), std::string::npos) << "a list over 65 bytes is never ours";
    EXPECT_NE(tree.find("[ROOT\\MEDIA\\0002]"), std::string::npos) << "only the first entry counts";
    EXPECT_EQ(tree.find("[ROOT\\MEDIA\\0003]"), std::string::npos) << "removed, letter case ignored";
    EXPECT_NE(tree.find("[ROOT\\MEDIA\\0004]"), std::string::npos) << "at most one old device goes";

    // The new device took the free number 0000, with a list of exactly our id (14 bytes).
    const GUID media = {0x4d36e96c, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
    HDEVINFO set = SetupDiGetClassDevsA(&media, nullptr, nullptr, DIGCF_PRESENT);
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof(data);
    bool found = false;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &data); ++i) {
        BYTE description[128] = {};
        BYTE ids[128] = {};
        DWORD size = 0;
        if (!SetupDiGetDeviceRegistryPropertyA(set, &data, SPDRP_COMPATIBLEIDS, nullptr, ids, sizeof(ids), &size)) continue;
        if (i != 3) continue;  // 0001, 0002, 0004, then the new one
        found = true;
        // Exactly 14 bytes: twelve characters, the id's NUL and the list's closing NUL, as
        // compatibleIdList is built.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(ids), size), std::string("QDTVADDS2DHW\0\0", 14));
        ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(set, &data, SPDRP_DEVICEDESC, nullptr, description,
                                                      sizeof(description), nullptr));
        EXPECT_STREQ(reinterpret_cast<char*>(description), "Ombrix Virtual Audio Device (WDM)");
    }
    SetupDiDestroyDeviceInfoList(set);
    EXPECT_TRUE(found) << tree;
    // 0000 was free from the start, because the old devices use 0001 to 0004.
    EXPECT_NE(tree.find("[ROOT\\MEDIA\\0000]"), std::string::npos) << tree;
}

// The driver update refuses a 32-bit program on 64-bit Windows: the 64-bit installer
// beside the program takes over, never one from the current folder.
class Installer64Test : public InstalledCopyTest {
protected:
    // wow64=1 makes the driver update fail with ERROR_IN_WOW64. A marker-writing script goes
    // beside the program when asked, and always into elsewhere, which becomes the current folder.
    void PlaceHelpers(bool beside_program) {
        Write(Root() / "machine.ini", "[setupapi]\nwow64=1\n");
        const auto write_script = [](const std::filesystem::path& path, const std::string& marker) {
            // The script writes its working folder under a temporary name and then moves it into
            // place, so WaitFor never sees a half-written marker.
            Write(path, "#!/bin/sh\npwd > '" + marker + ".new' && mv '" + marker + ".new' '" + marker + "'\n");
            std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        };
        if (beside_program) write_script(Folder() / "_inst64.exe", (Root() / "beside.txt").string());
        std::filesystem::create_directories(Root() / "elsewhere");
        write_script(Root() / "elsewhere/_inst64.exe", (Root() / "elsewhere.txt").string());
        // The current folder holds a second installer. CreateProcessA is given the full path
        // beside the program, so this one must never run.
        ASSERT_EQ(chdir((Root() / "elsewhere").c_str()), 0);
    }
    // Polls every 5 ms for up to 20 s, because the started installer runs on its own.
    static bool WaitFor(const std::filesystem::path& path) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!std::filesystem::exists(path)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
};

TEST_F(Installer64Test, StartsTheOneBesideTheProgram) {
    RUN_IN_INSTALLED_COPY();
    PlaceHelpers(true);
    Write(Root() / "devices.ini", kOldDevice);
    const Outcome outcome = RunFlow();
    EXPECT_EQ(outcome.code, 0);
    // Starting the installer writes no status, so the removal text is the last one shown.
    EXPECT_EQ(outcome.text, kRemoved) << "the text stays what it was";
    EXPECT_EQ(outcome.output, "");
    ASSERT_TRUE(WaitFor(Root() / "beside.txt"));
    // CreateProcessA is given no folder of its own, so the installer inherits the test's current
    // folder.
    EXPECT_EQ(Read(Root() / "beside.txt"), (Root() / "elsewhere").string() + "\n") << "in the installer's current folder";
    EXPECT_FALSE(std::filesystem::exists(Root() / "elsewhere.txt"));
}

TEST_F(Installer64Test, WithoutItTheFirstTextStaysAndNothingElseStarts) {
    RUN_IN_INSTALLED_COPY();
    PlaceHelpers(true);
    const Outcome outcome = RunFlow();
    EXPECT_EQ(outcome.code, 0);
    // With no old device to remove, the first text is the only status ever written.
    EXPECT_EQ(outcome.text, kFirstText);
    ASSERT_TRUE(WaitFor(Root() / "beside.txt"));
}

TEST_F(Installer64Test, ThatCannotStartFailsTheInstall) {
    RUN_IN_INSTALLED_COPY();
    PlaceHelpers(false);
    const Outcome outcome = RunFlow();
    // The failed start is reported under "64 bit" with its own error. The update's error is then
    // restored for the final report, so both lines appear.
    EXPECT_EQ(outcome.code, -7);
    EXPECT_EQ(outcome.text, "Cannot install device: QDTVADDS2DHW.\n");
    EXPECT_EQ(outcome.output,
              "64 bit failed with error 2: The system cannot find the file specified.\r\n"
              "UpdateDriverForPlugAndPlayDevices failed with error -536870347: The operation cannot be performed by "
              "a 32-bit program on 64-bit Windows.\r\n");
    EXPECT_FALSE(std::filesystem::exists(Root() / "elsewhere.txt")) << "the current folder's one is never started";
}

// A program path that leaves no room within MAX_PATH fails at the INF and changes nothing.
class LongPathTest : public InstalledCopyTest {
protected:
    // The folder starts at 13 characters and grows in 26-character steps to 273, past MAX_PATH, so
    // GetModuleFileNameA has to cut the program's path.
    std::string InstallFolder() const override {
        std::string folder = "Program Files";
        while (folder.size() < 270) folder += "\\A folder with a long name";
        return folder;
    }
};

TEST_F(LongPathTest, FailsAtTheInf) {
    RUN_IN_INSTALLED_COPY();
    const Outcome outcome = RunFlow();
    EXPECT_EQ(outcome.code, -1);
    EXPECT_EQ(outcome.text, "Cannot load inf file: qdtvad.inf.\n");
    // 206 is ERROR_FILENAME_EXCED_RANGE, which ModuleRelativePath sets; it is reported under the
    // GetModuleFileName label.
    EXPECT_EQ(outcome.output, "GetModuleFileName failed with error 206: The filename or extension is too long.\r\n");
    // The flow fails at its first step, so the device tree is never opened or written.
    EXPECT_FALSE(std::filesystem::exists(Root() / "devices.ini"));
}

}  // namespace

namespace {

TEST_F(FlowTest, PathsBesideTheProgram) {
    RUN_IN_INSTALLED_COPY();
    char buffer[MAX_PATH];
    ASSERT_NE(ModuleRelativePath(buffer, "qdtvad.inf"), nullptr);
    EXPECT_STREQ(buffer, kInfPath);
    EXPECT_STREQ(ModuleRelativePath(buffer, "D:\\Drivers\\x.inf"), "D:\\Drivers\\x.inf") << "a name with a drive stays";
    // The drive rule needs more than two characters with ':' second, so "C:" is appended to the
    // program's folder.
    EXPECT_STREQ(ModuleRelativePath(buffer, "C:"), "C:\\Program Files\\Quillset\\C:") << "two characters are a name";
    // 300 characters cannot fit beside the folder within MAX_PATH, so the buffer is emptied and
    // NULL is returned.
    EXPECT_EQ(ModuleRelativePath(buffer, std::string(300, 'x').c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_STREQ(buffer, "");
    // A drive path of 3 + 260 = 263 characters is itself at least MAX_PATH, so it fails without
    // the module path being read.
    EXPECT_EQ(ModuleRelativePath(buffer, ("D:\\" + std::string(260, 'x')).c_str()), nullptr);
}

TEST(ErrorReport, OnlyForAnErrorAndNeverAsAFormat) {
    struct Case {
        DWORD error;
        const char* line;
    };
    // 0 prints nothing. A code with no system text prints only the prefix, with no line end. The
    // '%1' in 193's text shows that system text is written as it is.
    const Case cases[] = {
        {0, ""},
        {193, "Call failed with error 193: %1 is not a valid Win32 application.\r\n"},
        {0x12345, "Call failed with error 74565: "},  // no system text for it
        {ERROR_IN_WOW64, "Call failed with error -536870347: The operation cannot be performed by a 32-bit program on "
                         "64-bit Windows.\r\n"},
    };
    for (const Case& c : cases) {
        SetLastError(c.error);
        ::testing::internal::CaptureStdout();
        PrintApiError("Call");
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.line);
    }
}

}  // namespace
