#pragma once

#include "cache/DiskCacheFileMetadata.h"

#include <string>

// The metadata of a cache file in a 40-byte file of its own: five native-endian unsigned 64-bit
// values (version, cached size, total size, partial copies disallowed, bitrate) at offset 0.
class DiskCacheFileMetadataSidecar : public DiskCacheFileMetadata {
public:
    static constexpr size_t kSize = 40;

    explicit DiskCacheFileMetadataSidecar(const std::string& path);
    ~DiskCacheFileMetadataSidecar() override;
    DiskCacheFileMetadataSidecar(const DiskCacheFileMetadataSidecar&) = delete;
    DiskCacheFileMetadataSidecar& operator=(const DiskCacheFileMetadataSidecar&) = delete;

    bool read(uint64_t& cached, uint64_t& total, uint64_t& flag, uint64_t& version, uint64_t& bitrate) override;
    bool write(uint64_t cached, uint64_t total, uint64_t flag, uint64_t version, uint64_t bitrate) override;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    int m_fd = -1;
};
