#pragma once

#include <cstddef>
#include <cstdint>

namespace audiolib {

// Exact length of an MP3 file from its Xing/Info frame and encoder delay/padding tag.
class Mp3GaplessInfo {
public:
    // head: the first bytes of the file (ID3v2 tag included). Answers false when the
    // file does not start with such a frame.
    bool parse(const uint8_t* head, size_t size);
    int64_t lengthFrames() const { return m_length; }

private:
    int64_t m_length = -1;
};

} // namespace audiolib
