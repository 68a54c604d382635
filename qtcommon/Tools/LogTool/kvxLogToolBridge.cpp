// The microphone bridge's build of the log tool (KVX_LOGTOOL_NARROW, no Qt): it makes its log
// file, AudioPlugin.log in Logs beside the bridge's executable, and writes no lines into it.
#include "kvxLogTool.h"

#include <direct.h>
#include <share.h>

#include <cstdio>
#include <cstring>

#include "utils.h"

namespace {

std::atomic<kvxLogTool*> g_instance{nullptr};

// Opens the file for writing, created or emptied, and closes it again.
bool MakeEmptyFile(const std::string& path) {
    FILE* file = _fsopen(path.c_str(), "w", _SH_DENYNO);
    if (!file) return false;
    fclose(file);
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
        if (_mkdir(logs.c_str()) != 0 || !MakeEmptyFile(full)) return;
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
void kvxLogTool::LogError(const std::string&) {}
void kvxLogTool::LogWarning(const std::string&) {}
void kvxLogTool::LogInfo(const std::string&) {}
void kvxLogTool::LogTrace(const std::string&) {}
void kvxLogTool::LogFatal(const std::string&) {}
void kvxLogTool::LogError(const std::string&, const char*, int, const char*) {}
void kvxLogTool::LogWarning(const std::string&, const char*, int, const char*) {}
void kvxLogTool::LogInfo(const std::string&, const char*, int, const char*) {}
void kvxLogTool::LogTrace(const std::string&, const char*, int, const char*) {}
void kvxLogTool::LogFatal(const std::string&, const char*, int, const char*) {}
