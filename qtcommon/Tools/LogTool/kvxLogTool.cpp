// The companion's build of the log tool, and its Qt message handler.
#include "kvxLogTool.h"

#include <QCoreApplication>
#include <QLockFile>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <cstdlib>
#include <memory>

#include <platform_qt/local_path.h>

#include "kvxFileTool.h"
#include "kvxIniTool.h"

using platform_qt::localPath;

namespace {

std::atomic<kvxLogTool*> g_instance{nullptr};

// Set while this thread is inside the handler or creates the tool: a Qt message raised
// there (by Qt itself) cannot be logged without waiting for a lock this thread holds.
thread_local bool t_insideLogTool = false;

class InsideLogTool {
public:
    InsideLogTool() { t_insideLogTool = true; }
    ~InsideLogTool() { t_insideLogTool = false; }
    InsideLogTool(const InsideLogTool&) = delete;
    InsideLogTool& operator=(const InsideLogTool&) = delete;
};

// Marks the log as this process's for as long as it runs, so that a second start of the
// program (which ends at once) never empties the log of the instance that goes on. Released
// when the process ends; a mark left by a process that died is taken over.
std::unique_ptr<QLockFile> g_logClaim;

// False only when another running process holds the log.
bool claimLog(const QString& logFile) {
    auto claim = std::make_unique<QLockFile>(localPath(logFile) + QStringLiteral(".lock"));
    claim->setStaleLockTime(0);  // a live owner's claim never ages out
    if (claim->tryLock(0)) {
        g_logClaim = std::move(claim);
        return true;
    }
    // A claim that cannot be made at all (a read-only folder) keeps no one from logging.
    return claim->error() != QLockFile::LockFailedError;
}

// The logger the end of the program closes, once it is made.
std::atomic<simplelogger::Logger*> g_closedAtExit{nullptr};

// At the end of the program the log is closed: a line being written is finished first, and
// no thread starts another while the process ends (a write cut off by the end of the process
// leaves half a line) or after the claim on the log has been released (registered after the
// claim, this runs before the claim goes).
void closeLogAtExit() {
    if (simplelogger::Logger* logger = g_closedAtExit.load()) logger->Close();
}

}  // namespace

kvxLogTool::kvxLogTool(const QString& name) : logger(nullptr), name(name) {
    path = QCoreApplication::applicationDirPath() + QStringLiteral("/Logs/") + name + QStringLiteral(".log");
    if (!kvxFileTool::createFile(path)) return;
    if (!claimLog(path)) return;
    const int level = kvxIniTool::instance()->logLevel();
    // Opening the file empties it: the log holds the current run only.
    logger = new simplelogger::LoggerFactory::FileLogger(localPath(path).toLocal8Bit().toStdString(), level, true);
    g_closedAtExit.store(logger);
    std::atexit(closeLogAtExit);
}

kvxLogTool* kvxLogTool::GetInstance() {
    static kvxLogTool* const tool = [] {
        InsideLogTool inside;
        auto* created = new kvxLogTool(QCoreApplication::applicationName());
        g_instance.store(created);
        return created;
    }();
    return tool;
}

kvxLogTool* kvxLogTool::Instance() { return g_instance.load(); }

void kvxLogTool::Log(const std::string& message, int level, const char* file, int line, const char*) {
    if (!logger) return;
    simplelogger::LogLineWriter writer(logger, level, file, line);
    writer.GetStream() << message;
}

void kvxLogTool::LogError(const std::string& message) {
    Log(message, simplelogger::LevelError, __FILE__, __LINE__, __FUNCTION__);
}
void kvxLogTool::LogWarning(const std::string& message) {
    Log(message, simplelogger::LevelWarning, __FILE__, __LINE__, __FUNCTION__);
}
void kvxLogTool::LogInfo(const std::string& message) {
    Log(message, simplelogger::LevelInfo, __FILE__, __LINE__, __FUNCTION__);
}
void kvxLogTool::LogTrace(const std::string& message) {
    Log(message, simplelogger::LevelTrace, __FILE__, __LINE__, __FUNCTION__);
}
void kvxLogTool::LogFatal(const std::string& message) {
    Log(message, simplelogger::LevelFatal, __FILE__, __LINE__, __FUNCTION__);
}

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

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Warnings Qt itself gives while the companion runs: style-sheet properties Qt does not
    // know, the update check's POST without a content type, a drawing outside a pixmap, and
    // the colour profiles of PNG images.
    static const char* const dropList[] = {
        "Unknown property min-weidth",
        "content-type missing in HTTP POST",
        "the source rect is not contained by the pixmap's rectangle",
        "known incorrect sRGB profile",
        "cHRM chunk does not match sRGB",
        "Unknown property background-size",
    };
    for (const char* dropped : dropList) {
        if (message.contains(QLatin1String(dropped))) return;
    }
    if (t_insideLogTool) return;

    // Made once and never destroyed: threads may still log while the process exits.
    static QMutex* const lock = new QMutex;
    QMutexLocker locker(lock);
    InsideLogTool inside;

    kvxLogTool* tool = kvxLogTool::GetInstance();
    if (!tool) return;
    const std::string text = message.toStdString();
    switch (type) {
    case QtDebugMsg:
        tool->LogInfo(text, context.file, context.line, context.function);
        break;
    case QtWarningMsg:
        tool->LogWarning(text, context.file, context.line, context.function);
        break;
    case QtCriticalMsg:  // also QtSystemMsg
        tool->LogError(text, context.file, context.line, context.function);
        break;
    case QtFatalMsg:
        tool->LogFatal(text, context.file, context.line, context.function);
        break;
    default:  // QtInfoMsg and anything else
        tool->LogTrace(text, context.file, context.line, context.function);
        break;
    }
}
