#pragma once
// Waits for something another thread does: true as soon as predicate() holds, false if it still
// does not after `ms` milliseconds.

#include <chrono>
#include <functional>
#include <thread>

inline bool WaitFor(const std::function<bool()>& predicate, int ms = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return predicate();
}
