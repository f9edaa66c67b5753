#include "net/NetworkRequest.h"
#include "player/AudioPlayer.h"
#include "util/Logger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

// Collects state records from the player's state thread.
struct StateSink {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<StateRecord> records;

    static void Callback(void* context, const StateRecord& record)
    {
        auto* sink = static_cast<StateSink*>(context);
        {
            std::lock_guard<std::mutex> guard(sink->lock);
            sink->records.push_back(record);
        }
        sink->arrived.notify_all();
    }

    // Waits for more than `count` records; the cap only keeps a broken build from hanging.
    bool waitForMoreThan(size_t count, std::chrono::milliseconds cap = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> guard(lock);
        return arrived.wait_for(guard, cap, [&] { return records.size() > count; });
    }

    // A plain request that finds the state thread busy is dropped by design, so ask again until one lands.
    template <typename Request>
    bool requestRecord(Request request)
    {
        for (int attempt = 0; attempt < 20; ++attempt) {
            const size_t before = size();
            request();
            if (waitForMoreThan(before, std::chrono::milliseconds(500)))
                return true;
        }
        return false;
    }

    size_t size()
    {
        std::lock_guard<std::mutex> guard(lock);
        return records.size();
    }
};

// An item without parts: it stays in the queue but fails to open at once.
std::shared_ptr<MediaItem> Item(const std::string& identifier, const std::string& startRamp = "",
    const std::string& endRamp = "")
{
    auto item = std::make_shared<MediaItem>(std::make_shared<MediaSource>(), std::vector<std::shared_ptr<MediaPart>> {},
        identifier, "", "", 0, -1, 0);
    item->startRamp = startRamp;
    item->endRamp = endRamp;
    return item;
}

} // namespace

TEST(StateRecord, EventsRoundBufferedHalvesAwayFromZero)
{
    const std::vector<std::pair<double, double>> cases = {{37.5, 38.0}, {99.5, 100.0}, {11.4, 11.0}, {12.5, 13.0},
        {0.0, 0.0}, {-0.5, -1.0}};
    for (const auto& [buffered, rounded] : cases) {
        StateRecord record;
        record.buffered = buffered;
        EXPECT_EQ(record.roundedBuffered(), rounded) << buffered;
        EXPECT_EQ(record.buffered, buffered);
    }
}

TEST(AudioPlayer, IsOneEngineWithItsSettings)
{
    auto player = AudioPlayer::GetShared();
    EXPECT_EQ(player, AudioPlayer::GetShared());
    player->setRate(1.5f);
    player->setDynamicBoost(true);
    player->setLimiter(false);
    player->setSilenceCompression(true);
    player->setCachingLimitWiFi(20);
    player->setCachingLimitCellular(-1);
    player->setPrecacheNetworkSpeed(8);
    player->setEqualizerPreampGain(-2.0f);
    player->onNetworkSwitch(1);
    const auto& settings = *player->settings();
    EXPECT_FLOAT_EQ(settings.rate.load(), 1.5f);
    EXPECT_TRUE(settings.dynamicBoost.load());
    EXPECT_FALSE(settings.limiter.load());
    EXPECT_TRUE(settings.silenceCompression.load());
    EXPECT_EQ(settings.cachingLimitWiFi.load(), 20);
    EXPECT_EQ(settings.cachingLimitCellular.load(), -1);
    EXPECT_EQ(settings.precacheNetworkSpeed.load(), 8);
    EXPECT_FLOAT_EQ(settings.equalizerPreampGain.load(), -2.0f);
    EXPECT_EQ(settings.networkType.load(), 1);
    EXPECT_EQ(NetworkRequest::networkType.load(), 1); // script requests report the type too
    EXPECT_FALSE(player->setEqualizerValues({60}, {}));
    EXPECT_TRUE(player->setEqualizerValues({60}, {3.0f}));
    EXPECT_TRUE(settings.isEqualizerActive());
    player->setAudioDevice("hw:0");
    std::string device;
    settings.getAudioDevice(device);
    EXPECT_EQ(device, "hw:0");
}

TEST(AudioPlayer, StoppedRecordAndQueue)
{
    auto player = AudioPlayer::GetShared();
    StateRecord initial;
    player->state(initial);
    EXPECT_FLOAT_EQ(static_cast<float>(initial.volume), 100.0f); // the mixer starts at full volume
    player->setVolume(0.25f);
    StateRecord record;
    record.identifier = "untouched";
    record.looping = false;
    player->state(record);
    EXPECT_EQ(record.state, "stopped");
    EXPECT_EQ(record.time, -1.0);
    EXPECT_EQ(record.duration, 0.0);
    EXPECT_EQ(record.rate, 0.0);
    EXPECT_EQ(record.bitrate, 0);
    EXPECT_FLOAT_EQ(static_cast<float>(record.volume), 0.25f);
    EXPECT_EQ(record.identifier, "untouched"); // not written without a current stream

    EXPECT_TRUE(player->queue().empty());
    // The second item overlaps the first by the ramps' lengths.
    auto first = Item("a", "", "-30 1;-10 3");
    auto second = Item("b", "-40 1", "");
    player->enqueue(first, false);
    player->enqueue(second, false);
    player->enqueue(Item("c"), false);
    EXPECT_EQ(second->overlapDuration, 2400);
    EXPECT_EQ(player->queue(), (std::vector<std::string> {"a", "b"}));
    player->remove("a", true, true);
    player->remove("missing", true, true);
    EXPECT_EQ(player->queue(), (std::vector<std::string> {"b", "c"}));
    EXPECT_FALSE(player->playPause());
    player->stop();
    EXPECT_TRUE(player->queue().empty());

    // Removing the last item leaves the one before it as the item a new one overlaps with.
    player->enqueue(Item("d", "", "-30 1;-10 3"), false);
    player->enqueue(Item("e"), false);
    player->remove("e", true, true);
    auto after = Item("f", "-40 1", "");
    player->enqueue(after, false);
    EXPECT_EQ(after->overlapDuration, 2400);
    player->stop();
}

TEST(AudioPlayer, StateThreadReportsOnRequest)
{
    auto player = AudioPlayer::GetShared();
    // Never destroyed: a record already on its way may still reach it after the callback is cleared,
    // even while the program exits.
    static StateSink& sink = *new StateSink();
    player->setStateChangeMaxInterval(3600); // only requested records
    player->setStateChangeCallback(&StateSink::Callback, &sink);
    player->enqueue(Item("s1"), false); // starts the state thread and requests a record
    ASSERT_TRUE(sink.waitForMoreThan(0));
    EXPECT_EQ(sink.records.back().identifier, "s1");

    // Pausing and resuming report at once, even with nothing to pause or resume.
    EXPECT_TRUE(sink.requestRecord([&] { player->pause(false); }));
    EXPECT_TRUE(sink.requestRecord([&] { player->play(); }));

    player->disableStateChanges();
    const size_t before = sink.size(); // nothing is delivered while disabled
    player->stop(); // requests a record that reaches no one
    player->enableStateChanges();
    ASSERT_TRUE(sink.waitForMoreThan(before)); // re-enabling forces one

    // With an interval of 0 every poll emits.
    player->setStateChangeMaxInterval(0);
    const size_t polled = sink.size();
    ASSERT_TRUE(sink.waitForMoreThan(polled + 2));
    player->setStateChangeCallback(nullptr, &sink); // the context stays valid for a record in flight
    player->setStateChangeMaxInterval(5);
}

TEST(AudioPlayer, ReportsNetworkCostAtRegistration)
{
    static bool reported = false;
    static bool constrained = true;
    AudioPlayer::GetShared()->setNetworkCostChangeCallback(
        [](void*, bool isConstrained, bool) {
            reported = true;
            constrained = isConstrained;
        },
        nullptr);
    EXPECT_TRUE(reported);
    EXPECT_FALSE(constrained);
}
