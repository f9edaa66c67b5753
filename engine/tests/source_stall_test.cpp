// A network source whose server stalls does not stall a mixer pulling it beside another source:
// the other source's samples come out whole and in time, the stalled one's resume after the
// pause, and the stall and stall-end notifications arrive.
#include "SourceStreamSuite.h"

#include "audio/BassStream.h"

#include <atomic>
#include <sys/stat.h>

namespace {

class SourceStallTest : public SourceStreamSuite { };

struct StallEvents {
    std::atomic<int> stalls {0};
    std::atomic<int> resumes {0};
    std::atomic<int> lastData {-1};
};

void OnStall(HSYNC, DWORD, DWORD data, void* user)
{
    auto* events = static_cast<StallEvents*>(user);
    (data == 0 ? events->stalls : events->resumes)++;
    events->lastData = static_cast<int>(data);
}

std::vector<float> Channel(const std::vector<float>& stereo, int channel, bool dropZeros)
{
    std::vector<float> out;
    for (size_t i = channel; i < stereo.size(); i += 2) {
        if (!dropZeros || stereo[i] != 0.0f)
            out.push_back(stereo[i]);
    }
    return out;
}

} // namespace

TEST_F(SourceStallTest, AStalledSourceLeavesTheRestOfTheMixPlaying)
{
    struct stat info { };
    ASSERT_EQ(stat(SourceMedia::Path("left.flac").c_str(), &info), 0);
    const std::string endpoint = "/media/left.flac?stallAt=" + std::to_string(info.st_size / 3) + "&stallMs=2000";
    const auto left = SourceMedia::DecodeFile(SourceMedia::Path("left.flac"));
    const auto right = SourceMedia::DecodeFile(SourceMedia::Path("right.flac"));

    BassStream network(Reader(endpoint), 6.0);
    const HSTREAM slow = network.open(0, 0);
    ASSERT_NE(slow, 0u);
    const HSTREAM local = BASS_StreamCreateFile(FALSE, SourceMedia::Path("right.flac").c_str(), 0, 0,
        BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE);
    ASSERT_NE(local, 0u);
    const HSTREAM mixer = BASS_Mixer_StreamCreate(44100, 2, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE);
    ASSERT_NE(mixer, 0u);
    StallEvents events;
    // At mix time, so each notification is seen right in the pull that causes it.
    ASSERT_NE(BASS_ChannelSetSync(slow, BASS_SYNC_STALL | BASS_SYNC_MIXTIME, 0, &OnStall, &events), 0u);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, slow, BASS_MIXER_NORAMPIN));
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, local, BASS_MIXER_NORAMPIN));

    // Pull until both sources have ended. While the server holds back the left source, every
    // pull still answers with the right one.
    std::vector<float> mix;
    std::vector<float> block(2 * 1024);
    size_t mixedAtLastResume = 0;
    int resumesSeen = 0;
    int emptyPulls = 0;
    int longestEmptyRun = 0;
    for (int idle = 0; idle < 3000;) {
        const DWORD got = BASS_ChannelGetData(mixer, block.data(), block.size() * sizeof(float) | BASS_DATA_FLOAT);
        ASSERT_NE(got, static_cast<DWORD>(-1));
        if (events.resumes != resumesSeen) {
            resumesSeen = events.resumes;
            mixedAtLastResume = mix.size();
        }
        mix.insert(mix.end(), block.begin(), block.begin() + got / sizeof(float));
        if (BASS_ChannelIsActive(slow) == BASS_ACTIVE_STOPPED && BASS_ChannelIsActive(local) == BASS_ACTIVE_STOPPED)
            break;
        emptyPulls = got == 0 ? emptyPulls + 1 : 0;
        longestEmptyRun = std::max(longestEmptyRun, emptyPulls);
        if (got == 0) {
            ++idle;
            usleep(5000);
        }
    }
    EXPECT_EQ(events.lastData.load(), 1);
    EXPECT_GE(events.stalls.load(), 1);
    EXPECT_EQ(events.stalls.load(), events.resumes.load());
    // All of the right source was mixed before the left one came back from its two seconds, and
    // meanwhile the mixer kept answering at once (with nothing) instead of waiting for the server.
    EXPECT_GE(mixedAtLastResume, right.size());
    EXPECT_GE(longestEmptyRun, 100);
    // The right source is whole and without a gap; the left one is whole, with silence where it stalled.
    const auto mixedRight = Channel(mix, 1, false);
    ASSERT_GE(mixedRight.size(), right.size() / 2);
    EXPECT_TRUE(
        std::equal(mixedRight.begin(), mixedRight.begin() + right.size() / 2, Channel(right, 1, false).begin()));
    EXPECT_EQ(Channel(mix, 0, true), Channel(left, 0, true));

    BASS_StreamFree(mixer);
    BASS_StreamFree(local);
    network.close();
    BASS_StreamFree(slow);
}
