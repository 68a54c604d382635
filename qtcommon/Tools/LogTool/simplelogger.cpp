/*
 * Implements the logger library's line framing. A LogLineWriter's constructor filters the line by
 * level, takes the logger's mutex and writes a prefix built in the logger's lead. The caller then
 * writes the message into GetStream(). The destructor ends the line, flushes and unlocks. Close
 * takes the same mutex, so it waits for any line in progress; after it, writers find closed set
 * and write nothing. A null logger sends the line to std::cout instead.
 */
#include "simplelogger.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <vector>

namespace simplelogger {

namespace {

const char* LevelName(int level) {
    static const char* const names[] = {"TRACE", "INFO", "WARN", "ERROR", "FATAL"};
    return level >= LevelTrace && level <= LevelFatal ? names[level] : nullptr;
}

// printf-style formatting into a string that holds the whole text, however long.
template <typename... Args>
void Format(std::string* out, const char* format, Args... args) {
    // A null buffer of size 0 only measures: for "[%-5s] " with "INFO" it returns 8, the buffer
    // gets 9 for the terminator, and 8 characters are kept.
    const int size = std::snprintf(nullptr, 0, format, args...);
    if (size < 0) {
        out->clear();
        return;
    }
    std::vector<char> buffer(static_cast<size_t>(size) + 1);
    std::snprintf(buffer.data(), buffer.size(), format, args...);
    out->assign(buffer.data(), static_cast<size_t>(size));
}

}  // namespace

Logger::Logger(int level, bool printTimeStamp) : level(level), printTimeStamp(printTimeStamp) {}

Logger::~Logger() = default;

void Logger::Flush() {}

void Logger::Close() {
    std::lock_guard<std::mutex> locker(mutex);
    closed = true;
}

LoggerFactory::FileLogger::FileLogger(const std::string& path, int level, bool printTimeStamp)
    : Logger(level, printTimeStamp), fileOut(path, std::ios::out) {}

LoggerFactory::FileLogger::~FileLogger() { fileOut.close(); }

std::ostream& LoggerFactory::FileLogger::GetStream() { return fileOut; }

LogLineWriter::LogLineWriter(Logger* logger, int level, const char* file, int line)
    : logger(logger), level(level) {
    if (!logger) {
        std::cout << "[-----] ";
        return;
    }
    // writing stays false, so GetStream hands out discardStream and the destructor does nothing.
    if (level < logger->level) return;  // filtered: no lock, no clock, no prefix
    logger->mutex.lock();
    if (logger->closed) {
        logger->mutex.unlock();
        return;
    }
    writing = true;
    const char* name = LevelName(level);
    if (!name) {
        logger->lead = "[?????] ";
    } else if (logger->printTimeStamp) {
        const std::time_t now = std::time(nullptr);
        const std::tm* local = std::localtime(&now);  // under the lock: one caller at a time
        Format(&logger->lead, "[%-5s][%02d:%02d:%02d][%s:%d] ", name, local ? local->tm_hour : 0,
               local ? local->tm_min : 0, local ? local->tm_sec : 0, file ? file : "(null)", line);
    } else {
        Format(&logger->lead, "[%-5s] ", name);
    }
    logger->GetStream() << logger->lead;
}

LogLineWriter::~LogLineWriter() {
    if (!logger) {
        std::cout << '\n';
        return;
    }
    if (!writing) return;
    std::ostream& stream = logger->GetStream();
    stream << '\n';
    stream.flush();
    logger->Flush();
    logger->mutex.unlock();
    // The lock is released first because exit runs closeLogAtExit, whose Close takes this same
    // mutex.
    if (level == LevelFatal) std::exit(1);
}

std::ostream& LogLineWriter::GetStream() {
    if (!logger) return std::cout;
    return writing ? logger->GetStream() : discardStream;
}

}  // namespace simplelogger
