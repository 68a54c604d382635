// Texts between the forms the suite's code takes them in: wide Windows paths and the narrow
// (ANSI code page) paths of the runtime's narrow functions.
#pragma once

#include <windows.h>

#include <string>

#include "support/windows_folder.h"

namespace portable {

// The text in the ANSI code page, as the narrow functions take a path.
using conformance::Narrow;

// A UTF-8 text (a test's literal) as a wide string.
inline std::wstring WideFromUtf8(const std::string& text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], n);
    wide.resize(static_cast<size_t>(n - 1));
    return wide;
}

}  // namespace portable
