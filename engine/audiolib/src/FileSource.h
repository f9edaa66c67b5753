#pragma once

#include "audiolib/audiolib.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace audiolib {

// The file behind a BASSFILE: a path on disk or the user's four callbacks.
class FileSource {
public:
    static FileSource* OpenPath(const std::string& path); // nullptr when it cannot be opened
    static FileSource* OpenUser(const BASS_FILEPROCS& procs, void* user, DWORD flags);
    ~FileSource(); // closes the file (the user's close callback included)

    DWORD read(void* buffer, DWORD length);
    bool seek(QWORD offset);
    QWORD tell();
    QWORD size();
    const char* name() const { return m_path.empty() ? nullptr : m_path.c_str(); }
    DWORD flags() const { return m_flags; }

private:
    FileSource() = default;

    std::mutex m_mutex;
    std::string m_path;
    FILE* m_file = nullptr;
    BASS_FILEPROCS m_procs {};
    void* m_user = nullptr;
    bool m_isUser = false;
    QWORD m_position = 0;
    DWORD m_flags = 0;
};

} // namespace audiolib
