#pragma once

#include <cstdio>
#include <string>

// File-system calls that report success as a boolean instead of failing loudly.
class FileUtils {
public:
    // fopen with close-on-exec, so that child processes never inherit the descriptor.
    static FILE* SafeOpen(const std::string& path, const std::string& mode);
    static bool MoveFile(const std::string& from, const std::string& to);
    static bool DeleteFile(const std::string& path);
    // True when the directory exists afterwards (also when it already did).
    static bool CreateDirectories(const std::string& path);
};
