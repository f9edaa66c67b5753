#pragma once

#include "util/LogItem.h"
#include "util/LogLevel.h"
#include "util/RankedMutex.h"

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <thread>

// The rotating file sink of the engine log: BASE.log plus up to five older files (BASE.1.log newest).
// All file work happens on its own "Logger Thread", so logging threads never wait for the disk.
class FileLogger {
public:
    static constexpr uint64_t kMaxFileSize = 5242880;
    static constexpr size_t kKeptFiles = 5;

    explicit FileLogger(const std::string& basePath, uint64_t maxFileSize = kMaxFileSize);
    // Only tests destroy one; the engine's lives until the process ends.
    ~FileLogger();
    FileLogger(const FileLogger&) = delete;
    FileLogger& operator=(const FileLogger&) = delete;

    // The level's word in a log line ("?" for an unknown level).
    static const char* LevelName(int level);
    // Redacts token and password values: the file outlives the session that logged them.
    static std::string RedactCredentials(const std::string& text);

    void log(int level, const std::string& tag, const std::string& message);

    // n = 0: the current file; n > 0: the n-th older one.
    std::string getLogPath(size_t n) const;

    // Blocks until every record submitted so far has been written.
    void waitUntilWritten();

private:
    void submitItem(const std::shared_ptr<LogItem>& item);
    void enqueue(const std::shared_ptr<LogItem>& item);
    bool dequeueAndLog();
    void logItem(LogItem& item);
    void rotate();
    void rotateLogs();
    void outputWorker();

    std::string m_basePath;
    FILE* m_file = nullptr;
    RankedMutex m_queueMutex {LockRank::FileLoggerQueue, "fileLogger.queue"};
    std::condition_variable_any m_queueCondition;
    std::condition_variable_any m_writtenCondition;
    std::deque<std::shared_ptr<LogItem>> m_queue;
    uint64_t m_bytesWritten = 0;
    const uint64_t m_maxFileSize;
    uint64_t m_submitted = 0; // records enqueued so far, under m_queueMutex
    uint64_t m_written = 0; // records written so far, under m_queueMutex
    bool m_stopping = false;
    std::thread::id m_writerId;
    std::thread m_writer;
};
