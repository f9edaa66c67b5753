#pragma once
// A small file system mounted on a directory for the life of the object: a tmpfs, or, where
// tmpfs cannot be mounted, an ext2 image on a loop device. Tests use it to run out of disk
// space or to have a folder that even root cannot write. Mounting needs root; without it
// mounted() is false and why() says what failed, so the test can skip.

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

class SmallFilesystem {
public:
    SmallFilesystem(const std::string& directory, uint64_t bytes)
        : m_directory(directory)
    {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=700";
        if (::mount("tmpfs", directory.c_str(), "tmpfs", 0, options.c_str()) == 0) {
            m_tmpfs = true;
            m_mounted = true;
            return;
        }
        m_why = std::string("tmpfs: ") + std::strerror(errno);
        char pattern[] = "/tmp/tolvar-small-fs-XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd < 0)
            return;
        m_image = pattern;
        const bool sized = ftruncate(fd, static_cast<off_t>(bytes)) == 0;
        ::close(fd);
        const std::string make = "mkfs.ext2 -q -F -m 0 " + m_image + " >/dev/null 2>&1";
        const std::string mountLoop = "mount -o loop " + m_image + " " + directory + " >/dev/null 2>&1";
        if (sized && std::system(make.c_str()) == 0 && std::system(mountLoop.c_str()) == 0) {
            m_mounted = true;
            ::chmod(directory.c_str(), 0700);
            return;
        }
        m_why += "; loop device: mkfs.ext2 or mount -o loop failed";
    }

    ~SmallFilesystem()
    {
        if (m_mounted)
            ::umount2(m_directory.c_str(), MNT_DETACH);
        if (!m_image.empty())
            ::unlink(m_image.c_str());
    }

    SmallFilesystem(const SmallFilesystem&) = delete;
    SmallFilesystem& operator=(const SmallFilesystem&) = delete;

    bool mounted() const { return m_mounted; }
    bool isTmpfs() const { return m_tmpfs; }
    std::string why() const { return "cannot mount a small file system (" + m_why + "); this needs root"; }

    bool makeReadOnly()
    {
        return m_mounted && ::mount(nullptr, m_directory.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

    // tmpfs only: a new size limit.
    bool resize(uint64_t bytes)
    {
        const std::string options = "size=" + std::to_string(bytes);
        return m_tmpfs && ::mount(nullptr, m_directory.c_str(), nullptr, MS_REMOUNT, options.c_str()) == 0;
    }

private:
    std::string m_directory;
    std::string m_image;
    std::string m_why;
    bool m_mounted = false;
    bool m_tmpfs = false;
};
