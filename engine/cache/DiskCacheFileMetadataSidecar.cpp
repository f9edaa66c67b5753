/*
 * Keeps one cache file's record in a sidecar named with ".dat" after the cache path, opened
 * read-write once and held open. Reads and writes use pread and pwrite at offset 0, so no file
 * position is moved.
 */
#include "cache/DiskCacheFileMetadataSidecar.h"

#include <fcntl.h>
#include <unistd.h>

std::shared_ptr<DiskCacheFileMetadata> DiskCacheFileMetadata::Create(const std::string& path, int, int)
{
    return std::make_shared<DiskCacheFileMetadataSidecar>(path + ".dat");
}

DiskCacheFileMetadataSidecar::DiskCacheFileMetadataSidecar(const std::string& path)
    : m_path(path)
{
    // If the open fails, m_fd stays -1 and read and write both return false.
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

DiskCacheFileMetadataSidecar::~DiskCacheFileMetadataSidecar()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool DiskCacheFileMetadataSidecar::read(uint64_t& cached, uint64_t& total, uint64_t& flag, uint64_t& version,
    uint64_t& bitrate)
{
    uint64_t record[5] = {};
    // A short read, as from a sidecar just created empty, returns false and leaves every output
    // unchanged.
    if (m_fd < 0 || ::pread(m_fd, record, kSize, 0) != static_cast<ssize_t>(kSize))
        return false;
    version = record[0];
    cached = record[1];
    total = record[2];
    flag = record[3];
    bitrate = record[4];
    return true;
}

bool DiskCacheFileMetadataSidecar::write(uint64_t cached, uint64_t total, uint64_t flag, uint64_t version,
    uint64_t bitrate)
{
    const uint64_t record[5] = {version, cached, total, flag, bitrate};
    return m_fd >= 0 && ::pwrite(m_fd, record, kSize, 0) == static_cast<ssize_t>(kSize);
}
