// The log tool's interface as the bridge uses it, until the tool's narrow-string build for the
// bridge joins qtcommon/Tools/LogTool. In the bridge the tool writes no lines, so these calls
// return at once.
#pragma once

#include <string>

class kvxLogTool {
public:
    static kvxLogTool* GetInstance(const std::string& name, int level) {
        static kvxLogTool tool;
        (void)name;
        (void)level;
        instance_ = &tool;
        return instance_;
    }
    static kvxLogTool* Instance() { return instance_; }
    void LogError(const std::string&) {}
    void LogInfo(const std::string&) {}

private:
    static inline kvxLogTool* instance_ = nullptr;
};
