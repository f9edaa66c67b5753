#include "audio/StreamRecorder.h"

#include "cache/DiskCacheManager.h"
#include "util/Logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::atomic<bool> StreamRecorder::g_recordStreams {false};

namespace {

std::atomic<int> g_recordingCounter {0};

} // namespace

StreamRecorder::~StreamRecorder()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (const int error = m_writeError.load())
        Logger::Log(LogError, "Opus: Recording %s could not be written (%s), it ends after %llu bytes.", m_path,
            std::strerror(error), static_cast<unsigned long long>(m_bytesWritten.load()));
}

void StreamRecorder::start(const std::string& name)
{
    if (m_started)
        return;
    m_started = true;
    const std::string directory = DiskCacheManager::GetShared()->getCachePath();
    const int number = ++g_recordingCounter;
    m_path = fmt::sprintf("%s/Tessara%sStreamRecording-%08d.raw", directory, name, number);
    // Without a cache directory the name would point at the file system root: never write there.
    int error = ENOENT;
    if (!directory.empty()) {
        m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        error = errno;
    }
    if (m_fd < 0) {
        Logger::Log(LogError, "Opus: Failed to create temporary file (%s): %s", m_path, std::strerror(error));
        return;
    }
    Logger::Log(LogDebug, "Opus: Recording stream to %s", m_path);
}

ssize_t StreamRecorder::write(const void* data, size_t bytes)
{
    if (m_fd < 0 || m_writeError.load(std::memory_order_relaxed) != 0)
        return -1;
    const ssize_t written = ::write(m_fd, data, bytes);
    if (written > 0)
        m_bytesWritten.fetch_add(static_cast<uint64_t>(written), std::memory_order_relaxed);
    // A short write means the disk is full: the rest of the block is lost, so is the recording's use.
    if (written < 0 || static_cast<size_t>(written) < bytes)
        m_writeError.store(written < 0 ? errno : ENOSPC, std::memory_order_relaxed);
    return written;
}
