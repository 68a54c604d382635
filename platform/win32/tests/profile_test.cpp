// Where the private-profile functions find their files on the simulated machine. How Windows
// reads the files themselves is pinned in platform/conformance.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "temp_dir.h"
#include "vemo/machine.h"

namespace {

TEST(ProfileFiles, DrivePathsMapIntoTheMachine) {
    TempDir dir;
    dir.Write("drives/c/App/driver/bin/win64/WyxPlugin.ini", "[VEMO]\ncontrollertype=1\n");
    const wchar_t* path = L"C:\\App\\driver\\bin\\win64\\WyxPlugin.ini";
    EXPECT_EQ(GetPrivateProfileIntW(L"VEMO", L"controllertype", 7, path), 7u);  // no machine
    MachineRoot root(dir.path().string());
    EXPECT_EQ(GetPrivateProfileIntW(L"VEMO", L"controllertype", 7, path), 1u);
    EXPECT_EQ(vemo::machine::WindowsPath(dir.path().string() + "/drives/c/App/x.dll"),
              L"C:\\App\\x.dll");
}

// A file named without a folder lies in the Windows folder.
TEST(ProfileFiles, ABareFileNameIsInTheWindowsFolder) {
    TempDir dir;
    dir.Write("drives/c/Windows/vemo.ini", "[a]\nk=3\n");
    MachineRoot root(dir.path().string());
    EXPECT_EQ(GetPrivateProfileIntW(L"a", L"k", 7, L"vemo.ini"), 3u);
}

}  // namespace
