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
    if (m_fd < 0)
        return -1;
    return ::write(m_fd, data, bytes);
}
