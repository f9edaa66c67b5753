#pragma once

#include "util/LogLevel.h"
#include "util/RankedMutex.h"

#include <fmt/printf.h>

#include <atomic>
#include <memory>
#include <string>

class FileLogger;

// The process-wide engine log. A message is formatted once, printf style, on the caller's thread and
// handed to the script callback (if installed) and the file log (if started). No level filter.
class Logger {
public:
    using Callback = void (*)(LogLevel level, const std::string& message);

    static std::shared_ptr<Logger> GetShared();

    // Formats with printf rules; a message that fails to format is dropped without trace.
    template <typename... Args>
    void output(LogLevel level, const char* tag, const char* format, const Args&... args)
    {
        std::string text;
        try {
            text = fmt::sprintf(format, args...);
        } catch (...) {
            return;
        }
        outputMessage(level, tag, text);
    }

    // Shorthand for engine code, which logs with an empty tag.
    template <typename... Args>
    static void Log(LogLevel level, const char* format, const Args&... args)
    {
        GetShared()->output(level, "", format, args...);
    }

    void outputMessage(LogLevel level, const char* tag, const std::string& text);

    void setCallback(Callback callback);

    // The first call with a non-empty path wins for the life of the process.
    void initializeFileLogging(const std::string& basePath);
    std::shared_ptr<FileLogger> fileLogger() const;

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

private:
    Logger();
    static std::shared_ptr<Logger> CreateSingletonStatic();

    std::atomic<Callback> m_callback {nullptr};
    std::shared_ptr<FileLogger> m_fileLogger; // read and set through std::atomic_load/atomic_store
    // Only so that two first calls cannot both create one.
    RankedMutex m_fileLoggerCreation {LockRank::LoggerFileCreation, "logger.fileCreation"};
};
