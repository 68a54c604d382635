// The kernel32 and user32 calls of dialog programs and device installation.
#include <windows.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "temp_dir.h"

namespace {

// Reads the whole file into a string. A file that is not there yet, or cannot be opened, reads as
// an empty string, and WaitForFile treats that as not yet written.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Waits for a file a started program writes; generous, as a safety net only.
std::string WaitForFile(const std::filesystem::path& path) {
    // Gives up after 20 seconds and returns an empty string, so the caller's comparison fails
    // instead of hanging the run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = ReadFile(path);
        // Each helper script writes a single line with echo. The text counts as complete only once
        // it is non-empty and ends in '\n'; a partly written file is read again 5 ms later.
        if (!text.empty() && text.back() == '\n') return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::string();
}

// The returned count excludes the terminator. "The system cannot find the file specified." is 42
// characters, and CR LF makes 44.
TEST(FormatMessage, SystemTextsEndInALineBreak) {
    LPSTR text = nullptr;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, ERROR_FILE_NOT_FOUND, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                   reinterpret_cast<LPSTR>(&text), 0, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "The system cannot find the file specified.\r\n");
    EXPECT_EQ(n, 44u);
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the caller owns the buffer. LocalFree returns null when
    // it succeeds.
    EXPECT_EQ(LocalFree(text), nullptr);

    // SetupAPI's codes have texts too; inserts stay as they are.
    ASSERT_GT(FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, 193, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr),
              0u);
    // FORMAT_MESSAGE_IGNORE_INSERTS returns the %1 literally instead of replacing it.
    EXPECT_STREQ(text, "%1 is not a valid Win32 application.\r\n");
    LocalFree(text);

    // Without FORMAT_MESSAGE_ALLOCATE_BUFFER the size is in characters. This text needs more than
    // 8, so the call returns 0 and sets ERROR_INSUFFICIENT_BUFFER.
    char small[8];
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 2, 0, small, sizeof(small), nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    char enough[64];
    // "Access is denied." is 17 characters plus CR LF, which gives 19. The 64-character buffer
    // also leaves room for the terminator.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0, enough, sizeof(enough), nullptr), 19u);
    EXPECT_STREQ(enough, "Access is denied.\r\n");

    // The pointer is reset so the check below shows that a failing call leaves it null, not
    // pointing at the buffer freed above.
    text = nullptr;
    // A code with no system text makes the call fail with ERROR_MR_MID_NOT_FOUND, and nothing is
    // allocated.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x12345, 0,
                             reinterpret_cast<LPSTR>(&text), 0, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
    EXPECT_EQ(text, nullptr);
}

// Icons are 32 by 32. The desktop window is a non-null handle, and two calls return the same one.
TEST(UserBasics, IconSizesAndTheDesktop) {
    EXPECT_EQ(GetSystemMetrics(SM_CXICON), 32);
    EXPECT_EQ(GetSystemMetrics(SM_CYICON), 32);
    EXPECT_NE(GetDesktopWindow(), nullptr);
    EXPECT_EQ(GetDesktopWindow(), GetDesktopWindow());
}

class CreateProcessTest : public ::testing::Test {
protected:
    CreateProcessTest() : machine_(dir_.path().string()) {}

    // Writes the file under the test folder and sets its mode, 0755 by default so the file is
    // executable. It returns the host path. Passing 0644 makes a file without execute bits.
    std::string Program(const std::string& relative, const std::string& text, mode_t mode = 0755) {
        const std::string path = dir_.Write(relative, text);
        chmod(path.c_str(), mode);
        return path;
    }
    // STARTUPINFOA needs cb set to its own size. Handles are inherited (TRUE) and no creation
    // flags are passed. A null folder keeps the current one.
    BOOL Start(const char* name, PROCESS_INFORMATION* info, LPSTR command_line = nullptr,
               const char* folder = nullptr) {
        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        return CreateProcessA(name, command_line, nullptr, nullptr, TRUE, 0, nullptr, folder, &startup, info);
    }

    TempDir dir_;
    // machine_ must stay declared after dir_. Members are built in declaration order, and
    // machine_'s initializer reads dir_.path().
    MachineRoot machine_;
};

// The program is a shell script. It writes its process id, its working folder and
// VEMO_PLATFORM_ROOT to the marker file.
TEST_F(CreateProcessTest, StartsTheProgramWithoutWaitingForIt) {
    const std::string marker = (dir_.path() / "started.txt").string();
    Program("drives/c/Tools/helper.exe",
            "#!/bin/sh\necho \"$$ $(pwd) $VEMO_PLATFORM_ROOT\" > '" + marker + "'\n");
    PROCESS_INFORMATION info{};
    // C:\Tools maps to drives/c/Tools under the machine root, as the expected pwd below shows.
    ASSERT_TRUE(Start("C:\\Tools\\helper.exe", &info, nullptr, "C:\\Tools"));
    // CreateProcessA returns before the script has run, so the test polls for the marker file.
    const std::string line = WaitForFile(marker);
    // The script's $$ must equal dwProcessId, so the returned id is the host process's own id.
    EXPECT_EQ(line, std::to_string(info.dwProcessId) + " " + (dir_.path() / "drives/c/Tools").string() + " " +
                        dir_.path().string() + "\n");
    // The caller must close both handles in PROCESS_INFORMATION.
    EXPECT_TRUE(CloseHandle(info.hThread));
    EXPECT_TRUE(CloseHandle(info.hProcess));
}

// A name without a folder is found in the test process's own current folder, not in the starting
// folder C:\.
TEST_F(CreateProcessTest, ARelativeNameIsTheOneInTheCurrentFolder) {
    const std::string marker = (dir_.path() / "relative.txt").string();
    Program("here/_helper.exe", "#!/bin/sh\necho ran > '" + marker + "'\n");
    std::filesystem::create_directories(dir_.path() / "drives/c");
    char previous[PATH_MAX];
    ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
    // The old folder is restored before any ASSERT on the result. A failed assertion returns from
    // the test, which would otherwise leave the process inside the temporary folder.
    ASSERT_EQ(chdir((dir_.path() / "here").c_str()), 0);
    PROCESS_INFORMATION info{};
    const BOOL started = Start("_helper.exe", &info, nullptr, "C:\\");
    ASSERT_EQ(chdir(previous), 0);
    ASSERT_TRUE(started);
    EXPECT_EQ(WaitForFile(marker), "ran\n");
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
}

TEST_F(CreateProcessTest, Failures) {
    Program("drives/c/text.exe", "just text\n");
    Program("drives/c/locked.exe", "#!/bin/sh\n", 0644);
    // A writable array, because the command line is an LPSTR (non-const) and a string literal
    // cannot be passed there.
    char command[] = "x";
    struct Case {
        const char* name;
        LPSTR command_line;
        DWORD error;
    };
    // The cases cover a missing file, a text file without #! (bad format), a file without execute
    // bits (access denied), a command line given for the text file (not supported), and an empty
    // name (invalid parameter).
    const Case cases[] = {
        {"C:\\missing.exe", nullptr, ERROR_FILE_NOT_FOUND},
        {"C:\\text.exe", nullptr, ERROR_BAD_EXE_FORMAT},
        {"C:\\locked.exe", nullptr, ERROR_ACCESS_DENIED},
        {"C:\\text.exe", command, ERROR_NOT_SUPPORTED},
        {"", nullptr, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        PROCESS_INFORMATION info{};
        // Streaming c.name labels a failing case with the program name it used.
        EXPECT_FALSE(Start(c.name, &info, c.command_line)) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
}

}  // namespace
