#pragma once
// Collects the engine's log messages so tests can see which way the code went.

#include "util/Logger.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

class LogCapture {
public:
    static void Install() { Logger::GetShared()->setCallback(&LogCapture::Collect); }

    static void Clear()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        Lines().clear();
    }

    static bool Contains(const std::string& text) { return Count(text) > 0; }

    static int Count(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(Mutex());
        return static_cast<int>(std::count_if(Lines().begin(), Lines().end(),
            [&text](const std::string& line) { return line.find(text) != std::string::npos; }));
    }

    // Position of the first message containing text, or -1: tells which of two things came first.
    static int IndexOf(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(Mutex());
        const auto found = std::find_if(Lines().begin(), Lines().end(),
            [&text](const std::string& line) { return line.find(text) != std::string::npos; });
        return found == Lines().end() ? -1 : static_cast<int>(found - Lines().begin());
    }

private:
    static void Collect(LogLevel, const std::string& message)
    {
        std::lock_guard<std::mutex> lock(Mutex());
        Lines().push_back(message);
    }
    // Never destroyed: pool threads may still log while the test program exits.
    static std::mutex& Mutex()
    {
        static auto* mutex = new std::mutex();
        return *mutex;
    }
    static std::vector<std::string>& Lines()
    {
        static auto* lines = new std::vector<std::string>();
        return *lines;
    }
};
