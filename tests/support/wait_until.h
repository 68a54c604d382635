// Waiting for a condition that another thread or process brings about: it is looked at
// every millisecond until it holds (true) or the time-out, a safety net only, has passed.
#pragma once

#include <chrono>
#include <thread>

namespace test_support {

template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout) {
    const auto give_up = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace test_support
