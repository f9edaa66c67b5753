// MP4 track length: the box walk over hostile sizes, and crafted files through the decoder.
#include "Mp4TrackLength.h"
#include "TestMedia.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace audiolib_test;

namespace {

using Bytes = std::vector<uint8_t>;

void Put32(Bytes& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}
void Put64(Bytes& out, uint64_t v)
{
    Put32(out, uint32_t(v >> 32));
    Put32(out, uint32_t(v));
}

Bytes Box(const char* type, const Bytes& payload)
{
    Bytes out;
    Put32(out, uint32_t(8 + payload.size()));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// A box whose 64-bit size field says `size`, whatever its payload.
Bytes WideBox(const char* type, uint64_t size, const Bytes& payload)
{
    Bytes out;
    Put32(out, 1);
    out.insert(out.end(), type, type + 4);
    Put64(out, size);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes Ftyp()
{
    return Box("ftyp", Bytes {'M', '4', 'A', ' ', 0, 0, 0, 0, 'M', '4', 'A', ' ', 'm', 'p', '4', '2'});
}

// A sound track with a version 0 media header.
Bytes SoundTrak(uint32_t timescale, uint32_t duration)
{
    Bytes hdlr(20, 0);
    std::memcpy(hdlr.data() + 8, "soun", 4);
    Bytes mdhd(24, 0);
    mdhd[12] = uint8_t(timescale >> 24), mdhd[13] = uint8_t(timescale >> 16), mdhd[14] = uint8_t(timescale >> 8),
    mdhd[15] = uint8_t(timescale);
    mdhd[16] = uint8_t(duration >> 24), mdhd[17] = uint8_t(duration >> 16), mdhd[18] = uint8_t(duration >> 8),
    mdhd[19] = uint8_t(duration);
    return Box("trak", Box("mdia", Join({Box("hdlr", hdlr), Box("mdhd", mdhd)})));
}

// The same with a version 1 media header and a 64-bit duration.
Bytes SoundTrak64(uint32_t timescale, uint64_t duration)
{
    Bytes hdlr(20, 0);
    std::memcpy(hdlr.data() + 8, "soun", 4);
    Bytes mdhd {1, 0, 0, 0};
    Put64(mdhd, 0);
    Put64(mdhd, 0);
    Put32(mdhd, timescale);
    Put64(mdhd, duration);
    Put32(mdhd, 0);
    return Box("trak", Box("mdia", Join({Box("hdlr", hdlr), Box("mdhd", mdhd)})));
}

struct Outcome {
    bool parsed;
    int64_t frames;
    int reads;
};

// Parses bytes as a file of known (or, with knownSize false, unknown) size. The walk is cut
// after 1000 reads, so that a walk that would never end shows as a failure.
Outcome Walk(const Bytes& file, bool knownSize)
{
    int reads = 0;
    auto readAt = [&](uint64_t offset, uint8_t* buffer, size_t size) -> size_t {
        if (++reads > 1000 || offset >= file.size())
            return 0;
        size_t n = std::min<uint64_t>(size, file.size() - offset);
        std::memcpy(buffer, file.data() + offset, n);
        return n;
    };
    audiolib::Mp4TrackLength length;
    bool parsed = length.parse(readAt, knownSize ? file.size() : 0);
    return {parsed, length.frames(44100), reads};
}

constexpr uint64_t kMax = UINT64_MAX;

} // namespace

TEST(Mp4TrackLength, HostileBoxSizesEndTheWalkCleanly)
{
    struct Case {
        const char* name;
        Bytes file;
        bool parsed;
        int64_t frames;
    };
    const Case cases[] = {
        {"plain track", Join({Ftyp(), Box("moov", SoundTrak(44100, 132300))}), true, 132300},
        {"track in another time scale", Join({Ftyp(), Box("moov", SoundTrak(1000, 3000))}), true, 132300},
        // pos + size wraps to 0: the walk would start over for ever.
        {"top-level size wrapping to the start", Join({Ftyp(), WideBox("free", kMax - 23, {})}), false, -1},
        {"top-level size wrapping past the start", Join({Ftyp(), WideBox("free", kMax - 7, {})}), false, -1},
        {"top-level size beyond the file", Join({Ftyp(), WideBox("free", 1u << 20, {})}), false, -1},
        // Inside moov, pos + size wraps below the end: the trak would be read far past the buffer.
        {"trak size wrapping inside moov",
            Join(
                {Ftyp(), Box("moov", Join({WideBox("trak", kMax - 7, SoundTrak(44100, 100)), SoundTrak(44100, 100)}))}),
            false, -1},
        {"mdia size wrapping inside trak",
            Join({Ftyp(), Box("moov", Box("trak", WideBox("mdia", kMax - 15, Bytes(64, 0))))}), false, -1},
        {"duration too long for any count", Join({Ftyp(), Box("moov", SoundTrak64(1, kMax))}), true, -1},
    };
    for (const auto& c : cases) {
        for (bool knownSize : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (knownSize ? " (size known)" : " (size unknown)"));
            Outcome outcome = Walk(c.file, knownSize);
            EXPECT_LT(outcome.reads, 100);
            EXPECT_EQ(outcome.parsed, c.parsed);
            EXPECT_EQ(outcome.frames, c.frames);
        }
    }
}

TEST(Mp4TrackLength, CraftedFilesFailToOpenCleanly)
{
    LoadPlugins();
    const Bytes files[] = {
        Join({Ftyp(), WideBox("free", kMax - 23, {}), Bytes(4096, 0)}),
        Join({Ftyp(), Box("moov", WideBox("trak", kMax - 7, Bytes(4096, 0)))}),
    };
    int index = 0;
    for (const auto& bytes : files) {
        std::string path = TempPath("crafted-" + std::to_string(index++) + ".m4a");
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
        EXPECT_EQ(BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE), 0u) << path;
        EXPECT_NE(BASS_ErrorGetCode(), 0) << path;
        std::remove(path.c_str());
    }
}
