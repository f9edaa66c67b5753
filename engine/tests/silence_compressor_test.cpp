// The silence compressor on synthetic sources made of whole chunks (2 ms) of known loudness: what
// passes, what is merged, what is dropped, the quiet count and the speed it measures.
#include "LogCapture.h"
#include "SourceMedia.h"

#include "audio/SilenceCompressor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr size_t kChunkFloats = 96 * kChannels; // 2 ms at 48 kHz

// A decoding stream that plays a fixed buffer once (in small pieces), then ends.
class Source {
public:
    Source(std::vector<float> samples, int rate = kRate, int channels = kChannels)
        : m_samples(std::move(samples))
    {
        handle = BASS_StreamCreate(rate, channels, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, &Source::Proc, this);
    }
    ~Source() { BASS_StreamFree(handle); }

    // Back to the first sample, as a seek of a decoder to 0 would.
    bool rewind()
    {
        m_position = 0;
        return BASS_ChannelSetPosition(handle, 0, BASS_POS_BYTE);
    }

    HSTREAM handle = 0;

private:
    static DWORD Proc(HSTREAM, void* buffer, DWORD length, void* user)
    {
        auto* self = static_cast<Source*>(user);
        const size_t left = self->m_samples.size() - self->m_position;
        const size_t count = std::min<size_t>({left, length / sizeof(float), 1000});
        std::memcpy(buffer, self->m_samples.data() + self->m_position, count * sizeof(float));
        self->m_position += count;
        DWORD bytes = static_cast<DWORD>(count * sizeof(float));
        return self->m_position == self->m_samples.size() ? bytes | BASS_STREAMPROC_END : bytes;
    }

    std::vector<float> m_samples;
    size_t m_position = 0;
};

// One chunk whose every sample is `value`.
std::vector<float> Chunk(float value)
{
    return std::vector<float>(kChunkFloats, value);
}

// Chunks in order: 'L' loud (0.5), 'q' quiet with its own small value (k-th quiet chunk of the
// source: 0.0001 * k), so merges can be told apart.
std::vector<float> Pattern(const std::string& shape, std::vector<float>* quietValues = nullptr)
{
    std::vector<float> samples;
    int quiet = 0;
    for (char c : shape) {
        float value = 0.5f;
        if (c == 'q') {
            value = 0.0001f * static_cast<float>(++quiet % 50 + 1);
            if (quietValues)
                quietValues->push_back(value);
        }
        const auto chunk = Chunk(value);
        samples.insert(samples.end(), chunk.begin(), chunk.end());
    }
    return samples;
}

std::vector<float> Values(const std::vector<float>& samples)
{
    std::vector<float> values;
    for (size_t i = 0; i + kChunkFloats <= samples.size(); i += kChunkFloats)
        values.push_back(samples[i]);
    return values;
}

std::vector<float> Compress(SilenceCompressor& compressor)
{
    return SourceMedia::Decode(compressor.stream());
}

} // namespace

TEST(SilenceCompressor, ChunkSizesAreWholeFrames)
{
    struct Case {
        int rate;
        int channels;
        unsigned bytes;
    };
    const Case cases[] = {{48000, 2, 768}, {44100, 2, 704}, {44100, 6, 88 * 6 * 4}, {44100, 1, 352},
        {384000, 8, 768 * 4 * 8}};
    for (const auto& c : cases) {
        Source source(std::vector<float>(c.channels * 10, 0.0f), c.rate, c.channels);
        SilenceCompressor compressor(source.handle);
        EXPECT_EQ(compressor.chunkBytes(), c.bytes) << c.rate << "/" << c.channels;
        EXPECT_EQ(compressor.chunkBytes() % (c.channels * 4), 0u);
        EXPECT_NE(compressor.stream(), 0u);
    }
    // A source that cannot be read gets no stream.
    LogCapture::Install();
    SilenceCompressor broken(0);
    EXPECT_EQ(broken.stream(), 0u);
    EXPECT_TRUE(LogCapture::Contains("BASS: Error [BASS_ChannelGetInfo(m_sourceStream, &info)] - 5"));
}

TEST(SilenceCompressor, QuietRunsKeepTheirEndsAndMergeWhenLong)
{
    struct Case {
        const char* name;
        std::string shape;
        // Expected chunk values of the output, in terms of the quiet chunks' values.
        std::function<std::vector<float>(const std::vector<float>& q)> expected;
        uint64_t quietCount;
    };
    const float L = 0.5f;
    std::string longRun = "L" + std::string(1000, 'q') + "LL";
    const Case cases[] = {
        {"three quiet chunks pass unchanged", "LqqqLLL",
            [L](auto& q) {
                return std::vector<float> {L, q[0], q[1], q[2], L, L};
            },
            0},
        {"four quiet chunks become two sums", "LqqqqLLL",
            [L](auto& q) {
                return std::vector<float> {L, q[0] + q[2], q[1] + q[3], L, L};
            },
            0},
        {"a long run leaves 4 ms", longRun,
            [L](auto& q) {
                return std::vector<float> {L, q[0] + q[998], q[1] + q[999], L};
            },
            996},
        {"one quiet chunk", "LqLL",
            [L](auto& q) {
                return std::vector<float> {L, q[0], L};
            },
            0},
        {"a run that the source ends in is not played", "LLqqqqqqq",
            [L](auto&) {
                return std::vector<float> {L, L};
            },
            6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> quiet;
        Source source(Pattern(c.shape, &quiet));
        SilenceCompressor compressor(source.handle);
        const auto values = Values(Compress(compressor));
        const auto expected = c.expected(quiet);
        ASSERT_EQ(values.size(), expected.size());
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_FLOAT_EQ(values[i], expected[i]) << "chunk " << i;
        EXPECT_EQ(compressor.silentChunks(), c.quietCount);
    }
}

TEST(SilenceCompressor, TheThresholdSampleIsQuiet)
{
    std::vector<uint8_t> chunk(768, 0);
    auto set = [&](size_t index, float value) { std::memcpy(chunk.data() + 4 * index, &value, 4); };
    set(37, SilenceCompressor::kThreshold);
    set(80, -SilenceCompressor::kThreshold);
    EXPECT_TRUE(SilenceCompressor::IsChunkSilent(chunk.data(), 768));
    set(100, std::nextafter(SilenceCompressor::kThreshold, 1.0f));
    EXPECT_FALSE(SilenceCompressor::IsChunkSilent(chunk.data(), 768));
    set(100, -std::nextafter(SilenceCompressor::kThreshold, 1.0f));
    EXPECT_FALSE(SilenceCompressor::IsChunkSilent(chunk.data(), 768));
    EXPECT_TRUE(SilenceCompressor::IsChunkSilent(chunk.data(), 3));
}

TEST(SilenceCompressor, SpeechLikeBurstsShortenByTheirPauses)
{
    LogCapture::Install();
    LogCapture::Clear();
    // Bursts of 300 ms of a tone, pauses of 500 ms; 10 of each.
    std::vector<float> samples;
    size_t expectedFrames = 0;
    for (int burst = 0; burst < 10; ++burst) {
        for (int i = 0; i < kRate * 3 / 10; ++i) {
            const float v = 0.4f * static_cast<float>(std::sin(2 * M_PI * 220 * i / kRate)) + 0.05f;
            samples.push_back(v);
            samples.push_back(v);
        }
        samples.resize(samples.size() + kRate / 2 * kChannels, 0.0f);
        expectedFrames += kRate * 3 / 10 + 2 * 96; // the burst, and 4 ms of its pause
    }
    samples.resize(samples.size() + 4 * kChunkFloats, 0.25f); // a last loud stretch ends the last pause
    expectedFrames += 3 * 96; // of which the very last chunk stays behind in the input queue
    Source source(samples);
    SilenceCompressor compressor(source.handle);
    EXPECT_DOUBLE_EQ(compressor.smoothedSpeed(), 1.0);
    const auto out = Compress(compressor);
    EXPECT_EQ(out.size() / kChannels, expectedFrames);
    EXPECT_GT(compressor.smoothedSpeed(), 1.2);
    EXPECT_TRUE(LogCapture::Contains("Silence: Silence threshold is 0.007943."));
    EXPECT_TRUE(LogCapture::Contains("Silence: Silence-suppressed speed: "));
    EXPECT_TRUE(LogCapture::Contains("Silence: Stream processing has completed."));
}

TEST(SilenceCompressor, FlushAfterASeekPlaysAgain)
{
    const auto samples = Pattern("LLLLLLLLLLqqqqqqLLLL");
    Source source(samples);
    SilenceCompressor compressor(source.handle);
    const auto first = Compress(compressor);
    ASSERT_EQ(Values(first).size(), 10u + 2 + 3);
    ASSERT_TRUE(source.rewind());
    compressor.flush();
    EXPECT_EQ(Compress(compressor), first);
}
