/*
 * Writes log records to a size-capped, rotating file from one writer thread. log stamps a LogItem
 * on the caller's thread, and submitItem queues it under m_queueMutex or writes it at once when
 * called on the writer itself. outputWorker rotates, then writes records until m_bytesWritten
 * reaches m_maxFileSize, then rotates again. The m_submitted and m_written counters let
 * waitUntilWritten wait for what was queued so far.
 */
#include "util/FileLogger.h"

#include "util/FileUtils.h"
#include "util/Utils.h"

#include <cstring>
#include <ctime>
#include <regex>

FileLogger::FileLogger(const std::string& basePath, uint64_t maxFileSize)
    : m_basePath(basePath)
    , m_maxFileSize(maxFileSize)
{
    // The writer begins by rotating, so each construction shifts the existing files one place.
    m_writer = std::thread([this] { outputWorker(); });
    m_writerId = m_writer.get_id();
}

FileLogger::~FileLogger()
{
    {
        std::lock_guard<RankedMutex> lock(m_queueMutex);
        // Set under the queue lock so the writer cannot miss the flag between checking its
        // predicate and sleeping.
        m_stopping = true;
    }
    m_queueCondition.notify_all();
    // The writer returns only once the queue is empty, so records queued before this point are
    // still written and m_file is idle by now.
    m_writer.join();
    if (m_file)
        std::fclose(m_file);
}

void FileLogger::log(int level, const std::string& tag, const std::string& message)
{
    auto item = std::make_shared<LogItem>();
    item->level = level;
    item->thread = Utils::GetThreadID();
    item->tag = tag;
    item->message = message;
    int milliseconds = 0;
    Utils::GetMilliTime(item->seconds, milliseconds);
    item->milliseconds = milliseconds;
    submitItem(item);
}

std::string FileLogger::getLogPath(size_t n) const
{
    if (n == 0)
        return m_basePath + ".log";
    return m_basePath + "." + std::to_string(n) + ".log";
}

void FileLogger::waitUntilWritten()
{
    std::unique_lock<RankedMutex> lock(m_queueMutex);
    // Records queued after this call are not waited for; m_stopping releases waiters when the
    // logger is being destroyed.
    const uint64_t target = m_submitted;
    m_writtenCondition.wait(lock, [&] { return m_written >= target || m_stopping; });
}

void FileLogger::submitItem(const std::shared_ptr<LogItem>& item)
{
    // Something logged while writing (on the writer itself) must not wait for its own queue.
    if (std::this_thread::get_id() == m_writerId)
        logItem(*item);
    else
        enqueue(item);
}

void FileLogger::enqueue(const std::shared_ptr<LogItem>& item)
{
    {
        std::lock_guard<RankedMutex> lock(m_queueMutex);
        m_queue.push_back(item);
        ++m_submitted;
    }
    m_queueCondition.notify_one();
}

bool FileLogger::dequeueAndLog()
{
    std::shared_ptr<LogItem> item;
    {
        std::unique_lock<RankedMutex> lock(m_queueMutex);
        m_queueCondition.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        // The queue is empty here only when stopping, so false means every queued record has been
        // written.
        if (m_queue.empty())
            return false;
        item = std::move(m_queue.front());
        m_queue.pop_front();
    }
    // Outside the lock, so logging threads can keep queueing during disk writes.
    logItem(*item);
    {
        std::lock_guard<RankedMutex> lock(m_queueMutex);
        ++m_written;
    }
    m_writtenCondition.notify_all();
    return true;
}

void FileLogger::logItem(LogItem& item)
{
    char threadColumn[64];
    // A non-empty tag takes the thread's place; the thread id shows only its low 32 bits.
    if (!item.tag.empty())
        std::snprintf(threadColumn, sizeof threadColumn, "%8s", item.tag.c_str());
    else
        std::snprintf(threadColumn, sizeof threadColumn, "0x%08lx",
            static_cast<unsigned long>(item.thread & 0xffffffffu));

    char prefix[1024];
    std::snprintf(prefix, sizeof prefix, " [%s] %s - ", threadColumn, LevelName(item.level));

    if (item.timeTextLength == 0) {
        const time_t seconds = static_cast<time_t>(item.seconds);
        tm local {};
        localtime_r(&seconds, &local);
        size_t length = std::strftime(item.timeText, sizeof item.timeText, "%b %d, %Y %H:%M:%S", &local);
        length += std::snprintf(item.timeText + length, sizeof item.timeText - length, ".%03d", item.milliseconds);
        item.timeTextLength = length;
    }

    // Without an open file the record is dropped, but dequeueAndLog still counts it as written, so
    // waitUntilWritten does not hang.
    if (!m_file)
        return;
    const std::string filtered = RedactCredentials(item.message);
    std::fwrite(item.timeText, 1, item.timeTextLength, m_file);
    std::fputs(prefix, m_file);
    std::fwrite(filtered.data(), 1, filtered.size(), m_file);
    std::fputc('\n', m_file);
    std::fflush(m_file);
    m_bytesWritten += item.timeTextLength + std::strlen(prefix) + item.message.size() + 1;
}

void FileLogger::rotate()
{
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    rotateLogs();
    m_file = FileUtils::SafeOpen(getLogPath(0), "wb");
    m_bytesWritten = 0;
}

void FileLogger::rotateLogs()
{
    // With kKeptFiles 5: BASE.5.log is deleted, then BASE.4 moves to 5 and so on down to BASE.log
    // moving to BASE.1, oldest first so no move lands on a file not yet moved.
    FileUtils::DeleteFile(getLogPath(kKeptFiles));
    for (size_t n = kKeptFiles; n >= 1; --n)
        FileUtils::MoveFile(getLogPath(n - 1), getLogPath(n));
}

void FileLogger::outputWorker()
{
    Utils::SetThreadName("Logger Thread");
    for (;;) {
        rotate();
        // Checked between records, so one record can carry the file past the limit.
        while (m_bytesWritten < m_maxFileSize) {
            if (!dequeueAndLog())
                return;
        }
    }
}

const char* FileLogger::LevelName(int level)
{
    switch (level) {
    case LogError:
        return "ERROR";
    case LogWarning:
        return "WARNING";
    case LogInfo:
        return "INFO";
    case LogDebug:
        return "DEBUG";
    default:
        return "?";
    }
}

std::string FileLogger::RedactCredentials(const std::string& text)
{
    // Never destroyed: the file log's thread may still be writing while the process exits.
    static const auto* credentials =
        new std::regex("((X-Vorn-)?[tT]oken|password)(=|%3D)[^)&]+", std::regex::ECMAScript);
    // The key is kept and the separator is always written as "=", even for "%3D"; the value runs
    // to the next ")" or "&", so "password=abc&x=1" becomes "password=<token>&x=1".
    return std::regex_replace(text, *credentials, "$1=<token>");
}
