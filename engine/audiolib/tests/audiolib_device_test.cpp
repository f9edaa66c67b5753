// Output device life cycle: freeing and opening a device again from its own output thread or
// from another thread leaves exactly one output thread, which goes on playing.
#include "TestMedia.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

using namespace audiolib_test;

namespace {

constexpr DWORD kRate = 44100;

// Threads of this process that carry the output thread's name.
int OutputThreads()
{
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        count += name == "audiolib output";
    }
    return count;
}

// Waits up to `ms` for a second output thread to appear; answers the largest count seen.
int OutputThreadsWithin(int ms)
{
    int most = OutputThreads();
    for (int i = 0; i < ms && most < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        most = std::max(most, OutputThreads());
    }
    return most;
}

// An engine-fed stream playing on the no-sound device that, on its third pull (on the output
// thread), frees the device and then either opens it again itself or lets the test thread do so
// while it is still inside the pull.
struct Reopener {
    bool reopenHere = false;
    int pulls = 0;
    std::atomic<bool> freed {false};
    std::atomic<bool> reopenedHere {false};
    std::atomic<int> threadsSeen {0};
};

DWORD ReopenProc(HSTREAM, void* buffer, DWORD length, void* user)
{
    auto* r = static_cast<Reopener*>(user);
    std::memset(buffer, 0, length);
    if (++r->pulls != 3)
        return length;
    EXPECT_TRUE(BASS_Free());
    if (r->reopenHere) {
        r->reopenedHere = BASS_Init(0, kRate, 0, nullptr, nullptr) != 0;
        r->threadsSeen = OutputThreadsWithin(300);
    } else {
        r->freed = true;
        // Still on the old output thread while the test thread opens the device again.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return length | BASS_STREAMPROC_END;
}

// A short stream whose end shows that the device plays.
struct Ender {
    int pulls = 0;
};

DWORD EndProc(HSTREAM, void* buffer, DWORD length, void* user)
{
    std::memset(buffer, 0, length);
    return ++static_cast<Ender*>(user)->pulls >= 3 ? length | BASS_STREAMPROC_END : length;
}

void EndSync(HSYNC, DWORD, DWORD, void* user)
{
    ++*static_cast<std::atomic<int>*>(user);
}

// Plays a short engine-fed stream on the current device and waits for its end; frees it after.
bool PlaysToItsEnd()
{
    Ender ender;
    std::atomic<int> ends {0};
    HSTREAM stream = BASS_StreamCreate(kRate, 2, BASS_SAMPLE_FLOAT, EndProc, &ender);
    if (!stream)
        return false;
    BASS_ChannelSetSync(stream, BASS_SYNC_END, 0, EndSync, &ends);
    const bool ended = BASS_ChannelPlay(stream, FALSE) && WaitFor([&] { return ends == 1; });
    BASS_StreamFree(stream);
    return ended;
}

TEST(Devices, FreedAndOpenedAgainFromTheOutputThreadOrAnotherThreadKeepsOneOutputThread)
{
    for (bool reopenHere : {true, false}) {
        SCOPED_TRACE(reopenHere ? "opened again on the output thread" : "opened again by the test thread");
        ASSERT_TRUE(BASS_Init(0, kRate, 0, nullptr, nullptr) || BASS_ErrorGetCode() == BASS_ERROR_ALREADY);
        ASSERT_TRUE(WaitFor([] { return OutputThreads() == 1; }));
        Reopener reopener;
        reopener.reopenHere = reopenHere;
        HSTREAM stream = BASS_StreamCreate(kRate, 2, BASS_SAMPLE_FLOAT, ReopenProc, &reopener);
        ASSERT_NE(stream, 0u);
        ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
        if (reopenHere) {
            ASSERT_TRUE(WaitFor([&] { return reopener.threadsSeen != 0; }));
            EXPECT_TRUE(reopener.reopenedHere);
            EXPECT_EQ(reopener.threadsSeen.load(), 1);
        } else {
            ASSERT_TRUE(WaitFor([&] { return reopener.freed.load(); }));
            ASSERT_TRUE(BASS_Init(0, kRate, 0, nullptr, nullptr));
            EXPECT_EQ(OutputThreadsWithin(300), 1);
        }
        // The one thread left plays what is started next.
        EXPECT_TRUE(PlaysToItsEnd());
        EXPECT_EQ(OutputThreads(), 1);
        EXPECT_TRUE(BASS_Free());
        EXPECT_TRUE(WaitFor([] { return OutputThreads() == 0; }));
    }
}

// Context switches of the output thread so far (-1 while there is none).
long OutputThreadSwitches()
{
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != "audiolib output")
            continue;
        std::ifstream status(task.path() / "status");
        long switches = 0;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                switches += std::stol(line.substr(line.find(':') + 1));
        }
        return switches;
    }
    return -1;
}

// An output thread with nothing to play (a mixer pulled by its user plays on no device) sleeps
// instead of polling, and every channel started later still plays at once: no wake-up is lost.
TEST(Devices, IdleOutputThreadSleepsUntilAChannelPlays)
{
    ASSERT_TRUE(BASS_Init(0, kRate, 0, nullptr, nullptr) || BASS_ErrorGetCode() == BASS_ERROR_ALREADY);
    ASSERT_TRUE(WaitFor([] { return OutputThreads() == 1; }));
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(PlaysToItsEnd());
    }
    const long before = OutputThreadSwitches();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Polling at the update period would switch dozens of times here.
    EXPECT_LE(OutputThreadSwitches() - before, 3);
    EXPECT_TRUE(BASS_Free());
    EXPECT_TRUE(WaitFor([] { return OutputThreads() == 0; }));
}

} // namespace
