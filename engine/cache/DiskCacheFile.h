#pragma once

#include "cache/DiskCacheFileMetadata.h"
#include "model/MediaPart.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The persistent copy of one media part: the part's first N bytes in a file named by its cache
// key, plus a sidecar recording N, the full length and the bitrate of the copy. The file only
// grows at its end. An empty key means no cache: every operation then does nothing. A local
// ("file://") part's file and an adopted offline copy (a file with another link) are only read:
// the latter is replaced by a new file, never cut, when its bytes must go. The owning reader
// serialises all calls; the sizes are atomic only so that state queries may peek.
class DiskCacheFile {
public:
    static constexpr uint64_t kVersion = 2;

    DiskCacheFile(const std::string& cacheKey, const std::shared_ptr<MediaPart>& part, bool partialCopiesDisallowed);
    ~DiskCacheFile();
    DiskCacheFile(const DiskCacheFile&) = delete;
    DiskCacheFile& operator=(const DiskCacheFile&) = delete;

    std::string path() const;
    std::string getCacheFile() const;
    bool isFullyCached() const;
    // False when the file could not be opened (no cache directory, disk trouble): the part is
    // then streamed without a disk copy.
    bool isUsable() const;

    void setTotalSize(uint64_t size);
    bool write(const void* bytes, size_t count);
    int64_t read(void* bytes, size_t count);
    bool seek(uint64_t offset);
    void reset();
    bool writeMetadata();
    bool readMetadata();
    void assimilateMetadata(uint64_t bitrate, const std::string& path);
    void initializeMetadata(const std::shared_ptr<MediaPart>& part);
    void touch() { }

    uint64_t cachedSize() const { return m_cachedSize; }
    uint64_t totalSize() const { return m_totalSize; }
    uint64_t bitrate() const { return m_bitrate; }
    const std::string& cacheKey() const { return m_cacheKey; }
    bool isLocalFile() const;

private:
    void open();
    void replaceFile();
    static bool HasOtherLinks(const std::string& path);

    std::shared_ptr<MediaPart> m_part;
    std::shared_ptr<DiskCacheFileMetadata> m_metadata;
    std::string m_cacheKey;
    int m_writeFd = -1;
    int m_readFd = -1;
    bool m_readOnly = false; // the file is the user's: no write descriptor
    std::atomic<uint64_t> m_cachedSize {0};
    std::atomic<uint64_t> m_totalSize {0};
    uint64_t m_partialCopiesDisallowed = 0;
    uint64_t m_givenPartialCopiesDisallowed = 0;
    uint64_t m_version = kVersion;
    uint64_t m_bitrate = 0;
    int m_lastMetadataMb = -1;
    std::string m_path;
};
