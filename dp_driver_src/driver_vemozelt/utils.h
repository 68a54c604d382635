// Module path, process check and string helpers, shared by the driver and vemo_mic.
#pragma once

#include <string>

// Full file path, in the ANSI code page, of the module (library or program) that holds
// this code. buffer must hold at least 1024 bytes. True when a path was written.
bool GetModulePath(char* buffer);

// True when a process whose executable name is exactly name (same bytes, same case) runs.
// The process found is held (by the calling thread, until it ends) and confirmed first at the
// thread's next call; only when it has ended is the whole process list walked again.
bool IsProcessRunning(std::string name);

// Erases count characters (or up to the end) at every occurrence of pattern in text.
// An empty pattern or a count below 1 leaves the text as it is.
void EraseAll(std::string& text, const std::string& pattern, int count);

// Byte <-> character of the same value (the C runtime's default locale); a character
// above U+00FF cannot be narrowed and yields the empty string.
std::wstring WideFromNarrow(const std::string& text);
std::string NarrowFromWide(const std::wstring& text);
