// The log tool: one plain-text log file per program run, written through the simplelogger
// file logger. Lines start with "[LEVEL][hh:mm:ss][file:line] "; lines below the level are
// dropped; a FATAL line ends the program.
#pragma once

#include <atomic>
#include <string>

#include "LogToolConfig.h"
#include "simplelogger.h"

class kvxLogTool {
public:
#ifdef KVX_LOGTOOL_NARROW
    // The bridge's tool: the first call creates it with the log's name and level, later
    // calls return it.
    kvxLogTool(const std::string& name, int level);
    // At the process's normal end: the file logger goes with the tool, closing the file.
    ~kvxLogTool() { delete logger; }
    static kvxLogTool* GetInstance(const std::string& name, int level);
    std::string GetFileName() const;
    std::string GetPath() const;
#else
    // The companion's tool, named after the application: its log is
    // <application folder>/Logs/<name>.log, its level assistant.ini's loglevel.
    explicit kvxLogTool(const QString& name);
    static kvxLogTool* GetInstance();
#endif
    // The tool GetInstance created, null before.
    static kvxLogTool* Instance();

    kvxLogTool(const kvxLogTool&) = delete;
    kvxLogTool& operator=(const kvxLogTool&) = delete;

    // One line at a level; the function name is accepted and not written.
    void Log(const std::string& message, int level, const char* file, int line, const char* function);

    // At ERROR, WARN, INFO, TRACE and FATAL, with the log tool's own source location...
    void LogError(const std::string& message);
    void LogWarning(const std::string& message);
    void LogInfo(const std::string& message);
    void LogTrace(const std::string& message);
    void LogFatal(const std::string& message);
    // ... or with the caller's.
    void LogError(const std::string& message, const char* file, int line, const char* function);
    void LogWarning(const std::string& message, const char* file, int line, const char* function);
    void LogInfo(const std::string& message, const char* file, int line, const char* function);
    void LogTrace(const std::string& message, const char* file, int line, const char* function);
    void LogFatal(const std::string& message, const char* file, int line, const char* function);

private:
    // The tool's file logger; null when the log file was not made (then nothing is written).
    simplelogger::Logger* logger = nullptr;
    kvxLogText name;
    kvxLogText path;
};

#ifndef KVX_LOGTOOL_NARROW
#include <QMessageLogContext>
#include <QString>
#include <QtGlobal>

// The companion's Qt message handler: every qDebug, qInfo, qWarning, qCritical and qFatal
// goes to the log tool (six known Qt warnings aside). main installs it.
void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
#endif
