/*
 * Finds the exact sample count of an MP3 by skipping any ID3v2 tag, checking that the first frame
 * is MPEG layer III, finding the Xing or Info tag after the side information, and taking the
 * encoder delay and padding from frames times samples per frame.
 */
#include "Mp3GaplessInfo.h"

#include <cstring>

namespace audiolib {

namespace {
uint32_t BigEndian32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
} // namespace

bool Mp3GaplessInfo::parse(const uint8_t* head, size_t size)
{
    size_t pos = 0;
    if (size >= 10 && std::memcmp(head, "ID3", 3) == 0) {
        // ID3v2 sizes are syncsafe, seven bits per byte; a set footer flag in byte 5 adds another
        // 10 bytes.
        size_t tagSize = (size_t(head[6] & 0x7f) << 21) | (size_t(head[7] & 0x7f) << 14) | (size_t(head[8] & 0x7f) << 7)
            | size_t(head[9] & 0x7f);
        pos = 10 + tagSize + ((head[5] & 0x10) ? 10 : 0);
    }
    if (pos + 4 > size)
        return false;
    const uint8_t* frame = head + pos;
    if (frame[0] != 0xff || (frame[1] & 0xe0) != 0xe0)
        return false;
    int version = (frame[1] >> 3) & 3; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    int layer = (frame[1] >> 1) & 3; // 1: layer III
    // Version 1 is reserved, and only layer III frames are looked at for the tag.
    if (version == 1 || layer != 1)
        return false;
    bool mono = ((frame[3] >> 6) & 3) == 3;
    size_t sideInfo = version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    size_t tag = pos + 4 + sideInfo;
    if (tag + 120 > size)
        return false;
    if (std::memcmp(head + tag, "Xing", 4) != 0 && std::memcmp(head + tag, "Info", 4) != 0)
        return false;
    uint32_t flags = BigEndian32(head + tag + 4);
    if (!(flags & 1))
        return false;
    size_t p = tag + 8;
    uint32_t frames = BigEndian32(head + p);
    p += 4;
    if (flags & 2)
        p += 4;
    if (flags & 4)
        p += 100;
    if (flags & 8)
        p += 4;
    int64_t samplesPerFrame = version == 3 ? 1152 : 576;
    int64_t delay = 0, padding = 0;
    // The encoder tag follows: 9 bytes of version text, then the delay/padding at byte 21.
    if (p + 24 <= size
        && (std::memcmp(head + p, "LAME", 4) == 0 || std::memcmp(head + p, "Lavc", 4) == 0
            || std::memcmp(head + p, "Lavf", 4) == 0)) {
        const uint8_t* d = head + p + 21;
        // Delay and padding are two 12-bit values packed into three bytes: 0x24 0x02 0x40 gives a
        // delay of 576 and a padding of 576.
        delay = (int64_t(d[0]) << 4) | (d[1] >> 4);
        padding = (int64_t(d[1] & 0x0f) << 8) | d[2];
    }
    // For example, 1000 MPEG-1 frames with delay 576 and padding 1000 give 1152000 - 1576 =
    // 1150424; a result that is not positive counts as failure.
    m_length = int64_t(frames) * samplesPerFrame - delay - padding;
    return m_length > 0;
}

} // namespace audiolib
