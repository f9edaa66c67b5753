// The look-ahead reader at the end of a track stream's chain. Its reads run on the mixing thread, so
// besides the bytes it gives, these tests check that a read or a peek allocates nothing and logs
// nothing: this program replaces the global operator new to count the allocations of the calling thread.

#include "LogCapture.h"

#include "audio/PeekableReader.h"
#include "audio/StreamEffects.h"
#include "model/MediaItem.h"

#include <audiolib/audiolib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <ostream>
#include <stdexcept>
#include <vector>

namespace {

thread_local bool t_counting = false;
std::atomic<int> g_allocations {0};

void* Allocate(std::size_t size)
{
    if (t_counting)
        ++g_allocations;
    if (void* block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size)
{
    return Allocate(size);
}
void* operator new[](std::size_t size)
{
    return Allocate(size);
}
void operator delete(void* block) noexcept
{
    std::free(block);
}
void operator delete[](void* block) noexcept
{
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}

namespace {

constexpr int kChannels = 2;
constexpr int kFrames = 2048;

// A decoding channel that gives the floats 0, 1, 2, ... up to kFrames frames, then ends; or throws
// from its first pull on.
struct Ramp {
    float next = 0.0f;
    bool throws = false;

    static DWORD Proc(HSTREAM, void* buffer, DWORD length, void* user)
    {
        auto* ramp = static_cast<Ramp*>(user);
        if (ramp->throws)
            throw std::runtime_error("the decoder broke");
        auto* out = static_cast<float*>(buffer);
        const DWORD wanted = length / sizeof(float);
        DWORD n = 0;
        while (n < wanted && ramp->next < kFrames * kChannels)
            out[n++] = ramp->next++;
        const DWORD bytes = n * sizeof(float);
        return ramp->next < kFrames * kChannels ? bytes : bytes | BASS_STREAMPROC_END;
    }
};

// One call to the reader: a read or a peek of some floats, and the floats it must give.
struct Call {
    bool peek;
    unsigned floats;
    std::vector<float> expected; // first and last float given; empty when the answer is -1
};

struct Scenario {
    const char* name;
    std::vector<Call> calls;
};

void PrintTo(const Scenario& scenario, std::ostream* out)
{
    *out << scenario.name;
}

class PeekableReaderTest : public ::testing::TestWithParam<Scenario> {
protected:
    static void SetUpTestSuite()
    {
        LogCapture::Install();
        BASS_Init(0, 44100, 0, nullptr, nullptr);
    }

    void SetUp() override
    {
        LogCapture::Clear();
        auto item = std::make_shared<MediaItem>(nullptr, std::vector<std::shared_ptr<MediaPart>> {}, "ramp",
            "/library/metadata/ramp", "ramp-1", 0, -1, 0);
        m_effects = std::make_unique<StreamEffects>(item);
        const HSTREAM channel =
            BASS_StreamCreate(44100, kChannels, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, Ramp::Proc, &m_ramp);
        ASSERT_NE(0u, channel);
        m_effects->setChannel(channel);
        m_reader = std::make_unique<PeekableReader>(*m_effects);
    }

    void TearDown() override
    {
        m_reader.reset();
        m_effects.reset();
    }

    // The call's answer, with the allocations it made on this thread.
    int Counted(bool peek, float* buffer, unsigned floats, int& allocations)
    {
        const int before = g_allocations;
        t_counting = true;
        const int n =
            peek ? m_reader->peek(buffer, floats * sizeof(float)) : m_reader->read(buffer, floats * sizeof(float));
        t_counting = false;
        allocations = g_allocations - before;
        return n;
    }

    Ramp m_ramp;
    std::unique_ptr<StreamEffects> m_effects;
    std::unique_ptr<PeekableReader> m_reader;
};

TEST_P(PeekableReaderTest, GivesTheRampWithoutAllocatingOrLogging)
{
    std::vector<float> buffer(kFrames * kChannels);
    int step = 0;
    for (const Call& call : GetParam().calls) {
        SCOPED_TRACE(::testing::Message() << "call " << step++ << (call.peek ? " peek " : " read ") << call.floats);
        int allocations = -1;
        const int n = Counted(call.peek, buffer.data(), call.floats, allocations);
        EXPECT_EQ(0, allocations);
        if (call.expected.empty()) {
            EXPECT_EQ(-1, n);
            continue;
        }
        const float first = call.expected.front();
        const float last = call.expected.back();
        ASSERT_EQ(static_cast<int>((last - first + 1) * sizeof(float)), n);
        for (int i = 0; i < n / static_cast<int>(sizeof(float)); ++i)
            ASSERT_EQ(first + static_cast<float>(i), buffer[i]) << "float " << i;
    }
    EXPECT_EQ(0, LogCapture::Count("BASS:"));
}

const Scenario kScenarios[] = {
    {"ReadsInOrder", {{false, 8, {0, 7}}, {false, 8, {8, 15}}}},
    {"APeekIsReadAgain", {{true, 8, {0, 7}}, {false, 8, {0, 7}}, {false, 4, {8, 11}}}},
    {"AReadPastThePeekGoesOnWithTheChain", {{true, 8, {0, 7}}, {false, 20, {0, 19}}, {false, 4, {20, 23}}}},
    {"AReadShortOfThePeekLeavesTheRest",
        {{true, 8, {0, 7}}, {false, 3, {0, 2}}, {false, 3, {3, 5}}, {false, 6, {6, 11}}}},
    {"APeekInsideAnEarlierOneTakesItsStart", {{true, 8, {0, 7}}, {true, 4, {0, 3}}, {false, 8, {0, 7}}}},
    {"APeekLongerThanAnEarlierOneHoldsBoth", {{true, 4, {0, 3}}, {true, 8, {0, 7}}, {false, 8, {0, 7}}}},
    {"APeekAfterAPartReadStartsWhereTheReadStopped",
        {{true, 8, {0, 7}}, {false, 2, {0, 1}}, {true, 10, {2, 11}}, {false, 10, {2, 11}}}},
    {"APeekBeyondTheCapacityIsCut",
        {{true, PeekableReader::kPeekCapacity, {0, PeekableReader::kPeekCapacity / sizeof(float) - 1}},
            {false, 4, {0, 3}}}},
    {"TheEndIsMinusOneAfterTheLastBytes",
        {{false, kFrames* kChannels - 4, {0, kFrames* kChannels - 5}},
            {true, 8, {kFrames * kChannels - 4, kFrames* kChannels - 1}},
            {false, 8, {kFrames * kChannels - 4, kFrames* kChannels - 1}}, {false, 8, {}}, {true, 8, {}}}},
};

INSTANTIATE_TEST_SUITE_P(Calls, PeekableReaderTest, ::testing::ValuesIn(kScenarios),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// After a seek the held bytes are stale: a clear drops them.
TEST_F(PeekableReaderTest, AClearDropsWhatWasPeeked)
{
    float buffer[8];
    ASSERT_EQ(static_cast<int>(sizeof(buffer)), m_reader->peek(buffer, sizeof(buffer)));
    m_reader->clear();
    ASSERT_EQ(static_cast<int>(sizeof(buffer)), m_reader->read(buffer, sizeof(buffer)));
    EXPECT_EQ(8.0f, buffer[0]);
}

// A chain that throws ends the track; the read does not log, and the failures are logged when asked
// for, away from the mixing thread.
TEST_F(PeekableReaderTest, AThrowingChainEndsTheTrackAndIsLoggedLater)
{
    m_ramp.throws = true;
    float buffer[8];
    const int n = m_reader->read(buffer, sizeof(buffer));
    const int second = m_reader->read(buffer, sizeof(buffer));
    EXPECT_EQ(-1, n);
    EXPECT_EQ(-1, second);
    EXPECT_EQ(0, LogCapture::Count("BASS:"));
    m_reader->logReadFailures();
    EXPECT_TRUE(LogCapture::Contains("BASS: Exception reading audio: the decoder broke"));
    EXPECT_TRUE(LogCapture::Contains("BASS: 1 more exceptions reading audio."));
    m_reader->logReadFailures();
    EXPECT_EQ(1, LogCapture::Count("BASS: Exception reading audio"));
}

} // namespace
