// A small logger library: a logger with a level filter, a line prefix and a lock; a file
// logger; and the writer that frames one line.
#pragma once

#include <fstream>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>

#include "LogToolConfig.h"

namespace simplelogger {

// Log levels; a line is written when its level is at least the logger's.
const int LevelTrace = 0;
const int LevelInfo = 1;
const int LevelWarning = 2;
const int LevelError = 3;
const int LevelFatal = 4;

class Logger {
public:
    Logger(int level, bool printTimeStamp);
    virtual ~Logger();

    // Where the lines go.
    virtual std::ostream& GetStream() = 0;
    // Called after every finished line, while the lock is still held.
    virtual void Flush();
    // Ends the logging: a line being written is finished, and later lines are dropped.
    void Close();

#ifdef KVX_LOGTOOL_NARROW
    std::mutex mutex;
#endif
    int level;
    // The prefix of the line being written; used only while mutex is held.
    std::string lead;
    bool printTimeStamp;
#ifndef KVX_LOGTOOL_NARROW
    // Held from a line's prefix to its end, so that lines of threads never interleave.
    std::mutex mutex;
#endif
    // Set by Close; used only while mutex is held.
    bool closed = false;
};

class LoggerFactory {
public:
    class FileLogger : public Logger {
    public:
        // Opens path (as the platform's file functions take it) for writing, creating the
        // file or cutting it to zero length. When the open fails, the stream stays failed
        // and every line is lost.
        FileLogger(const std::string& path, int level, bool printTimeStamp);
        ~FileLogger() override;
        std::ostream& GetStream() override;

    private:
        std::ofstream fileOut;
    };
};

// Frames one line: the constructor filters by level, takes the logger's lock and writes the
// prefix; the caller writes the message into GetStream(); the destructor ends the line,
// flushes, unlocks and, after a FATAL line, ends the process with exit code 1.
class LogLineWriter {
public:
    LogLineWriter(Logger* logger, int level, const char* file, int line);
    ~LogLineWriter();
    LogLineWriter(const LogLineWriter&) = delete;
    LogLineWriter& operator=(const LogLineWriter&) = delete;

    std::ostream& GetStream();

private:
    Logger* logger;
    int level;
    std::ostringstream discardStream;
    // Set when the line passed the filter (and the lock is held).
    bool writing = false;
};

}  // namespace simplelogger
