// A cache file and its sidecar as found on disk (damaged, truncated, or written by someone else):
// the cache never believes in more bytes than the file holds, and reads back what it holds.
#include "cache/DiskCacheFile.h"
#include "cache/DiskCacheManager.h"
#include "model/MediaPart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string g_cacheDirectory;

void WriteFile(const std::string& path, const uint8_t* data, size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        std::abort();
    if (size && ::write(fd, data, size) != static_cast<ssize_t>(size))
        std::abort();
    ::close(fd);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char pattern[] = "/tmp/tolvar-fuzz-sidecar-XXXXXX";
    const char* home = ::mkdtemp(pattern);
    if (!home)
        std::abort();
    ::setenv("HOME", home, 1);
    g_cacheDirectory = DiskCacheManager::GetShared()->getCachePath();
    if (g_cacheDirectory.empty())
        std::abort();
    return 0;
}

// Input: one byte of part settings, the 40-byte sidecar, then the cache file's bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t kRecord = 40;
    if (size < 1 + kRecord)
        return 0;
    const uint8_t settings = data[0];
    const std::string key = "fuzzkey";
    const std::string path = g_cacheDirectory + "/" + key;
    WriteFile(path + ".dat", data + 1, kRecord);
    const uint8_t* body = data + 1 + kRecord;
    const size_t bodySize = size - 1 - kRecord;
    WriteFile(path, body, bodySize);

    auto part = std::make_shared<MediaPart>();
    part->endpoint = "/library/parts/1/file.flac";
    part->bitrate = (settings & 1) ? 0 : 320;
    part->playingImmediately = (settings & 2) != 0;
    {
        DiskCacheFile file(key, part, (settings & 4) != 0);
        if (file.isUsable()) {
            const uint64_t cached = file.cachedSize();
            if (cached > bodySize)
                __builtin_trap(); // bytes that are not there would be played as cached
            if (file.isFullyCached() && cached != file.totalSize())
                __builtin_trap();
            if (cached > 0) {
                if (!file.seek(0))
                    __builtin_trap();
                std::vector<uint8_t> copy(cached);
                uint64_t got = 0;
                while (got < cached) {
                    const int64_t n = file.read(copy.data() + got, cached - got);
                    if (n <= 0)
                        break;
                    got += static_cast<uint64_t>(n);
                }
                if (got != cached || std::memcmp(copy.data(), body, cached) != 0)
                    __builtin_trap();
            }
        }
    }
    ::unlink(path.c_str());
    ::unlink((path + ".dat").c_str());
    return 0;
}
