#pragma once

#include <audiolib/audiolib.h>

// Zeros at the mixer's format, kept paused in the mixer and unpaused when the device must be fed
// with silence.
class SilentStream {
public:
    explicit SilentStream(HSTREAM mixer);
    ~SilentStream();
    SilentStream(const SilentStream&) = delete;
    SilentStream& operator=(const SilentStream&) = delete;

    HSTREAM stream() const { return m_stream; }

private:
    static DWORD StreamProc(HSTREAM handle, void* buffer, DWORD length, void* user);

    HSTREAM m_stream = 0;
};
