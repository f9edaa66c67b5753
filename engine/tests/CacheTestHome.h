/*
 * Gives cache tests one temporary home directory per process and POSIX helpers to inspect and
 * forge files in it. Path() makes the directory and points HOME at it on first use, and
 * CacheDirectory and Empty both go through it, so HOME is set before anything cache-related is
 * asked for. The other helpers list directory entries, read size, existence and permission bits,
 * read and write the 40-byte sidecar layout, and make sparse files whose times are set into the
 * past.
 */
#pragma once
// A private HOME for cache tests, so the disk cache lands in a fresh temporary directory.

#include "cache/DiskCacheManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

class CacheTestHome {
public:
    static const std::string& Path()
    {
        // A function-local static, so the directory is made and HOME is set once per process, on
        // the first call, and every later call returns the same path.
        static const std::string home = [] {
            // mkdtemp rewrites the six X characters in place, which is why the pattern is a
            // writable array and not a string literal.
            char pattern[] = "/tmp/tolvar-cache-test-XXXXXX";
            std::string made = mkdtemp(pattern);
            setenv("HOME", made.c_str(), 1);
            return made;
        }();
        return home;
    }

    static std::string CacheDirectory() { return Path() + "/Library/Caches/Media"; }

    // Removes every entry of the cache directory.
    static void Empty()
    {
        // Called only for its side effect, so the test home exists and HOME is set before the
        // shared manager's cache path is read.
        Path();
        const std::string directory = DiskCacheManager::GetShared()->getCachePath();
        // Only the entries go; the directory itself stays, and a subdirectory would be left
        // because unlink does not remove directories.
        for (const auto& name : Entries(directory))
            unlink((directory + "/" + name).c_str());
    }

    static std::vector<std::string> Entries(const std::string& directory)
    {
        std::vector<std::string> names;
        // A directory that cannot be opened yields an empty list, not an error.
        if (DIR* dir = opendir(directory.c_str())) {
            while (const dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..")
                    names.push_back(name);
            }
            closedir(dir);
        }
        return names;
    }

    static uint64_t FileSize(const std::string& path)
    {
        struct stat info { };
        // A missing path reads as size 0, the same as an empty file; Exists tells the two apart.
        return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
    }

    static bool Exists(const std::string& path)
    {
        struct stat info { };
        return stat(path.c_str(), &info) == 0;
    }

    static unsigned Mode(const std::string& path)
    {
        struct stat info { };
        // Keeps only the permission bits; a missing path gives 0.
        return stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
    }

    // The five values of a sidecar: version, cached, total, flag, bitrate (empty if short).
    static std::vector<uint64_t> ReadSidecar(const std::string& path)
    {
        // Five uint64_t values take exactly 40 bytes, read raw in host byte order from offset 0; a
        // failed open or any shorter read clears the vector.
        std::vector<uint64_t> values(5);
        const int fd = open(path.c_str(), O_RDONLY);
        const ssize_t n = fd >= 0 ? pread(fd, values.data(), 40, 0) : -1;
        if (fd >= 0)
            close(fd);
        if (n != 40)
            values.clear();
        return values;
    }

    // bytes defaults to all 40; passing fewer writes a short sidecar, which ReadSidecar then
    // reports as empty.
    static void WriteSidecar(const std::string& path, const std::vector<uint64_t>& values, size_t bytes = 40)
    {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            return;
        if (pwrite(fd, values.data(), bytes, 0) < 0)
            bytes = 0;
        close(fd);
    }

    // A sparse file of the given size whose last access lies `age` seconds in the past.
    static void MakeFile(const std::string& path, uint64_t size, time_t age)
    {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            return;
        if (ftruncate(fd, static_cast<off_t>(size)) != 0)
            size = 0;
        close(fd);
        struct timespec times[2];
        // Access and modification time are both set to now minus age, so age 3600 puts them an
        // hour back; flags 0 follows symlinks.
        times[0].tv_sec = time(nullptr) - age;
        times[0].tv_nsec = 0;
        times[1] = times[0];
        utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
};
