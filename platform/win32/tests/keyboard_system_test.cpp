// Key states, the system folder and the logon name of the simulated machine.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "temp_dir.h"

namespace {

// Bit 15 (0x8000) of GetAsyncKeyState marks a key that is held down.
bool Down(int key) { return (GetAsyncKeyState(key) & 0x8000) != 0; }

// The layer re-reads keys.txt at most every few milliseconds: wait until it has.
bool WaitForDown(int key, bool down) {
    // Polls up to 2000 times, 1 ms apart. It returns false if the key never reaches the wanted
    // state.
    for (int i = 0; i < 2000; ++i) {
        if (Down(key) == down) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST(Keyboard, KeysListedInTheMachineAreDown) {
    TempDir machine;
    MachineRoot root(machine.path().string());
    EXPECT_FALSE(Down(VK_F11));
    // Keys are separated by spaces, commas or semicolons, and given by name, digit, letter or hex
    // code: "o" gives 'O', 0x41 gives 'A' and F24 gives 0x87. "nonsense", F25 and 300 press
    // nothing.
    machine.Write("keys.txt", "F11 shift, 1;o 0x41\nF24 F25 nonsense 300");
    // The test waits for F11 only. Once the file has been read, every other key in the table can
    // be checked at once.
    ASSERT_TRUE(WaitForDown(VK_F11, true));
    struct Case {
        int key;
        bool down;
    } cases[] = {{VK_F11, true}, {VK_SHIFT, true}, {'1', true}, {'O', true}, {'A', true}, {0x87, true},
                 {VK_F12, false}, {VK_F8, false}, {'0', false}, {'B', false}, {0x88, false}, {0, false}};
    for (const Case& c : cases) EXPECT_EQ(Down(c.key), c.down) << c.key;
    // Only bit 15 is reported.
    EXPECT_EQ(static_cast<unsigned short>(GetAsyncKeyState(VK_F11)), 0x8000u);
    // An empty file releases every key, and so does removing the file below.
    machine.Write("keys.txt", "");
    EXPECT_TRUE(WaitForDown(VK_F11, false));
    machine.Write("keys.txt", "F10");
    EXPECT_TRUE(WaitForDown(VK_F10, true));
    std::filesystem::remove(machine.path() / "keys.txt");
    EXPECT_TRUE(WaitForDown(VK_F10, false));
}

TEST(SystemInfo, SystemFolderIsOnTheMachinesSystemDrive) {
    TempDir machine;
    MachineRoot root(machine.path().string());
    wchar_t buffer[50] = {};
    // "C:\Windows\system32" is 19 characters. The count excludes the terminator, and the drive
    // letter comes from machine.ini's [system] drive.
    EXPECT_EQ(GetSystemDirectoryW(buffer, 50), 19u);
    EXPECT_EQ(std::wstring(buffer), L"C:\\Windows\\system32");
    machine.Write("machine.ini", "[system]\ndrive=d\n");
    EXPECT_EQ(GetSystemDirectoryW(buffer, 50), 19u);
    EXPECT_EQ(std::wstring(buffer), L"D:\\Windows\\system32");
    // Too small: the size it needs, terminator included, and nothing written.
    wchar_t small[5] = {L'x', 0};
    // 19 characters plus the terminator give 20. The buffer is left untouched.
    EXPECT_EQ(GetSystemDirectoryW(small, 5), 20u);
    EXPECT_EQ(small[0], L'x');
    EXPECT_EQ(GetSystemDirectoryW(nullptr, 0), 20u);
}

TEST(SystemInfo, UserNameCountsItsTerminator) {
    TempDir machine;
    MachineRoot root(machine.path().string());
    wchar_t buffer[50] = {};
    DWORD size = 50;
    // On success the size includes the terminator: "vemo" is 4 characters plus 1, which gives 5.
    ASSERT_TRUE(GetUserNameW(buffer, &size));
    EXPECT_EQ(std::wstring(buffer), L"vemo");
    EXPECT_EQ(size, 5u);
    // machine.ini is read as UTF-8. The two bytes \xC3\xB6 become the single character U+00F6, so
    // the name is 4 characters and the needed size is 5.
    machine.Write("machine.ini", "[system]\nuser=J\xC3\xB6rg\n");
    size = 50;
    ASSERT_TRUE(GetUserNameW(buffer, &size));
    EXPECT_EQ(std::wstring(buffer), L"J\u00F6rg");
    size = 2;
    SetLastError(0);
    // A size of 2 fails with ERROR_INSUFFICIENT_BUFFER, and the size is updated to the 5 the name
    // needs.
    EXPECT_FALSE(GetUserNameW(buffer, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(size, 5u);
    EXPECT_FALSE(GetUserNameW(buffer, nullptr));
}

}  // namespace
