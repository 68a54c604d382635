// A driver log that keeps every line, for tests that run driver code without a host (set with
// driver_context::SetLogSink). Lines may come from the driver's own threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <openvr_driver.h>

class LogCapture : public vr::IVRDriverLog {
public:
    void Log(const char* text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(text ? text : "<null>");
        changed_.notify_all();
    }
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    size_t Count(const std::string& line) const {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const auto& l : lines_) n += l == line;
        return n;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }
    // Waits until the line has been written (the time-out is a safety net only).
    bool WaitFor(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            for (const auto& l : lines_) {
                if (l == line) return true;
            }
            return false;
        });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_;
};
