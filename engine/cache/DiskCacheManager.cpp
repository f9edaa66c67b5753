/*
 * Runs the shared media cache directory. Readers lock their key while a file is open, and a
 * deleting walk skips locked keys and deletes under the same mutex, so it cannot remove a file in
 * use. asyncCleanup decides whether a cleanup is due and queues at most one waiting task on the
 * thread pool; requests that arrive meanwhile merge into the smallest maximum. cleanup keeps
 * files, newest access first, while they fit. Offline copies are found in the configured
 * directories, hard-linked or copied into the cache path, and their bitrate is read from a JSON
 * file beside them.
 */
#include "cache/DiskCacheManager.h"

#include "model/NetworkType.h"
#include "model/Settings.h"
#include "util/JsonDocument.h"
#include "util/Logger.h"
#include "util/Singleton.h"
#include "util/ThreadPool.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

constexpr int64_t kMiB = 1048576;
constexpr int64_t kFreeReserveMb = 200;
// Unforced cleanups run at most once per 3601 seconds, unless free space falls to 1023 MB or less.
constexpr time_t kCleanupInterval = 3601;
constexpr int64_t kLowFreeSpaceMb = 1023;

struct CacheEntry {
    std::string name;
    std::string path;
    uint64_t size;
    struct timespec accessed;
};

// Any name containing ".dat" is treated as a sidecar. The walk neither counts nor deletes it on
// its own; removeUnlessLocked removes it along with its cache file.
bool IsSidecar(const std::string& name)
{
    return name.find(".dat") != std::string::npos;
}

bool Exists(const std::string& path)
{
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0;
}

bool IsDirectory(const std::string& path)
{
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Returns an empty list when the directory cannot be opened, and skips "." and "..".
std::vector<std::string> ListDirectory(const std::string& path)
{
    std::vector<std::string> names;
    DIR* directory = ::opendir(path.c_str());
    if (!directory)
        return names;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(directory);
    return names;
}

} // namespace

std::shared_ptr<DiskCacheManager> DiskCacheManager::GetShared()
{
    return ProcessSingleton(&CreateSingletonStatic);
}

std::shared_ptr<DiskCacheManager> DiskCacheManager::CreateSingletonStatic()
{
    return std::shared_ptr<DiskCacheManager>(new DiskCacheManager());
}

// The clock starts 3000 s back, so the first unforced cleanup is due about 601 s after creation.
DiskCacheManager::DiskCacheManager()
    : m_lastCleanup(time(nullptr) - 3000)
{
}

void DiskCacheManager::setSettings(const std::shared_ptr<Settings>& settings)
{
    std::atomic_store(&m_settings, settings);
}

std::shared_ptr<Settings> DiskCacheManager::settings() const
{
    return std::atomic_load(&m_settings);
}

void DiskCacheManager::lock(const std::string& key)
{
    std::lock_guard<RankedMutex> guard(m_mutex);
    // Locks are counted per key, so a key read by two readers stays protected until both unlock.
    const int count = ++m_locks[key];
    Logger::Log(LogDebug, "Cache: Locking %s (count=%d), now in use %d.", key, count, static_cast<int>(m_locks.size()));
}

void DiskCacheManager::unlock(const std::string& key)
{
    std::lock_guard<RankedMutex> guard(m_mutex);
    auto it = m_locks.find(key);
    const int count = it == m_locks.end() ? 0 : it->second;
    Logger::Log(LogDebug, "Cache: Unlocking %s (count=%d), now in use %d.", key, count,
        static_cast<int>(m_locks.size()));
    // Unlocking an unknown key does nothing. The entry is erased at 0, so isLocked tests only
    // whether the key is present.
    if (it != m_locks.end() && --it->second <= 0)
        m_locks.erase(it);
}

bool DiskCacheManager::isLocked(const std::string& key)
{
    std::lock_guard<RankedMutex> guard(m_mutex);
    return m_locks.count(key) != 0;
}

std::string DiskCacheManager::getCachePath()
{
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        static std::once_flag reported;
        std::call_once(reported, [] { Logger::Log(LogError, "Cache: HOME is not set, so there is no disk cache."); });
        return {};
    }
    std::string path = home;
    // Each level is made in turn and EEXIST is ignored; only a failure at the last level is
    // logged. The closing directory check turns any failure into an empty path.
    for (const char* level : {"/Library", "/Caches", "/Media"}) {
        path += level;
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST && std::string(level) == "/Media")
            Logger::Log(LogError, "Cache: Error creating directory: %d.", errno);
    }
    return IsDirectory(path) ? path : std::string();
}

uint64_t DiskCacheManager::getCacheSize()
{
    // A walk that does not delete ignores the maximum, so the result is the whole cache in KiB.
    return cleanup(m_maxSizeMb, false);
}

int64_t DiskCacheManager::getCacheFreeSize()
{
    const std::string path = getCachePath();
    struct statvfs info { };
    if (path.empty() || ::statvfs(path.c_str(), &info) != 0)
        return 0;
    // Example: 10,000 free blocks of 4096 bytes is 39 MiB after integer division; less 200 gives
    // -161, which is returned as 0.
    const int64_t freeMb =
        static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize) / kMiB - kFreeReserveMb;
    return std::max<int64_t>(freeMb, 0);
}

void DiskCacheManager::setCacheMaxSize(int mb)
{
    m_maxSizeMb = mb;
    // The script sets the size once at start; only later changes clean up at once.
    if (!m_firstSize.exchange(false))
        asyncCleanup(true, 0);
}

uint64_t DiskCacheManager::cleanup(int64_t maximumMb, bool doDelete)
{
    // Deleting walks run one at a time; a size query may run beside them.
    std::unique_lock<RankedMutex> serial(m_cleanupMutex, std::defer_lock);
    if (doDelete)
        serial.lock();

    const std::string directory = getCachePath();
    if (directory.empty() || !IsDirectory(directory))
        return 0;

    std::vector<CacheEntry> entries;
    for (const auto& name : ListDirectory(directory)) {
        const std::string path = directory + "/" + name;
        struct stat info { };
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        entries.push_back({name, path, static_cast<uint64_t>(info.st_size), info.st_atim});
    }
    // Newest access first, so the files kept are the most recently used and deletions fall on the
    // oldest.
    std::sort(entries.begin(), entries.end(), [](const CacheEntry& a, const CacheEntry& b) {
        if (a.accessed.tv_sec != b.accessed.tv_sec)
            return a.accessed.tv_sec > b.accessed.tv_sec;
        return a.accessed.tv_nsec > b.accessed.tv_nsec;
    });

    // Example: 512 gives 536,870,912 bytes. A negative maximum counts as 0, which deletes every
    // unlocked file.
    const uint64_t limit = static_cast<uint64_t>(std::max<int64_t>(maximumMb, 0)) * kMiB;
    uint64_t total = 0;
    int deleted = 0;
    for (const auto& entry : entries) {
        if (IsSidecar(entry.name))
            continue;
        // A file is deleted if adding it would reach the limit, so the kept total stays below it;
        // a smaller file later in the walk can still fit. A file that could not be deleted still
        // counts.
        if (doDelete && total + entry.size >= limit && !isLocked(entry.name)) {
            Logger::Log(LogDebug, "Cache: Deleting %s", entry.path);
            if (removeUnlessLocked(entry.name, entry.path)) {
                ++deleted;
                continue;
            }
            Logger::Log(LogDebug, "Cache: Keeping %s, it came into use.", entry.path);
        }
        total += entry.size;
    }
    if (doDelete) {
        Logger::Log(LogInfo,
            "Cache: Max size was %zu MB, deleted %zu files in cache, %.1f MB remain (real cleanup #%d).",
            static_cast<uint64_t>(std::max<int64_t>(maximumMb, 0)), static_cast<uint64_t>(deleted),
            static_cast<double>(total) / kMiB, m_cleanupCount.load());
        if (deleted > 0)
            ++m_cleanupCount;
    }
    // Bytes to KiB, rounded down. Sidecars are not included.
    return total / 1024;
}

bool DiskCacheManager::removeUnlessLocked(const std::string& key, const std::string& path)
{
    // Under the lock map's mutex: a reader that locks the key now either came first (the file
    // stays) or opens a new file after it is gone.
    std::lock_guard<RankedMutex> guard(m_mutex);
    if (m_locks.count(key) != 0)
        return false;
    ::unlink(path.c_str());
    ::unlink((path + ".dat").c_str());
    return true;
}

void DiskCacheManager::resetCache()
{
    // A maximum of 0 removes every unlocked cache file and its sidecar, on the calling thread.
    cleanup(0, true);
}

void DiskCacheManager::asyncCleanup(bool force, int64_t neededMb)
{
    // The room asked for comes from a server's word: it never exceeds what the cache may hold,
    // so a lying length frees at most that much.
    const int64_t maximumMb = m_maxSizeMb;
    const int64_t needed = std::clamp<int64_t>(neededMb, 0, std::max<int64_t>(maximumMb, 0));
    const int64_t freeMb = getCacheFreeSize() - needed;
    const time_t now = time(nullptr);
    // An unforced request is dropped when the last cleanup is under an hour old and free space,
    // after the room asked for, stays above 1023 MB.
    if (!force && now - m_lastCleanup < kCleanupInterval && freeMb > kLowFreeSpaceMb)
        return;
    const int64_t cacheMb = static_cast<int64_t>(getCacheSize() / 1024);
    // The target is the smaller of the configured maximum and what the disk can hold. Example: max
    // 512, cache 400, free 50 gives 450, so about 50 MB goes.
    const int64_t maximum = std::max<int64_t>(std::min<int64_t>(maximumMb, freeMb + cacheMb), 0);
    Logger::Log(LogDebug, "Cache: Cleaning up, free disk space (%d MB), cache size (%d MB), max cache size (%d MB).",
        freeMb, cacheMb, maximum);
    // Set before the task runs, so the next hour's unforced requests are skipped even while this
    // one waits.
    m_lastCleanup = now;
    queueCleanup(maximum);
}

void DiskCacheManager::queueCleanup(int64_t maximumMb)
{
    // Requests that arrive while one waits join it with the smaller maximum, which is what
    // running both in turn would have left.
    {
        std::lock_guard<RankedMutex> guard(m_pendingMutex);
        if (m_pendingMaximumMb < 0 || maximumMb < m_pendingMaximumMb)
            m_pendingMaximumMb = maximumMb;
        // Only one task waits at a time; it reads the merged maximum when it starts.
        if (m_cleanupQueued)
            return;
        m_cleanupQueued = true;
    }
    auto self = GetShared();
    ThreadPool::GetShared()->submit([self] { self->runQueuedCleanup(); });
}

void DiskCacheManager::runQueuedCleanup()
{
    int64_t maximumMb;
    {
        std::lock_guard<RankedMutex> guard(m_pendingMutex);
        // The pending state is taken and cleared before the walk, so a request arriving during the
        // walk queues a new task instead of being lost.
        maximumMb = m_pendingMaximumMb;
        m_pendingMaximumMb = -1;
        m_cleanupQueued = false;
    }
    cleanup(maximumMb, true);
    ++m_cleanupRuns;
}

bool DiskCacheManager::copyFile(const std::string& source, const std::string& destination)
{
    // A hard link costs no space and makes the cache file another name of the offline file, which
    // DiskCacheFile then treats as read-only. If linking fails, the bytes are copied in 64 KiB
    // blocks.
    if (::link(source.c_str(), destination.c_str()) == 0)
        return true;

    std::ifstream in(source, std::ios::binary);
    const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = in.good() && fd >= 0;
    std::vector<char> buffer(65536);
    while (ok && in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize n = in.gcount();
        for (std::streamsize written = 0; ok && written < n;) {
            const ssize_t w = ::write(fd, buffer.data() + written, static_cast<size_t>(n - written));
            if (w < 0 && errno == EINTR)
                continue;
            // A write of zero bytes counts as failure, which ends both loops.
            ok = w > 0;
            written += std::max<ssize_t>(w, 0);
        }
    }
    ok = ok && !in.bad();
    if (fd >= 0 && ::close(fd) != 0)
        ok = false;
    // A failed copy is removed so that no partial file stays at the cache path.
    if (!ok)
        ::unlink(destination.c_str());
    return ok;
}

// Any parseable JSON succeeds, with bitrate 0 unless an integer "bitrate" member is present. An
// unreadable or unparseable file returns false and leaves bitrate unchanged.
bool DiskCacheManager::loadMediaInfo(const std::string& path, int& bitrate)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::stringstream text;
    text << in.rdbuf();
    const auto json = JsonDocument::Parse(text.str());
    if (!json)
        return false;
    const auto& document = json->document();
    bitrate = 0;
    if (document.IsObject()) {
        const auto member = document.FindMember("bitrate");
        // A bitrate that is not an integer counts as missing.
        if (member != document.MemberEnd() && member->value.IsInt())
            bitrate = member->value.GetInt();
    }
    return true;
}

bool DiskCacheManager::assimilateOfflineMediaFile(const std::string& key, const std::string& cachePath, int& bitrate)
{
    const auto currentSettings = settings();
    if (!currentSettings)
        return false;
    const int mode = currentSettings->preferDownloadedMedia;
    // Mode 0 never uses downloaded copies, mode 1 uses them only on a cellular network, and any
    // other value always does.
    if (mode == 0 || (mode == 1 && currentSettings->networkType != NetworkTypeCellular))
        return false;
    if (key.empty() || cachePath.empty() || Exists(cachePath))
        return false;

    std::vector<std::string> directories;
    {
        std::lock_guard<RankedMutex> guard(m_mutex);
        // The list is copied under the mutex and walked without it, so file-system work does not
        // hold up the lock map.
        directories = m_offlineDirectories;
    }
    // The first folder that holds both the key's file and its "-media.json", and whose info loads
    // and copy succeeds, wins.
    for (const auto& offline : directories) {
        for (const auto& name : ListDirectory(offline)) {
            const std::string folder = offline + "/" + name;
            const std::string file = folder + "/" + key;
            const std::string info = file + "-media.json";
            if (!IsDirectory(folder) || !Exists(file) || !Exists(info))
                continue;
            if (loadMediaInfo(info, bitrate) && copyFile(file, cachePath)) {
                Logger::Log(LogDebug, "Cache: Found offline media file to use with bitrate %d kbps.", bitrate);
                return true;
            }
        }
    }
    return false;
}

void DiskCacheManager::setOfflineMediaPaths(const std::vector<std::string>& paths)
{
    std::lock_guard<RankedMutex> guard(m_mutex);
    m_offlineDirectories = paths;
}
