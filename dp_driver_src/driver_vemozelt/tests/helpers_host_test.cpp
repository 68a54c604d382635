// The module path on the Linux host itself, outside any simulated machine: the file's own
// host path, for the program and for a library it loads.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "temp_dir.h"
#include "utils.h"

namespace {

TEST(GetModulePath, OutsideAMachineNamesTheHostFile) {
    char buffer[1024] = {};
    ASSERT_TRUE(GetModulePath(buffer));
    EXPECT_EQ(std::string(buffer), std::filesystem::canonical("/proc/self/exe").string());

    TempDir dir;
    const auto copy = dir.path() / "drives/c/App/driver/bin/win64/module_probe.dll";
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file(MODULE_PROBE_HOST_PATH, copy);
    void* probe = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(probe, nullptr) << dlerror();
    auto fn = reinterpret_cast<bool (*)(char*)>(dlsym(probe, "ProbeModulePath"));
    ASSERT_NE(fn, nullptr);
    char path[1024] = {};
    ASSERT_TRUE(fn(path));
    EXPECT_EQ(std::string(path), std::filesystem::canonical(copy).string());
    dlclose(probe);
}

}  // namespace
