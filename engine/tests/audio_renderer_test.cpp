// The library renderer and the choice of renderer by route name.
#include "audio/AudioRendererBass.h"
#include "audio/AudioRendererFactory.h"

#include <gtest/gtest.h>

namespace {

// Rates below 44100 (22050 and 8000) are expected back as 44100, while 44100, 48000 and 192000
// pass through unchanged. The channel count must come back exactly as passed, even 6 or 8.
TEST(AudioRendererBass, RaisesTheRateToAtLeast44100AndKeepsTheChannels)
{
    const struct {
        int rate, channels, expectedRate;
    } cases[] = {{22050, 1, 44100}, {8000, 6, 44100}, {44100, 2, 44100}, {48000, 2, 48000}, {192000, 8, 192000}};
    AudioRendererBass renderer(nullptr);
    for (const auto& c : cases) {
        int rate = c.rate, channels = c.channels;
        renderer.adjustSampleRateAndChannels(rate, channels);
        EXPECT_EQ(rate, c.expectedRate) << c.rate;
        EXPECT_EQ(channels, c.channels) << c.rate;
    }
}

TEST(AudioRendererBass, IsTheLibraryRendererWithNothingOfItsOwnToDo)
{
    // An empty route name with no extra arguments must still yield the library renderer.
    auto renderer = CreateAudioRenderer(nullptr, "", {});
    EXPECT_EQ(renderer->name(), "bass");
    EXPECT_FALSE(renderer->isVirtual());
    EXPECT_FALSE(renderer->rendersAhead());
    EXPECT_TRUE(renderer->useSoftFades());
    // The control calls that follow must leave the renderer reporting "stopped" at position 0.
    // fastSeek must return without ever invoking its callback.
    renderer->setMixer(5);
    renderer->resume();
    renderer->pause();
    renderer->stop(false, false);
    EXPECT_EQ(renderer->state(), "stopped");
    EXPECT_EQ(renderer->position(), 0.0);
    bool called = false;
    renderer->fastSeek(3.0, [&called](bool) { called = true; });
    EXPECT_FALSE(called);
    // Every route but "JACK" gets the library renderer.
    for (const char* name : {"bass", "DLNA", "jack"})
        EXPECT_EQ(CreateAudioRenderer(nullptr, name, {"x"})->name(), "bass") << name;
}

} // namespace
