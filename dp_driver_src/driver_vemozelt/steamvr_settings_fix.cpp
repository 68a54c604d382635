#include "steamvr_settings_fix.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "driver_context.h"
#include "utils.h"

namespace {

// A path handed to these functions is in the ANSI code page, as the C runtime's narrow file
// functions take it.
std::wstring WidePath(const std::string& path) {
    const int n = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, &wide[0], n);
    wide.resize(static_cast<size_t>(n - 1));
    return wide;
}

// The file a path reaches, links followed: a settings file that is a link keeps being one,
// and its target is what gets replaced. Empty when the file does not exist.
std::wstring FinalPath(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::wstring();
    std::wstring final_path(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(file, &final_path[0], static_cast<DWORD>(final_path.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n >= final_path.size()) {
        final_path.assign(n, L'\0');
        n = GetFinalPathNameByHandleW(file, &final_path[0], static_cast<DWORD>(final_path.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    CloseHandle(file);
    if (n == 0 || n >= final_path.size()) return std::wstring();
    final_path.resize(n);
    return final_path;
}

bool WriteWhole(HANDLE file, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, text.data() + done, chunk, &written, nullptr) || written == 0) return false;
        done += written;
    }
    return true;
}

// Writes text over the file where it lies, as a plain rewrite does: for a folder that refuses
// new files while the file itself may be written, where no temporary file can be made.
bool WriteInPlace(const std::wstring& path, const std::string& text) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool written = WriteWhole(file, text) && FlushFileBuffers(file);
    CloseHandle(file);
    return written;
}

// ReplaceFileW (called without a backup name) failed with error. What is left depends on the
// error, as Windows documents it; the new content is complete in the temporary file.
bool RecoverFailedReplace(const std::wstring& target, const std::wstring& temporary, DWORD error) {
    switch (error) {
        case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
            // The replaced file no longer exists; the replacement is still under its own name.
        case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
            // The replacement is still under its own name; the replaced file lies under another
            // one, which only Windows knows.
            // Either way nothing holds the file's name: the new content goes there.
            if (MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
                return true;
            }
            // The temporary file may now be the only copy of the settings: it stays.
            DriverLog("settings file left as %s\n", NarrowFromWide(temporary).c_str());
            return false;
        default:
            // ERROR_UNABLE_TO_REMOVE_REPLACED and every other error: both files keep their
            // names, so the file is as it was and the temporary one only a copy.
            DeleteFileW(temporary.c_str());
            return false;
    }
}

// Puts text in place of the file's content in one step: a temporary file beside the file
// (or beside a link's target) is written and flushed, then takes the file's place. An
// existing file is replaced with ReplaceFileW, which keeps its permissions and owner; a new
// one is moved in. A pass that cannot finish leaves the old file or the new one under the
// file's name. Where no temporary file may be made, the file is written in place.
bool ReplaceFileContent(const std::wstring& path, const std::string& text) {
    if (path.empty()) return false;
    const std::wstring existing = FinalPath(path);
    const std::wstring target = existing.empty() ? path : existing;
    static std::atomic<unsigned> counter{0};
    const std::wstring temporary = target + L".tmp" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                   std::to_wstring(counter.fetch_add(1));
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // Only a refusal: a full disk would make an in-place write cut the file short.
        return GetLastError() == ERROR_ACCESS_DENIED && !existing.empty() && WriteInPlace(target, text);
    }
    const bool written = WriteWhole(file, text) && FlushFileBuffers(file);
    CloseHandle(file);
    if (!written) {
        DeleteFileW(temporary.c_str());
        return false;
    }
    if (existing.empty()) {
        if (MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return true;
        }
        DeleteFileW(temporary.c_str());
        return false;
    }
    if (ReplaceFileW(target.c_str(), temporary.c_str(), nullptr,
                     REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr, nullptr)) {
        return true;
    }
    return RecoverFailedReplace(target, temporary, GetLastError());
}

// Json::Reader never throws for bad text, but it does for input nested beyond its stack
// limit; treat that as a failed parse.
bool ParseJson(const std::string& text, Json::Value* root) {
    try {
        Json::Reader reader;
        if (reader.parse(text, *root)) return true;
    } catch (const std::exception&) {
    }
    *root = Json::Value();
    return false;
}

// The member of an object, or null for a missing member or a value that is no object
// (jsoncpp throws when a non-object is indexed by name).
Json::Value Member(const Json::Value& object, const char* name) {
    if (!object.isObject()) return Json::Value();
    const Json::Value* found = object.find(name, name + std::char_traits<char>::length(name));
    return found ? *found : Json::Value();
}

Json::Value ReadJsonFile(const std::string& path) {
    Json::Value root;
    ParseJson(ReadFileToString(path), &root);
    return root;
}

// The config folders of the paths file, in order; false (after the error line) when the
// file gives none. Elements that are no strings are reported and skipped.
bool ConfigFolders(std::vector<std::string>* folders) {
    const Json::Value config = Member(ReadJsonFile(OpenVrPathsFileLocation()), "config");
    if (config.isNull() || !config.isArray()) {
        DriverLog("root config error");
        return false;
    }
    for (Json::ArrayIndex i = 0; i < config.size(); ++i) {
        const Json::Value& folder = config[i];
        if (!folder.isString()) {
            DriverLog("root config error");
            continue;
        }
        folders->push_back(folder.asString());
    }
    return true;
}

// atoi's reading (blanks, a sign, digits), but saturated at the int range as the Windows
// runtime's atoi does, instead of overflowing.
int SaturatingAtoi(const std::string& text) {
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace

std::string OpenVrPathsFileLocation() {
    wchar_t system_folder[50] = {};
    GetSystemDirectoryW(system_folder, 50);
    std::wstring path(1, system_folder[0]);
    path += L"://Users//";
    wchar_t user[50] = {};
    DWORD size = 50;
    GetUserNameW(user, &size);
    path += user;
    path += L"//AppData//Local//openvr//openvrpaths.vrpath";
    return NarrowFromWide(path);
}

std::string ReadFileToString(std::string path) {
    const std::wstring wide = WidePath(path);
    if (wide.empty()) return std::string();
    // A folder does not open as a file: only plain files are read.
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::string();
    std::string result;
    bool whole = false;
    try {
        LARGE_INTEGER size{};
        if (GetFileSizeEx(file, &size) && size.QuadPart >= 0) {
            result.reserve(static_cast<size_t>(size.QuadPart));
            std::vector<char> chunk(64 * 1024);
            for (;;) {
                DWORD read = 0;
                if (!ReadFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &read, nullptr)) break;
                if (read == 0) {
                    whole = true;
                    break;
                }
                result.append(chunk.data(), read);
            }
        }
    } catch (const std::exception&) {
        // Too large to hold: as unreadable.
    }
    CloseHandle(file);
    if (!whole) return std::string();
    return result.substr(0, result.find('\0'));  // up to the first null byte
}

void WriteJsonFile(Json::Value value, std::string path) {
    Json::StyledWriter writer;
    const std::string text = writer.write(value);
    std::cout << text << "\n\n";
    if (!ReplaceFileContent(WidePath(path), text)) {
        std::cout << "error\xEF\xBC\x9A" "can not find or create the file which named \" demo.json\"." << std::endl;
    }
}

void DisableMotionSmoothing() {
    std::vector<std::string> folders;
    if (!ConfigFolders(&folders)) return;
    for (const std::string& folder : folders) {
        const std::string path = folder + "//steamvr.vrsettings";
        Json::Value root = ReadJsonFile(path);
        const Json::Value steamvr = Member(root, "steamvr");
        if (steamvr.isNull() || !steamvr.isObject()) {
            DriverLog("root steamvr error");
            continue;
        }
        // Already off: leave the file alone, so SteamVR's own writes are never raced.
        const Json::Value current = Member(steamvr, "motionSmoothing");
        if (current.isString() && current.asString() == "false") continue;
        root["steamvr"]["motionSmoothing"] = "false";
        WriteJsonFile(root, path);
    }
}

int GetSteamVrVersion() {
    std::vector<std::string> folders;
    if (!ConfigFolders(&folders)) return 1218;
    for (const std::string& folder : folders) {
        const Json::Value root = ReadJsonFile(folder + "//steamvr.vrsettings");
        const Json::Value notice = Member(root, "lastVersionNotice");
        // A notice of another type is as good as none.
        if (notice.isNull() || !notice.isString()) {
            DriverLog("get lastVersionNotice error");
            continue;
        }
        std::string text = notice.asString();
        if (text.empty()) continue;
        EraseAll(text, ".", 1);
        return SaturatingAtoi(text);
    }
    return 1218;
}
