/*
 * Opens, fills and empties the disk copy of one media part. The constructor locks the key with the
 * manager so that deleting cleanups skip it. open() then either adopts an offline copy or local
 * file, or reads the sidecar record and judges it against the requested part. The cached size is
 * clamped to the file's real length and the write head is placed there, so write() only appends,
 * and it rewrites the record each time a new MiB is reached. reset() empties the copy by
 * truncation or, for a shared file, by replaceFile(). The destructor closes everything, unlocks
 * the key and asks for an unforced cleanup.
 */
#include "cache/DiskCacheFile.h"

#include "cache/DiskCacheManager.h"
#include "util/Logger.h"
#include "util/Utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// Seven characters long; path() strips exactly that many from a local endpoint.
const char* const kFileScheme = "file://";

} // namespace

// A negative part bitrate counts as 0. The lock is taken before the path is resolved, and the
// destructor releases it whenever the key is non-empty, including when no directory was found.
DiskCacheFile::DiskCacheFile(const std::string& cacheKey, const std::shared_ptr<MediaPart>& part,
    bool partialCopiesDisallowed)
    : m_part(part)
    , m_cacheKey(cacheKey)
    , m_partialCopiesDisallowed(partialCopiesDisallowed ? 1 : 0)
    , m_givenPartialCopiesDisallowed(m_partialCopiesDisallowed)
    , m_bitrate(part ? static_cast<uint64_t>(std::max(part->bitrate, 0)) : 0)
{
    if (m_cacheKey.empty())
        return;
    DiskCacheManager::GetShared()->lock(m_cacheKey);
    m_path = path();
    // With no cache directory both descriptors stay at -1, so isUsable() reports false and the
    // part streams without a copy.
    if (m_path.empty()) {
        Logger::Log(LogWarning, "Cache: There is no cache directory, streaming %s without a disk cache.", m_cacheKey);
        return;
    }
    open();
}

// Descriptors and the sidecar store are closed before the unlock, so once cleanup may delete the
// file nothing here still holds it open.
DiskCacheFile::~DiskCacheFile()
{
    if (m_writeFd >= 0)
        ::close(m_writeFd);
    if (m_readFd >= 0)
        ::close(m_readFd);
    m_metadata.reset();
    if (!m_cacheKey.empty()) {
        auto manager = DiskCacheManager::GetShared();
        manager->unlock(m_cacheKey);
        manager->asyncCleanup(false, 0);
    }
}

void DiskCacheFile::open()
{
    // A local file is the user's own: nothing is ever placed at its path, written or cut.
    const bool local = isLocalFile();
    // The manager reports an adopted copy's bitrate through this int and may change it even when
    // no copy is placed, so m_bitrate takes it only when placed.
    int bitrate = static_cast<int>(m_bitrate);
    // Adoption declines when a file already exists at the cache path, so an earlier partial copy
    // goes through initializeMetadata instead.
    const bool placed =
        !local && DiskCacheManager::GetShared()->assimilateOfflineMediaFile(m_cacheKey, m_path, bitrate);
    if (placed)
        m_bitrate = static_cast<uint64_t>(std::max(bitrate, 0));

    // A file with another name (an offline copy adopted by a hard link) belongs to the user as
    // well: it is only read, and replaced rather than cut when it has to go.
    m_readOnly = local || HasOtherLinks(m_path);
    // No O_TRUNC: existing bytes survive until the record has been checked, and the read open
    // below finds the file this call created.
    if (!m_readOnly)
        m_writeFd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    m_readFd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    m_metadata = DiskCacheFileMetadata::Create(m_path, m_readFd, m_writeFd);

    if (m_readFd < 0 || (!m_readOnly && m_writeFd < 0)) {
        Logger::Log(LogError, "Cache: Failed to open the file '%s' for reading (%d) and writing (%d): %d", m_path,
            m_readFd, m_writeFd, errno);
        return;
    }

    // An adopted or local file counts as complete: assimilateMetadata sets both sizes to its
    // length. Any other file keeps only what its record vouches for.
    if (placed || local)
        assimilateMetadata(m_bitrate, m_path);
    else
        initializeMetadata(m_part);

    m_version = kVersion;
    struct stat info { };
    // Records are written once per MiB, so the file can hold more than recorded. Example: record 3
    // MiB, file 3.4 MiB: the extra bytes are cut and appending resumes at 3 MiB.
    const uint64_t actual = ::fstat(m_readFd, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
    m_cachedSize = std::min<uint64_t>(m_cachedSize, actual);
    // A shared copy that is not complete cannot be extended or cut in place, so it gets a fresh
    // file; a local file is left as it is.
    if (m_readOnly) {
        if (!local && !isFullyCached())
            replaceFile();
    } else if (m_cachedSize < actual && ::ftruncate(m_writeFd, static_cast<off_t>(m_cachedSize.load())) != 0) {
        Logger::Log(LogError, "Cache: Couldn't truncate '%s' to %zu bytes: %d", m_path, m_cachedSize.load(), errno);
    }
    Logger::Log(LogInfo, "Cache: Opened cache file with %zu bytes (of %zu total) at '%s'.", m_cachedSize.load(),
        m_totalSize.load(), m_path);
    if (m_writeFd >= 0 && ::lseek(m_writeFd, static_cast<off_t>(m_cachedSize.load()), SEEK_SET) < 0)
        Logger::Log(LogError, "Cache: Couldn't position write head at %zu", m_cachedSize.load());
}

// A link count above one means another name shares the file, as after copyFile adopted a copy by
// hard link. A failed stat counts as no other link.
bool DiskCacheFile::HasOtherLinks(const std::string& path)
{
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0 && info.st_nlink > 1;
}

void DiskCacheFile::replaceFile()
{
    // Unlinking leaves every other name of the old file, and its bytes, as they were.
    if (m_writeFd >= 0)
        ::close(m_writeFd);
    if (m_readFd >= 0)
        ::close(m_readFd);
    ::unlink(m_path.c_str());
    // O_EXCL makes this fail instead of reusing a file that appeared at the path after the unlink.
    m_writeFd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    m_readFd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    m_readOnly = false;
    Logger::Log(LogInfo, "Cache: Replaced the shared file '%s' by a new one.", m_path);
    if (m_writeFd < 0 || m_readFd < 0)
        Logger::Log(LogError, "Cache: Failed to open the file '%s' for reading (%d) and writing (%d): %d", m_path,
            m_readFd, m_writeFd, errno);
}

bool DiskCacheFile::isLocalFile() const
{
    return m_part && Utils::StartsWith(m_part->endpoint, kFileScheme);
}

std::string DiskCacheFile::path() const
{
    if (isLocalFile())
        return m_part->endpoint.substr(7);
    return getCacheFile();
}

std::string DiskCacheFile::getCacheFile() const
{
    const std::string directory = DiskCacheManager::GetShared()->getCachePath();
    if (directory.empty())
        return {};
    return directory + "/" + m_cacheKey;
}

// A total of 0 means the length is unknown, so nothing counts as complete then.
bool DiskCacheFile::isFullyCached() const
{
    const uint64_t total = m_totalSize;
    return total != 0 && m_cachedSize == total;
}

// An empty key counts as usable because every operation then does nothing. Otherwise reading needs
// a descriptor, and writing needs one too unless the file is read-only.
bool DiskCacheFile::isUsable() const
{
    return m_cacheKey.empty() || (m_readFd >= 0 && (m_writeFd >= 0 || m_readOnly));
}

// Asks for room in MiB, e.g. 734,003,200 bytes gives 700. The manager clamps this to the maximum
// cache size.
void DiskCacheFile::setTotalSize(uint64_t size)
{
    if (m_cacheKey.empty() || size == m_totalSize)
        return;
    m_totalSize = size;
    DiskCacheManager::GetShared()->asyncCleanup(false, static_cast<int64_t>(size >> 20));
}

bool DiskCacheFile::write(const void* bytes, size_t count)
{
    if (m_cacheKey.empty())
        return true;
    if (m_writeFd < 0)
        return false;
    const auto* data = static_cast<const uint8_t*>(bytes);
    size_t written = 0;
    // write() may store fewer bytes than asked. A zero result or any error other than EINTR stops
    // the loop, and only the bytes written are counted.
    while (written < count) {
        const ssize_t n = ::write(m_writeFd, data + written, count - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    m_cachedSize += written;

    const uint64_t cached = m_cachedSize;
    // m_lastMetadataMb starts at -1, so the first write records. Example: cached going from
    // 1,000,000 to 1,100,000 bytes moves from MiB 0 to MiB 1 and rewrites the sidecar.
    const int mb = static_cast<int>(cached >> 20);
    if (written > 0 && (mb != m_lastMetadataMb || cached == m_totalSize)) {
        writeMetadata();
        m_lastMetadataMb = mb;
    }
    return written == count;
}

int64_t DiskCacheFile::read(void* bytes, size_t count)
{
    if (m_cacheKey.empty() || m_readFd < 0)
        return 0;
    ssize_t n;
    do {
        n = ::read(m_readFd, bytes, count);
    } while (n < 0 && errno == EINTR);
    return n;
}

bool DiskCacheFile::seek(uint64_t offset)
{
    // Only stored bytes can be reached: with 1000 bytes cached, offset 999 is accepted and 1000 is
    // refused.
    if (m_cacheKey.empty() || offset >= m_cachedSize)
        return false;
    if (::lseek(m_readFd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        Logger::Log(LogInfo, "Cache: Error seeking in disk buffer to offset %zu: %d.", offset, errno);
        return false;
    }
    return true;
}

void DiskCacheFile::reset()
{
    m_cachedSize = 0;
    m_totalSize = 0;
    m_lastMetadataMb = -1;
    m_partialCopiesDisallowed = m_givenPartialCopiesDisallowed;
    // Truncating a shared file would cut the user's other name, so it is replaced instead. A local
    // file is left untouched.
    if (m_readOnly) {
        if (!isLocalFile() && m_readFd >= 0)
            replaceFile();
        return;
    }
    if (m_readFd >= 0)
        ::lseek(m_readFd, 0, SEEK_SET);
    if (m_writeFd >= 0) {
        ::lseek(m_writeFd, 0, SEEK_SET);
        if (::ftruncate(m_writeFd, 0) != 0)
            Logger::Log(LogError, "Cache: Couldn't truncate '%s': %d", m_path, errno);
    }
}

bool DiskCacheFile::writeMetadata()
{
    if (m_cacheKey.empty())
        return true;
    if (m_metadata && m_metadata->write(m_cachedSize, m_totalSize, m_partialCopiesDisallowed, m_version, m_bitrate))
        return true;
    Logger::Log(LogError, "Cache: Failed to write metadata to disk.");
    return false;
}

bool DiskCacheFile::readMetadata()
{
    uint64_t cached = 0, total = 0, flag = 0, version = 0, bitrate = 0;
    // A record that claims more cached bytes than the part has is damaged, not a short part.
    if (m_metadata && m_metadata->read(cached, total, flag, version, bitrate) && version == kVersion
        && (total == 0 || cached <= total)) {
        m_cachedSize = cached;
        m_totalSize = total;
        m_partialCopiesDisallowed = flag;
        m_version = version;
        m_bitrate = bitrate;
        return true;
    }
    Logger::Log(LogWarning, "Cache: Failed to read metadata from disk or version mismatch.");
    return false;
}

void DiskCacheFile::assimilateMetadata(uint64_t bitrate, const std::string& filePath)
{
    struct stat info { };
    if (::stat(filePath.c_str(), &info) == 0) {
        m_cachedSize = static_cast<uint64_t>(info.st_size);
        m_totalSize = static_cast<uint64_t>(info.st_size);
    }
    Logger::Log(LogDebug, "Cache: Assimilating metadata for file with bitrate %d kbps.", static_cast<int>(bitrate));
    m_bitrate = bitrate;
    m_metadata = DiskCacheFileMetadata::Create(filePath, m_readFd, m_writeFd);
    const uint64_t size = m_cachedSize;
    m_metadata->write(size, size, 0, kVersion, bitrate);
}

// With no valid record the copy is emptied. Otherwise it is dropped when it is a disallowed
// partial copy or a partial copy at another bitrate, and also, unless the part plays immediately,
// when its bitrate is below 80% of the one wanted.
void DiskCacheFile::initializeMetadata(const std::shared_ptr<MediaPart>& part)
{
    if (!readMetadata()) {
        Logger::Log(LogDebug, "Cache: There was an issue reading metadata, resetting file.");
        reset();
        return;
    }
    if (!part)
        return;

    const uint64_t wanted = static_cast<uint64_t>(std::max(part->bitrate, 0));
    const bool complete = isFullyCached();
    // The caller's "disallowed" wins over a copy stored while partial copies were allowed.
    m_partialCopiesDisallowed = m_partialCopiesDisallowed != 0 || m_givenPartialCopiesDisallowed != 0 ? 1 : 0;
    const bool disallowedPartial = m_partialCopiesDisallowed != 0 && !complete;
    bool discard = disallowedPartial;
    bool tooLow = false;
    const bool bitrateDiffers = wanted != m_bitrate;
    if (bitrateDiffers) {
        if (!complete)
            discard = true;
        if (!part->playingImmediately)
            tooLow = m_bitrate < wanted && m_bitrate * 100 / wanted < 80;
    }
    Logger::Log(LogDebug,
        "Cache: Considering cached file (partial: %d, playing immediately: %d) with bitrate %d kbps, looking for "
        "bitrate %d kbps (too low: %d, disallowed partial: %d).",
        static_cast<int>(!complete), static_cast<int>(part->playingImmediately), static_cast<int>(m_bitrate),
        static_cast<int>(wanted), static_cast<int>(tooLow),
        static_cast<int>(disallowedPartial || (bitrateDiffers && !complete)));

    if (discard) {
        Logger::Log(LogInfo,
            "Cache: Sad story, we didn't have all of the file in the cache (%zu / %zu), and we're picky.",
            m_cachedSize.load(), m_totalSize.load());
    } else if (tooLow) {
        Logger::Log(LogInfo, "Cache: We had a bitrate of %zu cached and we're grabbing a bitrate of %zu.", m_bitrate,
            wanted);
    } else {
        return;
    }
    // Only the sizes are zeroed. open() then clamps to 0 and truncates a writable file, or
    // replaces a shared one.
    m_cachedSize = 0;
    m_totalSize = 0;
    m_bitrate = wanted;
    m_partialCopiesDisallowed = m_givenPartialCopiesDisallowed;
}
