#pragma once

#include <cstdint>
#include <memory>
#include <string>

// Where the sizes, flag and bitrate of a cache file are kept between runs.
class DiskCacheFileMetadata {
public:
    virtual ~DiskCacheFileMetadata() = default;
    virtual bool read(uint64_t& cached, uint64_t& total, uint64_t& flag, uint64_t& version, uint64_t& bitrate) = 0;
    virtual bool write(uint64_t cached, uint64_t total, uint64_t flag, uint64_t version, uint64_t bitrate) = 0;
    virtual void touch() { }

    // The store for the cache file at path: a sidecar file beside it. The descriptors are unused.
    static std::shared_ptr<DiskCacheFileMetadata> Create(const std::string& path, int readFd, int writeFd);
};
