/*
 * Makes the simulated machine folder on first use: a unique temporary folder whose path is
 * exported as VEMO_PLATFORM_ROOT and removed at process exit. Each file write goes under it,
 * creating parent folders first.
 */
#include "fuzz_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fuzz {

namespace {

std::string g_machine;

void RemoveMachine() {
    std::error_code ec;
    // The error_code form keeps a failed removal at exit from throwing.
    std::filesystem::remove_all(g_machine, ec);
}

}  // namespace

const std::string& Machine() {
    if (g_machine.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "vemo-fuzz-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in place, so it needs the string's own buffer; without a
        // folder no input can run.
        if (!mkdtemp(pattern.data())) std::abort();
        g_machine = pattern;
        setenv("VEMO_PLATFORM_ROOT", g_machine.c_str(), 1);
        std::atexit(RemoveMachine);
    }
    return g_machine;
}

void WriteMachineFile(const std::string& relative_path, const uint8_t* data, size_t size) {
    const std::filesystem::path path = std::filesystem::path(Machine()) / relative_path;
    std::filesystem::create_directories(path.parent_path());
    // Truncating makes each write replace the whole file.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                   static_cast<std::streamsize>(size));
}

}  // namespace fuzz
