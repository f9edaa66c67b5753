#pragma once

#include <cstdint>
#include <functional>

namespace audiolib {

// Exact sample count of the first sound track of an MP4 file: the media duration
// minus the start skipped by the edit list. FFmpeg only gives the edit list's
// duration, which is in the movie's (often millisecond) time scale.
class Mp4TrackLength {
public:
    using ReadAt = std::function<size_t(uint64_t offset, uint8_t* buffer, size_t size)>;

    bool parse(const ReadAt& readAt, uint64_t fileSize);
    int64_t frames(int sampleRate) const; // -1 when not known

private:
    bool parseTrack(const uint8_t* trak, size_t size);

    uint32_t m_timescale = 0;
    uint64_t m_duration = 0;
    int64_t m_mediaStart = 0;
    bool m_found = false;
};

} // namespace audiolib
