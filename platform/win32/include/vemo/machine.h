// The simulated Windows machine behind the layers.
//
// What Linux lacks (drives, registry, audio endpoints, GPUs, key states, ...) is described
// by plain files in the folder named by VEMO_PLATFORM_ROOT. Without the variable the
// machine is empty and every layer answers "not present". See platform/README.md.
#pragma once

#include <string>

namespace vemo::machine {

// The machine folder, or "" when VEMO_PLATFORM_ROOT is not set.
std::string Root();

// A value of machine.ini ([section] key=value), or fallback when missing.
std::string Setting(const std::string& section, const std::string& key,
                    const std::string& fallback);

// Maps a path as Windows code builds it to a host path: backslashes become slashes and
// a drive "X:" becomes the folder drives/x of the machine. A path without a drive is used
// as it stands. Returns "" for a drive path when no machine is set up.
std::string HostPath(const std::wstring& windows_path);
std::string HostPath(const std::string& windows_path);

// The inverse for paths the machine hands out (module file names): a host path inside a
// drive folder becomes "X:\..."; any other path is returned as it is.
std::wstring WindowsPath(const std::string& host_path);

// UTF-8 <-> wide (one wchar_t per code point).
std::string Utf8FromWide(const std::wstring& text);
std::wstring WideFromUtf8(const std::string& text);

// Appends bytes to the file of that name in the machine folder, where the layers record what
// programs did (nothing without a machine). One append at a time in the process, each whole.
void AppendToMachineFile(const std::string& name, const std::string& bytes);

// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& host_path, std::string* content);

}  // namespace vemo::machine
