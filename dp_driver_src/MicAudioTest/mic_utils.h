// String and file utilities of the bridge's utility unit, next to the shared path and
// conversion helpers (utils.h).
#pragma once

#include <string>
#include <vector>

// Cuts text at the delimiter: the first cut at any of its characters, every later one at the
// whole delimiter, each skipping the delimiter's length. parts is emptied first.
void Split(const std::string& text, const std::string& delimiter, std::vector<std::string>& parts);
// Whitespace as isspace has it in the default locale; bytes from 0x80 up are never whitespace.
std::string& TrimLeft(std::string& text);
std::string& TrimRight(std::string& text);
std::string& Trim(std::string& text);
// Wide text (with its terminator) to the ANSI code page: bytes written, terminator included,
// or 0 when it fails or does not fit.
int ToNarrow(const wchar_t* wide, char* output, int output_size);
// Wide text to standard output as it stands (not as a format), in the ANSI code page.
void PrintWide(const wchar_t* text);

// 1 when the whole source was copied into the target (created or emptied), 0 otherwise.
int CopyFileContents(const char* source, const char* target);
int CopyFileContents(std::string source, std::string target);
// True when no file is at the path, or it was deleted (read-only or not).
bool DeleteFileIfPresent(std::string path);
bool DeleteFileIfPresent(const wchar_t* path);
// True when the old file existed and was renamed.
bool RenameFile(const char* old_path, const char* new_path);
bool RenameFile(std::string old_path, std::string new_path);
