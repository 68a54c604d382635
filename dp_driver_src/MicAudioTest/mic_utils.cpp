/*
 * Provides small helpers for strings and files: splitting and trimming narrow strings, converting
 * wide text to the ANSI code page, and copying, deleting and renaming files. Each file helper
 * reports its result as a bool or as 1/0 and does not throw. The std::string overloads forward to
 * the C-string versions.
 */
#include "mic_utils.h"

#include <windows.h>
#include <io.h>
#include <share.h>

#include <cstdio>

#include "utils.h"

// parts always ends with the text after the last delimiter, which is empty when the text ends with
// one. With ",", "a,,b" gives "a", "", "b"; "a," gives "a", ""; empty text gives a single empty
// part.
void Split(const std::string& text, const std::string& delimiter, std::vector<std::string>& parts) {
    parts.clear();
    size_t start = 0;
    size_t cut = text.find_first_of(delimiter, 0);
    while (cut != std::string::npos) {
        parts.push_back(text.substr(start, cut - start));
        start = cut + delimiter.size();
        cut = text.find(delimiter, start);
    }
    parts.push_back(start < text.size() ? text.substr(start) : std::string());
}

namespace {

// Space plus codes 9 to 13 (tab, newline, vertical tab, form feed, carriage return), the same set
// as isspace in the C locale.
bool IsBlank(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u == ' ' || (u >= '\t' && u <= '\r');
}

}  // namespace

std::string& TrimLeft(std::string& text) {
    size_t n = 0;
    while (n < text.size() && IsBlank(text[n])) ++n;
    text.erase(0, n);
    return text;
}

std::string& TrimRight(std::string& text) {
    size_t n = text.size();
    while (n > 0 && IsBlank(text[n - 1])) --n;
    text.erase(n);
    return text;
}

// Trims the right end first; the order does not change the result.
std::string& Trim(std::string& text) { return TrimLeft(TrimRight(text)); }

// A length of -1 converts through the terminator. The result counts bytes written including it,
// and is 0 on failure or when output is too small.
int ToNarrow(const wchar_t* wide, char* output, int output_size) {
    return WideCharToMultiByte(CP_ACP, 0, wide, -1, output, output_size, nullptr, nullptr);
}

void PrintWide(const wchar_t* text) {
    if (!text) return;
    // The first call measures the size including the terminator; the second converts.
    const int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return;
    std::string narrow(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, &narrow[0], size, nullptr, nullptr);
    fputs(narrow.c_str(), stdout);
}

int CopyFileContents(const char* source, const char* target) {
    // _SH_DENYNO lets other processes keep reading and writing both files during the copy.
    FILE* in = _fsopen(source, "rb", _SH_DENYNO);
    if (!in) {
        printf("Error 1: Fail to open the source file.\n");
        return 0;
    }
    FILE* out = _fsopen(target, "wb", _SH_DENYNO);
    if (!out) {
        printf("Error 2: Fail to create the new file.\n");
        fclose(in);
        return 0;
    }
    char buffer[4096];
    size_t n = 0;
    bool ok = true;
    // Copies in 4096-byte chunks until fread returns 0; ferror then tells a read error from the
    // end of the file.
    while ((n = fread(buffer, 1, sizeof(buffer), in)) > 0) {
        if (fwrite(buffer, 1, n, out) != n) {
            ok = false;
            break;
        }
    }
    ok = ok && !ferror(in);
    fclose(in);
    // A target that could not be written whole is not a copy.
    if (fclose(out) != 0) ok = false;
    return ok ? 1 : 0;
}

int CopyFileContents(std::string source, std::string target) {
    return CopyFileContents(source.c_str(), target.c_str());
}

namespace {

// A read-only file cannot be deleted: its attributes are cleared first.
bool ClearAndDelete(const wchar_t* path) {
    SetFileAttributesW(path, 0);
    return DeleteFileW(path) != FALSE;
}

}  // namespace

bool DeleteFileIfPresent(std::string path) {
    // A missing file counts as deleted.
    if (_access(path.c_str(), 0) != 0) return true;
    return ClearAndDelete(WideFromNarrow(path).c_str());
}

bool DeleteFileIfPresent(const wchar_t* path) {
    if (_waccess(path, 0) != 0) return true;
    return ClearAndDelete(path);
}

bool RenameFile(const char* old_path, const char* new_path) {
    // A missing source returns false before rename is tried; the CRT's rename also fails when the
    // target already exists.
    if (_access(old_path, 0) != 0) return false;
    return rename(old_path, new_path) == 0;
}

bool RenameFile(std::string old_path, std::string new_path) {
    return RenameFile(old_path.c_str(), new_path.c_str());
}
