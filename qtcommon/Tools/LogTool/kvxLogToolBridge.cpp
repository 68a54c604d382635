// The microphone bridge's build of the log tool (KVX_LOGTOOL_NARROW, no Qt): it makes its log
// file, AudioPlugin.log in Logs beside the bridge's executable, and writes no lines into it.
#include "kvxLogTool.h"

#include <windows.h>

#include <cstring>

#include "utils.h"

namespace {

std::atomic<kvxLogTool*> g_instance{nullptr};

std::wstring Wide(const std::string& path) {
    const int n = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, &wide[0], n);
    wide.resize(static_cast<size_t>(n - 1));
    return wide;
}

// Opens the file for writing, created or emptied, and closes it again.
bool MakeEmptyFile(const std::string& path) {
    HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

// Deletes the tool when the process ends normally.
struct ToolDeleter {
    ~ToolDeleter() { delete g_instance.exchange(nullptr); }
} g_deleter;

}  // namespace

kvxLogTool::kvxLogTool(const std::string& name, int level) {
    char module[1024];
    std::memset(module, 0, sizeof(module));
    GetModulePath(module);
    std::string folder = module;
    EraseAll(folder, "vemo_mic.exe", 12);
    folder += "Logs/";
    this->name = name + ".log";
    path = folder;
    const std::string full = folder + this->name;
    if (!MakeEmptyFile(full)) {
        // One level of folder, not its parents.
        std::string logs = folder.substr(0, folder.size() - 1);
        if (!CreateDirectoryW(Wide(logs).c_str(), nullptr) || !MakeEmptyFile(full)) return;
    }
    path = full;
    logger = new simplelogger::LoggerFactory::FileLogger(full, level, true);
}

kvxLogTool* kvxLogTool::GetInstance(const std::string& name, int level) {
    kvxLogTool* tool = g_instance.load();
    if (tool) return tool;
    kvxLogTool* made = new kvxLogTool(name, level);
    if (!g_instance.compare_exchange_strong(tool, made)) {
        delete made;
        return tool;
    }
    return made;
}

kvxLogTool* kvxLogTool::Instance() { return g_instance.load(); }

std::string kvxLogTool::GetFileName() const { return name; }

std::string kvxLogTool::GetPath() const { return path; }

// The bridge writes nothing, whatever the level; a FATAL call does not end it.
void kvxLogTool::Log(const std::string&, int, const char*, int, const char*) {}

void kvxLogTool::LogError(const std::string& message) { Log(message, simplelogger::LevelError, __FILE__, __LINE__, ""); }
void kvxLogTool::LogWarning(const std::string& message) {
    Log(message, simplelogger::LevelWarning, __FILE__, __LINE__, "");
}
void kvxLogTool::LogInfo(const std::string& message) { Log(message, simplelogger::LevelInfo, __FILE__, __LINE__, ""); }
void kvxLogTool::LogTrace(const std::string& message) { Log(message, simplelogger::LevelTrace, __FILE__, __LINE__, ""); }
void kvxLogTool::LogFatal(const std::string& message) { Log(message, simplelogger::LevelFatal, __FILE__, __LINE__, ""); }

void kvxLogTool::LogError(const std::string& message, const char* file, int line, const char* function) {
    Log(message, simplelogger::LevelError, file, line, function);
}
void kvxLogTool::LogWarning(const std::string& message, const char* file, int line, const char* function) {
    Log(message, simplelogger::LevelWarning, file, line, function);
}
void kvxLogTool::LogInfo(const std::string& message, const char* file, int line, const char* function) {
    Log(message, simplelogger::LevelInfo, file, line, function);
}
void kvxLogTool::LogTrace(const std::string& message, const char* file, int line, const char* function) {
    Log(message, simplelogger::LevelTrace, file, line, function);
}
void kvxLogTool::LogFatal(const std::string& message, const char* file, int line, const char* function) {
    Log(message, simplelogger::LevelFatal, file, line, function);
}
