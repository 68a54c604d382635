// A fresh temporary folder for one test, removed afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vemo-XXXXXX").string();
        // mkdtemp creates the folder and replaces the XXXXXX in place, hence the writable tmpl
        // buffer.
        path_ = mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing, even if the folder is
        // already gone.
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::string Write(const std::string& name, const std::string& content) const {
        const auto file = path_ / name;
        // Creating parent folders lets name hold subfolders such as "a/b.txt"; the full path is
        // returned.
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
        return file.string();
    }

private:
    std::filesystem::path path_;
};

// Sets VEMO_PLATFORM_ROOT for the life of the object.
class MachineRoot {
public:
    // Overwrites any earlier value; the destructor unsets it rather than restoring that value.
    explicit MachineRoot(const std::string& root) { setenv("VEMO_PLATFORM_ROOT", root.c_str(), 1); }
    ~MachineRoot() { unsetenv("VEMO_PLATFORM_ROOT"); }
};
