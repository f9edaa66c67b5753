#pragma once
// Waiting in tests for something another thread does, without guessing how long it takes.

#include <chrono>
#include <functional>
#include <thread>

// Polls until the condition holds or ten seconds pass; true if it held.
inline bool WaitFor(const std::function<bool()>& condition)
{
    for (int i = 0; i < 1000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}
