// The simulated machine's GPUs: NVIDIA's direct-mode call through NVAPI's query interface,
// and the AMD runtime found by its bare library name in the system folder.
#include <gtest/gtest.h>

#include <nvapi.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "temp_dir.h"

namespace {

// Reads in binary so the text is compared byte for byte, with no line-end translation; a file that
// cannot be opened yields an empty string.
std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Nvapi, AnswersOnlyOnAMachineWithAnNvidiaDriver) {
    TempDir machine;
    {
        MachineRoot root(machine.path().string());
        // No machine.ini has been written yet, and the query must still give null.
        EXPECT_EQ(nvapi_QueryInterface(NVAPI_INTERFACE_ID_ENABLE_DIRECT_MODE), nullptr);
        machine.Write("machine.ini", "[gpu]\nnvidia=0\n");
        EXPECT_EQ(nvapi_QueryInterface(NVAPI_INTERFACE_ID_ENABLE_DIRECT_MODE), nullptr);
        machine.Write("machine.ini", "[gpu]\nnvidia=1\n");
        EXPECT_NE(nvapi_QueryInterface(NVAPI_INTERFACE_ID_ENABLE_DIRECT_MODE), nullptr);
        // Even with the driver present, an interface id outside the four known ones gives null.
        EXPECT_EQ(nvapi_QueryInterface(0x12345678u), nullptr);
    }
    // No machine at all: no GPU.
    EXPECT_EQ(nvapi_QueryInterface(NVAPI_INTERFACE_ID_ENABLE_DIRECT_MODE), nullptr);
}

TEST(Nvapi, DirectModeCallsAreAnsweredAndRecorded) {
    TempDir machine;
    MachineRoot root(machine.path().string());
    struct Case {
        const char* setting;
        NvAPI_Status result;
    } cases[] = {{"", NVAPI_OK}, {"nvidia_directmode=0\n", NVAPI_OK}, {"nvidia_directmode=-104\n", -104},
                 {"nvidia_directmode=nonsense\n", NVAPI_ERROR}};
    std::string record;
    for (const Case& c : cases) {
        machine.Write("machine.ini", std::string("[gpu]\nnvidia=1\n") + c.setting);
        auto enable = reinterpret_cast<NvAPI_EnableDirectModeFn>(nvapi_QueryInterface(NVAPI_INTERFACE_ID_ENABLE_DIRECT_MODE));
        ASSERT_NE(enable, nullptr);
        EXPECT_EQ(enable(0xB259, 0), c.result) << c.setting;
        // Mirrors DirectModeLine: 0xB259 prints as "0xB259" through %04X, and to_string(-104)
        // matches the %ld result, e.g. "result=-104".
        record += "nvidia enable vendor=0xB259 flags=0 result=" + std::to_string(c.result) + "\n";
    }
    // Record appends one line per call, so the file holds all four lines in case order.
    EXPECT_EQ(ReadText(machine.path() / "directmode.txt"), record);
}

TEST(AmdRuntime, BareLibraryNameIsFoundInTheSystemFolder) {
    TempDir machine;
    MachineRoot root(machine.path().string());
    // Clearing the error first means the ERROR_MOD_NOT_FOUND checked below can only come from this
    // failed load.
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("amdlvr64.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

    // Installing the runtime is copying it into C:\Windows\system32 (or the system drive's).
    for (const char* drive : {"c", "e"}) {
        machine.Write("machine.ini", std::string("[system]\ndrive=") + drive + "\n");
        const auto folder = machine.path() / "drives" / drive / "Windows/system32";
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(AMD_RUNTIME_PATH, folder / "amdlvr64.dll", std::filesystem::copy_options::overwrite_existing);
        HMODULE amd = LoadLibraryA("amdlvr64.dll");
        ASSERT_NE(amd, nullptr) << drive;
        EXPECT_NE(GetProcAddress(amd, "ALVRInit"), nullptr);
        EXPECT_EQ(GetProcAddress(amd, "ALVRNoSuchEntry"), nullptr);
        // A second load by the wide name returns the same handle and adds a reference, so the
        // module is freed twice below.
        EXPECT_EQ(LoadLibraryW(L"amdlvr64.dll"), amd);  // the same module, counted twice
        FreeLibrary(amd);
        FreeLibrary(amd);
        std::filesystem::remove(folder / "amdlvr64.dll");
    }
}

}  // namespace
