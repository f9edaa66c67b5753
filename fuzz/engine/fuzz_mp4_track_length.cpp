// A whole MP4 file from a media server, through the audio library's track-length walker, read
// the way the decoder reads it: at offsets, in pieces, never past the end.
#include "Mp4TrackLength.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto readAt = [data, size](uint64_t offset, uint8_t* buffer, size_t length) -> size_t {
        if (offset >= size || length == 0)
            return 0;
        const size_t n = length < size - offset ? length : size - offset;
        std::memcpy(buffer, data + offset, n);
        return n;
    };
    audiolib::Mp4TrackLength length;
    if (length.parse(readAt, size)) {
        for (int rate : {8000, 44100, 192000, 2822400})
            length.frames(rate);
    }
    return 0;
}
