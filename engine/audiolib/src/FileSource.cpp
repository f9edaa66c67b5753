/*
 * Wraps either a stdio file or the caller's BASS_FILEPROCS callbacks behind one locked read, seek,
 * tell and size interface, counting the read position itself.
 */
#include "FileSource.h"

namespace audiolib {

FileSource* FileSource::OpenPath(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return nullptr;
    auto* source = new FileSource();
    source->m_path = path;
    source->m_file = f;
    return source;
}

FileSource* FileSource::OpenUser(const BASS_FILEPROCS& procs, void* user, DWORD flags)
{
    auto* source = new FileSource();
    source->m_procs = procs;
    source->m_user = user;
    source->m_isUser = true;
    source->m_flags = flags;
    return source;
}

FileSource::~FileSource()
{
    if (m_file)
        std::fclose(m_file);
    if (m_isUser && m_procs.close)
        m_procs.close(m_user);
}

DWORD FileSource::read(void* buffer, DWORD length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    DWORD n = 0;
    if (m_file) {
        n = DWORD(std::fread(buffer, 1, length, m_file));
    } else if (m_isUser && m_procs.read) {
        n = m_procs.read(buffer, length, m_user);
        // A read result of 0xFFFFFFFF counts as zero bytes, so it never adds to m_position.
        if (n == 0xFFFFFFFF)
            n = 0;
    }
    // The position is counted from bytes read rather than asked of the file, so it also works for
    // user callbacks, which have no tell.
    m_position += n;
    return n;
}

bool FileSource::seek(QWORD offset)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    bool ok = false;
    if (m_file)
        ok = fseeko(m_file, off_t(offset), SEEK_SET) == 0;
    else if (m_isUser && m_procs.seek)
        ok = m_procs.seek(offset, m_user) != 0;
    // A failed seek leaves the counted position unchanged.
    if (ok)
        m_position = offset;
    return ok;
}

QWORD FileSource::tell()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_position;
}

QWORD FileSource::size()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file) {
        // Measures the length by seeking to the end and back, restoring the read position; a
        // negative ftello result gives 0.
        off_t here = ftello(m_file);
        fseeko(m_file, 0, SEEK_END);
        off_t end = ftello(m_file);
        fseeko(m_file, here, SEEK_SET);
        return end > 0 ? QWORD(end) : 0;
    }
    return m_isUser && m_procs.length ? m_procs.length(m_user) : 0;
}

} // namespace audiolib
