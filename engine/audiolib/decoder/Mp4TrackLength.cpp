/*
 * Finds a sound track's exact sample count in an MP4 file. parse reads top-level box headers
 * through readAt until it meets moov, loads that box whole and hands each trak to parseTrack,
 * stopping at the first that is a sound track with a non-zero time scale. parseTrack takes the
 * media time scale and duration from mdhd and the media start from the edit list, and frames later
 * converts duration minus start into frames at the decoder's sample rate.
 */
#include "Mp4TrackLength.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace audiolib {

namespace {

// Largest moov box that parse will load into memory, 64 MiB.
constexpr uint64_t kMaxMoov = 64u << 20;

uint32_t Be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint64_t Be64(const uint8_t* p)
{
    return (uint64_t(Be32(p)) << 32) | Be32(p + 4);
}

// Calls visit(type, content, size) for each box in [data, data + size).
template <typename Visit>
void ForEachBox(const uint8_t* data, size_t size, Visit visit)
{
    size_t pos = 0;
    while (pos + 8 <= size) {
        uint64_t boxSize = Be32(data + pos);
        size_t header = 8;
        // A size of 1 means a 64-bit size follows the type, and 0 means the box runs to the end of
        // the range; a size of 1 with fewer than 16 bytes left stays 1 and fails the header check
        // below.
        if (boxSize == 1 && pos + 16 <= size) {
            boxSize = Be64(data + pos + 8);
            header = 16;
        } else if (boxSize == 0) {
            boxSize = size - pos;
        }
        // The size is the file's word: compare against what is left, which cannot wrap.
        if (boxSize < header || boxSize > size - pos)
            return;
        // visit gets the four type bytes and the body after the header; returning false stops the
        // walk.
        if (!visit(data + pos + 4, data + pos + header, size_t(boxSize - header)))
            return;
        pos += size_t(boxSize);
    }
}

bool Is(const uint8_t* type, const char* name)
{
    return std::memcmp(type, name, 4) == 0;
}

} // namespace

bool Mp4TrackLength::parseTrack(const uint8_t* trak, size_t size)
{
    bool sound = false;
    uint32_t timescale = 0;
    uint64_t duration = 0;
    int64_t mediaStart = 0;
    ForEachBox(trak, size, [&](const uint8_t* type, const uint8_t* body, size_t n) {
        if (Is(type, "edts")) {
            ForEachBox(body, n, [&](const uint8_t* t, const uint8_t* elst, size_t m) {
                if (!Is(t, "elst") || m < 8)
                    return true;
                bool v1 = elst[0] == 1;
                uint32_t count = Be32(elst + 4);
                size_t entry = v1 ? 20 : 12;
                // Version 1 entries are 20 bytes with a 64-bit media time at offset 8, version 0
                // entries 12 bytes with a signed 32-bit one at offset 4; the bound keeps each
                // entry inside the box.
                for (uint32_t i = 0; i < count && 8 + (i + 1) * entry <= m; ++i) {
                    const uint8_t* e = elst + 8 + i * entry;
                    int64_t start = v1 ? int64_t(Be64(e + 8)) : int64_t(int32_t(Be32(e + 4)));
                    if (start >= 0) { // -1 marks an empty edit
                        mediaStart = start;
                        break;
                    }
                }
                return true;
            });
        } else if (Is(type, "mdia")) {
            ForEachBox(body, n, [&](const uint8_t* t, const uint8_t* b, size_t m) {
                // The handler type follows 4 bytes of version and flags and 4 pre-defined bytes.
                if (Is(t, "hdlr") && m >= 12)
                    sound = Is(b + 8, "soun");
                if (Is(t, "mdhd") && m >= 24) {
                    // Version 1 mdhd has 64-bit creation and modification times, which move the
                    // time scale to offset 20 and widen the duration to 64 bits.
                    if (b[0] == 1 && m >= 32) {
                        timescale = Be32(b + 20);
                        duration = Be64(b + 24);
                    } else {
                        timescale = Be32(b + 12);
                        duration = Be32(b + 16);
                    }
                }
                return true;
            });
        }
        return true;
    });
    if (!sound || timescale == 0)
        return false;
    m_timescale = timescale;
    m_duration = duration;
    m_mediaStart = mediaStart;
    m_found = true;
    return true;
}

bool Mp4TrackLength::parse(const ReadAt& readAt, uint64_t fileSize)
{
    uint64_t pos = 0;
    uint8_t header[16];
    // With fileSize 0 (unknown) the walk ends only when readAt falls short, a size check fails or
    // a moov is found.
    while (fileSize == 0 || pos + 8 <= fileSize) {
        if (readAt(pos, header, 8) != 8)
            return false;
        uint64_t size = Be32(header);
        uint64_t headerSize = 8;
        if (size == 1) {
            if (readAt(pos + 8, header + 8, 8) != 8)
                return false;
            size = Be64(header + 8);
            headerSize = 16;
        }
        if (size < headerSize)
            return false;
        if (fileSize != 0 && size > fileSize - pos)
            return false;
        if (size > UINT64_MAX - pos)
            return false;
        if (Is(header + 4, "moov")) {
            if (size > kMaxMoov)
                return false;
            std::vector<uint8_t> moov(size_t(size - headerSize));
            if (readAt(pos + headerSize, moov.data(), moov.size()) != moov.size())
                return false;
            ForEachBox(moov.data(), moov.size(), [&](const uint8_t* type, const uint8_t* body, size_t n) {
                // Returning false once a trak parses as a sound track stops the walk, so the first
                // such track wins.
                return !(Is(type, "trak") && parseTrack(body, n));
            });
            return m_found;
        }
        pos += size;
    }
    return false;
}

int64_t Mp4TrackLength::frames(int sampleRate) const
{
    if (!m_found || m_duration <= uint64_t(m_mediaStart))
        return -1;
    if (sampleRate <= 0)
        return -1;
    uint64_t units = m_duration - uint64_t(m_mediaStart);
    if (units > uint64_t(INT64_MAX))
        return -1;
    if (m_timescale == uint32_t(sampleRate))
        return int64_t(units);
    // The 128-bit product cannot overflow, and adding half the time scale rounds to nearest. For
    // example, time scale 48000, duration 481024, start 1024 and rate 44100 give 480000 units and
    // 441000 frames.
    unsigned __int128 scaled = ((unsigned __int128)units * uint64_t(sampleRate) + m_timescale / 2) / m_timescale;
    if (scaled > uint64_t(INT64_MAX))
        return -1;
    return int64_t(scaled);
}

} // namespace audiolib
