// GetPrivateProfile*W and WritePrivateProfileStringW: every call reads the INI file afresh,
// as Windows does for a file that is not cached, so a change by another program is seen at
// the next call. Reads and writes parse the file by the same rules (profile_parser.h), so a
// write changes exactly the key a read finds.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "profile_parser.h"
#include "read_only.h"
#include "vemo/machine.h"

namespace {

using vemo::machine::IniDocument;
using vemo::machine::ProfileFile;

// The host path of a profile file name; a bare file name lives in the Windows folder.
std::string ProfileHostPath(LPCWSTR file_name) {
    if (!file_name || !*file_name) return std::string();
    std::wstring path = file_name;
    if (path.find_first_of(L"\\/") == std::wstring::npos) path = L"C:\\Windows\\" + path;
    return vemo::machine::HostPath(path);
}

bool LoadProfile(LPCWSTR file_name, IniDocument* doc) {
    std::string bytes;
    if (!vemo::machine::ReadWholeFile(ProfileHostPath(file_name), &bytes)) return false;
    *doc = vemo::machine::ParseIniLines(vemo::machine::SplitProfile(bytes).text);
    return true;
}

DWORD ErrorFromErrno(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return ERROR_DISK_FULL;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        default: return ERROR_ACCESS_DENIED;
    }
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes the file whole: into a temporary file beside it, which then takes its place with
// the file's own permissions and owner, so that a failed write leaves the file as it was and
// a reader in another process sees either the old or the new content. A folder that admits
// no new file while the file itself may be written gets the content in place instead; should
// that write fail, the old content (`old`, what the file held) is put back.
bool StoreProfile(const std::string& host, const std::string& bytes, bool exists, const std::string& old) {
    std::string target = host;
    if (exists) {
        // A link stays a link: its target is rewritten.
        if (char* resolved = realpath(host.c_str(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    }
    struct stat info {};
    const bool have_info = exists && stat(target.c_str(), &info) == 0;
    std::string temporary = target + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd >= 0) {
        bool ok = WriteAll(fd, bytes) && fsync(fd) == 0;
        if (ok && have_info) {
            // The file's attributes but FILE_ATTRIBUTE_ARCHIVE, which a write gives it.
            ok = fchmod(fd, info.st_mode & 07777 & ~static_cast<mode_t>(S_ISVTX)) == 0;
            // Only a privileged writer can hand the file to another owner; others keep theirs.
            if (fchown(fd, info.st_uid, info.st_gid) != 0) {}
        } else if (ok) {
            // A new file gets the permissions an ordinary create gives.
            const mode_t mask = umask(0);
            umask(mask);
            ok = fchmod(fd, 0666 & ~mask) == 0;
        }
        const int error = errno;
        close(fd);
        if (ok && rename(temporary.c_str(), target.c_str()) == 0) return true;
        const int rename_error = ok ? errno : error;
        unlink(temporary.c_str());
        SetLastError(ErrorFromErrno(rename_error));
        return false;
    }
    const int temp_error = errno;
    if (!exists || (temp_error != EACCES && temp_error != EPERM && temp_error != EROFS)) {
        SetLastError(ErrorFromErrno(temp_error));
        return false;
    }
    const int in_place = open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (in_place < 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    const bool ok = WriteAll(in_place, bytes) &&
                    ftruncate(in_place, static_cast<off_t>(bytes.size())) == 0 && fsync(in_place) == 0;
    const int error = errno;
    if (!ok) {
        // The old content fits where it lay: it never needs more room than the file had.
        if (lseek(in_place, 0, SEEK_SET) == 0 && WriteAll(in_place, old) &&
            ftruncate(in_place, static_cast<off_t>(old.size())) == 0) {
            fsync(in_place);
        }
        SetLastError(ErrorFromErrno(error));
    } else {
        vemo::win32::MarkForArchiving(in_place);
    }
    close(in_place);
    return ok;
}

std::wstring WithoutLeadingBlanks(const wchar_t* text) {
    while (*text == L' ' || *text == L'\t') ++text;
    return text;
}

// Makes sure the line ends with a line feed, so that a line can follow it.
void EndLine(const ProfileFile& file, std::string* line) {
    const bool utf16 = file.encoding == ProfileFile::Encoding::Utf16;
    const bool ended = utf16 ? line->size() >= 2 && (*line)[line->size() - 2] == '\n' &&
                                   (*line)[line->size() - 1] == '\0'
                             : !line->empty() && line->back() == '\n';
    if (!ended) *line += EncodeProfileLine(file, L"\r\n");
}

}  // namespace

DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR default_value,
                               LPWSTR returned, DWORD size, LPCWSTR file_name) {
    if (!returned || size == 0) return 0;
    std::wstring value;
    IniDocument doc;
    const std::wstring* found = nullptr;
    // Blanks around the section and key names the caller passes do not count, as in the file
    // (wine's answer for the key; not documented).
    if (section && key && LoadProfile(file_name, &doc)) {
        found = doc.Find(vemo::machine::Trim(section), vemo::machine::Trim(key));
    }
    if (found) {
        value = *found;
    } else {
        value = default_value ? default_value : L"";
        // Windows drops trailing blanks of the default.
        while (!value.empty() && value.back() == L' ') value.pop_back();
    }
    const size_t n = std::min<size_t>(value.size(), size - 1);
    std::copy(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(n), returned);
    returned[n] = L'\0';
    SetLastError(found ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
    return static_cast<DWORD>(n);
}

UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT default_value, LPCWSTR file_name) {
    wchar_t buffer[30] = {};
    if (GetPrivateProfileStringW(section, key, L"", buffer, 30, file_name) == 0) {
        return static_cast<UINT>(default_value);
    }
    return static_cast<UINT>(vemo::machine::ProfileInteger(buffer));
}

BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR file_name) {
    if (!section) {
        // All three null flushes the cache; nothing is cached here.
        if (!key && !value) return TRUE;
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string host = ProfileHostPath(file_name);
    if (host.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    std::string bytes;
    struct stat info {};
    const bool exists = stat(host.c_str(), &info) == 0;
    if (exists && !vemo::machine::ReadWholeFile(host, &bytes)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // A new file is an ANSI file.
    ProfileFile file = vemo::machine::SplitProfile(bytes);
    const IniDocument doc = vemo::machine::ParseIniLines(file.text);
    const vemo::machine::IniSection* found = doc.FindSection(vemo::machine::Trim(section));
    const size_t end_of_section = [&] {
        if (!found) return file.raw.size();
        const auto next = std::find_if(doc.sections.begin(), doc.sections.end(),
                                       [&](const auto& s) { return s.line > found->line; });
        return next == doc.sections.end() ? file.raw.size() : next->line;
    }();
    auto line_of = [&](const std::wstring& text) { return EncodeProfileLine(file, text + L"\r\n"); };
    // What Windows' documentation leaves open follows wine's answers: the caller's names count
    // without blanks around them, a value is written without its leading blanks, a new name
    // without its own, and a key that is there keeps its spelling.
    const std::wstring written = value ? WithoutLeadingBlanks(value) : std::wstring();

    bool changed = true;
    if (!key) {
        // The section goes with every line up to the next section.
        if (found) {
            file.raw.erase(file.raw.begin() + static_cast<std::ptrdiff_t>(found->line),
                           file.raw.begin() + static_cast<std::ptrdiff_t>(end_of_section));
        } else {
            changed = false;
        }
    } else {
        // A line of the section without "=" is a key to a write (not to a read).
        const vemo::machine::IniEntry* entry =
            found ? IniDocument::FindLineOf(*found, vemo::machine::Trim(key)) : nullptr;
        if (!value) {
            if (entry) {
                file.raw.erase(file.raw.begin() + static_cast<std::ptrdiff_t>(entry->line));
            } else {
                changed = false;
            }
        } else if (entry) {
            // The value the line already holds leaves the file untouched.
            if (entry->assigned && entry->text == written) {
                changed = false;
            } else {
                file.raw[entry->line] = line_of(entry->key + L"=" + written);
            }
        } else if (found) {
            // A new key follows the section's last line that is not blank (a comment too), so
            // that blank lines before the next section stay there.
            size_t after = found->line;
            for (size_t i = end_of_section; i > found->line + 1; --i) {
                if (!vemo::machine::Trim(file.text[i - 1]).empty()) {
                    after = i - 1;
                    break;
                }
            }
            EndLine(file, &file.raw[after]);
            file.raw.insert(file.raw.begin() + static_cast<std::ptrdiff_t>(after) + 1,
                            line_of(WithoutLeadingBlanks(key) + L"=" + written));
        } else {
            if (!file.raw.empty()) EndLine(file, &file.raw.back());
            file.raw.push_back(line_of(L"[" + WithoutLeadingBlanks(section) + L"]"));
            file.raw.push_back(line_of(WithoutLeadingBlanks(key) + L"=" + written));
        }
    }
    if (!changed) return TRUE;  // nothing to delete or change: the file stays untouched (or absent)
    // A read-only file is not written, whoever the process runs as: replacing the file would
    // not be refused to root.
    if (exists && vemo::win32::ReadOnly(info)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::string out = file.mark;
    for (const std::string& line : file.raw) out += line;
    if (!StoreProfile(host, out, exists, bytes)) return FALSE;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
