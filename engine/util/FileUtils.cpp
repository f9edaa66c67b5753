/*
 * Thin file-system wrappers that answer success as a boolean rather than reporting errors.
 */
#include "util/FileUtils.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

FILE* FileUtils::SafeOpen(const std::string& path, const std::string& mode)
{
    // The added "e" is the glibc mode flag for close-on-exec.
    return std::fopen(path.c_str(), (mode + "e").c_str());
}

bool FileUtils::MoveFile(const std::string& from, const std::string& to)
{
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool FileUtils::DeleteFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0;
}

bool FileUtils::CreateDirectories(const std::string& path)
{
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error)
        return false;
    // create_directories reports no creation for a directory that already exists, so existence is
    // checked afterwards.
    return std::filesystem::is_directory(path, error) && !error;
}
