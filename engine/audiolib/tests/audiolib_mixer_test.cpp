// Mixer, engine-fed streams, syncs, attributes, effects, spectra, tempo and devices.
#include "TestMedia.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

using namespace audiolib_test;

namespace {

constexpr DWORD kRate = 44100;
// Streams made with kDecode carry 32-bit float samples and are pulled by the test through
// BASS_ChannelGetData instead of playing on a device. A stereo frame is therefore 8 bytes
// everywhere in this file, and every byte count below is frames times 8.
constexpr DWORD kDecode = BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE;

// An engine-fed stream whose frame i holds (i + 1) / 1e6 in both channels, for
// `frames` frames; with `starve` set it gives nothing until released.
struct Counter {
    // Index of the next frame to hand out. Tests set it back to 0 to replay the stream, because
    // the procedure keeps its own position and nothing else rewinds it.
    int64_t next = 0;
    int64_t frames;
    // Checked at the start of every pull. While it is set, the procedure returns 0 bytes and
    // leaves next alone, so no frame is skipped when it is cleared again.
    std::atomic<bool> starve {false};
};

// Writes the same value to both float channels of each frame, with length / 8 frames fitting in
// the buffer. It flags the end in the same return that carries the last bytes. Example: frames
// 1000, next 990 and length 800 gives 10 frames and returns 80 | BASS_STREAMPROC_END.
DWORD CounterProc(HSTREAM, void* buffer, DWORD length, void* user)
{
    auto* c = static_cast<Counter*>(user);
    if (c->starve)
        return 0;
    auto* out = static_cast<float*>(buffer);
    DWORD frames = length / 8;
    DWORD n = 0;
    for (; n < frames && c->next < c->frames; ++n, ++c->next)
        out[2 * n] = out[2 * n + 1] = float(c->next + 1) / 1e6f;
    return c->next >= c->frames ? (n * 8) | BASS_STREAMPROC_END : n * 8;
}

// Asks for frames * chans floats in a single call and shrinks the vector to the bytes actually
// returned. DWORD(-1) becomes an empty vector, so a short or failed pull shows only as a smaller
// size. Example: Pull(mixer, 500) asks for 4000 bytes, and a non-stop mixer returns 1000 floats.
std::vector<float> Pull(DWORD handle, DWORD frames, DWORD chans = 2)
{
    std::vector<float> out(size_t(frames) * chans);
    DWORD n = BASS_ChannelGetData(handle, out.data(), DWORD(out.size() * 4) | BASS_DATA_FLOAT);
    out.resize(n == DWORD(-1) ? 0 : n / 4);
    return out;
}

float Frame(const std::vector<float>& samples, size_t frame)
{
    // Left-channel sample of stereo frame `frame`. The index is not checked, so callers assert the
    // size first where it matters.
    return samples[frame * 2];
}

void CountSync(HSYNC, DWORD, DWORD data, void* user)
{
    // data selects the counter. A value of 0 bumps counts[0] and anything else bumps counts[1].
    // Stall syncs thus count stalls in [0] and resumes in [1], END and FREE syncs count in [0],
    // and slide syncs, whose data is the volume attribute, count in [1].
    auto* counts = static_cast<std::atomic<int>*>(user);
    ++counts[data ? 1 : 0];
}

double Rms(const std::vector<float>& samples, size_t from)
{
    // Root mean square over every interleaved sample from index `from` on. `from` must be below
    // samples.size(), or the divisor is zero or wraps around.
    double sum = 0;
    for (size_t i = from; i < samples.size(); ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(samples.size() - from));
}

std::vector<float> Sine(double freq, DWORD frames, float amplitude = 0.5f)
{
    // Both channels hold the same tone, starting at phase 0 and sampled at kRate. Example:
    // Sine(1000, kRate) is one second holding 1000 cycles.
    std::vector<float> s(size_t(frames) * 2);
    for (DWORD i = 0; i < frames; ++i)
        s[2 * i] = s[2 * i + 1] = amplitude * float(std::sin(2 * M_PI * freq * i / kRate));
    return s;
}

// Rising zero crossings of the left channel between two frames: the tone's cycles.
int RisingCrossings(const std::vector<float>& samples, size_t from, size_t to)
{
    int crossings = 0;
    for (size_t i = from; i < to; ++i)
        crossings += samples[2 * i - 2] < 0 && samples[2 * i] >= 0;
    return crossings;
}

struct Buffer {
    // Interleaved samples handed out in order by BufferProc.
    std::vector<float> samples;
    // Counts floats already delivered, not frames.
    size_t pos = 0;
};

DWORD BufferProc(HSTREAM, void* out, DWORD length, void* user)
{
    auto* b = static_cast<Buffer*>(user);
    // Takes whole floats only, and never more than remain, so the last pull may be short. Because
    // it counts floats, BufferProc serves any channel count, as long as the stream's chans match
    // how samples is interleaved.
    size_t n = std::min<size_t>(length / 4, b->samples.size() - b->pos);
    std::memcpy(out, b->samples.data() + b->pos, n * 4);
    b->pos += n;
    // The end is flagged in the pull that delivers the last float, not in a later empty one.
    return b->pos >= b->samples.size() ? DWORD(n * 4) | BASS_STREAMPROC_END : DWORD(n * 4);
}

TEST(Mixer, StartDelayBeginsAtExactlyThatSample)
{
    // BASS_MIXER_NONSTOP keeps the mixer producing zeros before the delayed source starts, so one
    // pull of 20000 frames comes back full.
    HSTREAM mixer = BASS_Mixer_StreamCreate(kRate, 2, kDecode | BASS_MIXER_NONSTOP);
    Counter counter {0, 100000};
    HSTREAM source = BASS_StreamCreate(kRate, 2, kDecode, CounterProc, &counter);
    // The delay is in bytes of mixer output: 12345 frames * 8 bytes = 98760. The source's first
    // frame, 1e-6, must therefore land exactly on mixer frame 12345.
    ASSERT_TRUE(BASS_Mixer_StreamAddChannelEx(mixer, source, BASS_MIXER_NORAMPIN, 12345 * 8, 0));
    auto out = Pull(mixer, 20000);
    ASSERT_EQ(out.size(), 40000u);
    for (size_t i = 0; i < 12345; ++i)
        ASSERT_EQ(Frame(out, i), 0.0f) << i;
    EXPECT_EQ(Frame(out, 12345), 1e-6f);
    // Mixer frame 19999 is source frame 19999 - 12345 = 7654, whose value is (7654 + 1) / 1e6.
    EXPECT_EQ(Frame(out, 19999), float(19999 - 12345 + 1) / 1e6f);
    BASS_StreamFree(mixer);
    BASS_StreamFree(source);
}

TEST(Mixer, PausedSourceGivesNothingAndResumesWhereItStopped)
{
    HSTREAM mixer = BASS_Mixer_StreamCreate(kRate, 2, kDecode | BASS_MIXER_NONSTOP);
    Counter counter {0, 100000};
    HSTREAM source = BASS_StreamCreate(kRate, 2, kDecode, CounterProc, &counter);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, source, BASS_MIXER_NORAMPIN));
    auto first = Pull(mixer, 1000);
    EXPECT_EQ(Frame(first, 999), 1000 / 1e6f);
    // Setting PAUSE with mask PAUSE returns the new flags. The following call, with mask 0, only
    // reads them back.
    EXPECT_EQ(BASS_Mixer_ChannelFlags(source, BASS_MIXER_PAUSE, BASS_MIXER_PAUSE) & BASS_MIXER_PAUSE,
        DWORD(BASS_MIXER_PAUSE));
    EXPECT_EQ(BASS_Mixer_ChannelFlags(source, 0, 0) & BASS_MIXER_PAUSE, DWORD(BASS_MIXER_PAUSE));
    // 500 frames is 1000 floats.
    auto paused = Pull(mixer, 500);
    ASSERT_EQ(paused.size(), 1000u); // non-stop: silence while nothing plays
    for (float v : paused)
        ASSERT_EQ(v, 0.0f);
    BASS_Mixer_ChannelFlags(source, 0, BASS_MIXER_PAUSE);
    auto resumed = Pull(mixer, 10);
    // Frame 1000 of the source, 1001e-6, comes right after the 1000 frames pulled before the
    // pause. A paused source was therefore not read while it was paused.
    EXPECT_EQ(Frame(resumed, 0), 1001 / 1e6f);
    // Source list and removal.
    DWORD list[4];
    // The return value is the number of sources. With room for 4 handles, the list holds the one
    // added source.
    EXPECT_EQ(BASS_Mixer_StreamGetChannels(mixer, list, 4), 1u);
    EXPECT_EQ(list[0], source);
    EXPECT_EQ(BASS_Mixer_ChannelGetMixer(source), mixer);
    EXPECT_TRUE(BASS_Mixer_ChannelRemove(source));
    EXPECT_EQ(BASS_Mixer_StreamGetChannels(mixer, list, 4), 0u);
    BASS_StreamFree(mixer);
    BASS_StreamFree(source);
}

TEST(Mixer, RampInUnlessNoRampIn)
{
    // This mixer has neither BASS_MIXER_NONSTOP nor NORAMPIN on the source, so the source fades in
    // at the start.
    HSTREAM mixer = BASS_Mixer_StreamCreate(kRate, 2, kDecode);
    Counter counter {0, 1000};
    HSTREAM source = BASS_StreamCreate(kRate, 2, kDecode, CounterProc, &counter);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, source, 0));
    auto out = Pull(mixer, 200);
    // The ramp pulls the first frame below its raw value of 1e-6. By frame 150 the ramp is over,
    // and the sample is the raw 151e-6.
    EXPECT_LT(Frame(out, 0), 1e-6f);
    EXPECT_EQ(Frame(out, 150), 151 / 1e6f);
    BASS_StreamFree(mixer);
    BASS_StreamFree(source);
}

TEST(Mixer, EndSyncFiresOnceAndEndingMixerEndsAfterTheLastSource)
{
    // BASS_MIXER_END makes the mixer end once its sources have ended, instead of padding with
    // silence.
    HSTREAM mixer = BASS_Mixer_StreamCreate(kRate, 2, kDecode | BASS_MIXER_END);
    Counter a {0, 3000}, b {0, 2000};
    HSTREAM sa = BASS_StreamCreate(kRate, 2, kDecode, CounterProc, &a);
    HSTREAM sb = BASS_StreamCreate(kRate, 2, kDecode, CounterProc, &b);
    std::atomic<int> mixTimeEnds[2] {}, deferredEnds[2] {}, mixerEnds[2] {};
    // A MIXTIME sync runs inside the pull that reaches the end, so the count can be checked right
    // after decoding without waiting. The END syncs on sb and on the mixer have no MIXTIME and
    // come later, which is why they are waited for.
    BASS_ChannelSetSync(sa, BASS_SYNC_END | BASS_SYNC_MIXTIME, 0, CountSync, mixTimeEnds);
    BASS_ChannelSetSync(sb, BASS_SYNC_END, 0, CountSync, deferredEnds);
    BASS_ChannelSetSync(mixer, BASS_SYNC_END, 0, CountSync, mixerEnds);
    // Both end inside a pull: short because they ended, which is no stall.
    std::atomic<int> stalls[2] {};
    BASS_ChannelSetSync(sa, BASS_SYNC_STALL | BASS_SYNC_MIXTIME, 0, CountSync, stalls);
    BASS_ChannelSetSync(sb, BASS_SYNC_STALL | BASS_SYNC_MIXTIME, 0, CountSync, stalls);
    BASS_Mixer_StreamAddChannel(mixer, sa, BASS_MIXER_NORAMPIN);
    // sb starts after 3000 frames (3000 * 8 bytes), the moment sa runs out. The mixer then ends
    // after 3000 + 2000 = 5000 frames.
    BASS_Mixer_StreamAddChannelEx(mixer, sb, BASS_MIXER_NORAMPIN, 3000 * 8, 0);
    auto all = DecodeAll(mixer);
    EXPECT_EQ(all.size(), 5000u * 2);
    EXPECT_EQ(Frame(all, 2999), 3000 / 1e6f);
    EXPECT_EQ(Frame(all, 3000), 1 / 1e6f); // the second source right after the first
    EXPECT_EQ(mixTimeEnds[0].load(), 1);
    EXPECT_TRUE(WaitFor([&] { return deferredEnds[0] == 1 && mixerEnds[0] == 1; }));
    // A pull after the mixer has ended must not tell the end a second time, which the counts
    // checked below show.
    Pull(mixer, 100);
    EXPECT_TRUE(WaitFor([&] { return mixerEnds[0] >= 1; }));
    EXPECT_EQ(deferredEnds[0].load(), 1);
    EXPECT_EQ(mixerEnds[0].load(), 1);
    // Only [0] would count a stall. A source that runs out inside a pull must not count as
    // stalled.
    EXPECT_EQ(stalls[0].load(), 0);
    BASS_StreamFree(mixer);
    BASS_StreamFree(sa);
    BASS_StreamFree(sb);
}

TEST(Mixer, StallSyncsOnSourceAndMixer)
{
    HSTREAM mixer = BASS_Mixer_StreamCreate(kRate, 2, kDecode | BASS_MIXER_NONSTOP);
    Counter counter {0, 100000};
    HSTREAM source = BASS_StreamCreate(kRate, 2, kDecode, CounterProc, &counter);
    std::atomic<int> sourceStalls[2] {}, mixerStalls[2] {};
    BASS_Mixer_ChannelSetSync(source, BASS_SYNC_STALL | BASS_SYNC_MIXTIME, 0, CountSync, sourceStalls);
    BASS_ChannelSetSync(mixer, BASS_SYNC_STALL | BASS_SYNC_MIXTIME, 0, CountSync, mixerStalls);
    BASS_Mixer_StreamAddChannel(mixer, source, BASS_MIXER_NORAMPIN);
    Pull(mixer, 100);
    // The next pull gets nothing from the source. Two starved pulls follow, yet each stall counter
    // must reach only 1, because a stall is told once until the source resumes.
    counter.starve = true;
    auto starved = Pull(mixer, 100);
    Pull(mixer, 100);
    // 100 frames is 200 floats, all of them from the non-stop mixer while the source gives
    // nothing.
    EXPECT_EQ(starved.size(), 200u); // non-stop output goes on
    EXPECT_EQ(sourceStalls[0].load(), 1);
    EXPECT_EQ(mixerStalls[0].load(), 1);
    counter.starve = false;
    auto back = Pull(mixer, 100);
    // 100 frames were taken before the starve and none during it. The next frame out is therefore
    // the source's 101st, 101e-6, and the resume is counted in [1].
    EXPECT_EQ(Frame(back, 0), 101 / 1e6f);
    EXPECT_EQ(sourceStalls[1].load(), 1);
    EXPECT_EQ(mixerStalls[1].load(), 1);
    BASS_StreamFree(mixer);
    BASS_StreamFree(source);
}

TEST(Mixer, VolumeHalfHalvesSamplesAndSlideSyncFiresOnce)
{
    HSTREAM mixer = BASS_Mixer_StreamCreate(kRate, 2, kDecode | BASS_MIXER_NONSTOP);
    Counter counter {0, 1000000};
    HSTREAM source = BASS_StreamCreate(kRate, 2, kDecode, CounterProc, &counter);
    BASS_Mixer_StreamAddChannel(mixer, source, BASS_MIXER_NORAMPIN);
    // A volume of 0.5 is applied exactly, so each sample is compared with equality.
    ASSERT_TRUE(BASS_ChannelSetAttribute(source, BASS_ATTRIB_VOL, 0.5f));
    auto half = Pull(mixer, 100);
    for (size_t i = 0; i < 100; ++i)
        ASSERT_EQ(Frame(half, i), float(i + 1) / 1e6f * 0.5f);
    std::atomic<int> slides[2] {};
    // BASS_SYNC_ONETIME removes the sync after it fires once. It has no MIXTIME, so its count is
    // waited for below.
    ASSERT_NE(BASS_ChannelSetSync(source, BASS_SYNC_SLIDE | BASS_SYNC_ONETIME, 0, CountSync, slides), 0u);
    ASSERT_TRUE(BASS_ChannelSlideAttribute(source, BASS_ATTRIB_VOL | BASS_SLIDE_LOG, 0.0f, 100));
    EXPECT_TRUE(BASS_ChannelIsSliding(source, BASS_ATTRIB_VOL));
    // 100 ms at 44100 Hz is 4410 frames, so the slide must be finished by the end of this pull.
    auto sliding = Pull(mixer, 4410); // exactly the slide's 100 ms
    EXPECT_FALSE(BASS_ChannelIsSliding(source, BASS_ATTRIB_VOL));
    // On the log curve the gain falls by equal dB steps: a quarter of the way is well under
    // the linear 0.375.
    float quarter = Frame(sliding, 1102) / (float(100 + 1103) / 1e6f);
    EXPECT_LT(quarter, 0.2f);
    EXPECT_GT(quarter, 0.01f);
    auto after = Pull(mixer, 1000);
    for (float v : after)
        ASSERT_EQ(v, 0.0f);
    // A slide sync's data is the attribute that reached its target.
    EXPECT_TRUE(WaitFor([&] { return slides[1] == 1; }));
    // A second slide, to full volume over 10 ms (441 frames). The 1000 frames pulled next are
    // enough for it to finish.
    BASS_ChannelSlideAttribute(source, BASS_ATTRIB_VOL, 1.0f, 10);
    Pull(mixer, 1000);
    float vol = 0;
    BASS_ChannelGetAttribute(source, BASS_ATTRIB_VOL, &vol);
    EXPECT_EQ(vol, 1.0f);
    // The one-time sync was already gone, so the second slide added nothing to the count.
    EXPECT_EQ(slides[1].load(), 1); // one-time: gone after the first slide
    EXPECT_EQ(slides[0].load(), 0);
    BASS_StreamFree(mixer);
    BASS_StreamFree(source);
}

TEST(Mixer, SlidesEndOnSourcesThatGiveNothing)
{
    // A fade-out of a source that is paused in the mixer, or has ended, still ends on time.
    HSTREAM mixer = BASS_Mixer_StreamCreate(kRate, 2, kDecode | BASS_MIXER_NONSTOP);
    Counter paused {0, 1000000}, ended {0, 10};
    HSTREAM sp = BASS_StreamCreate(kRate, 2, kDecode, CounterProc, &paused);
    HSTREAM se = BASS_StreamCreate(kRate, 2, kDecode, CounterProc, &ended);
    // sp plays nothing because it is added paused, and se has only 10 frames, so it ends in the
    // first 100-frame pull. Neither source hands the mixer any audio while its volume slides.
    BASS_Mixer_StreamAddChannel(mixer, sp, BASS_MIXER_NORAMPIN | BASS_MIXER_PAUSE);
    BASS_Mixer_StreamAddChannel(mixer, se, BASS_MIXER_NORAMPIN);
    Pull(mixer, 100);
    std::atomic<int> slides[2][2] {};
    for (int i = 0; i < 2; ++i) {
        HSTREAM h = i == 0 ? sp : se;
        // MIXTIME makes the counts change inside the pulls, so they can be checked right after
        // each pull.
        BASS_ChannelSetSync(h, BASS_SYNC_SLIDE | BASS_SYNC_ONETIME | BASS_SYNC_MIXTIME, 0, CountSync, slides[i]);
        ASSERT_TRUE(BASS_ChannelSlideAttribute(h, BASS_ATTRIB_VOL | BASS_SLIDE_LOG, 0.0f, 50));
    }
    // 2000 frames is short of the 2205 frames that 50 ms takes, so neither slide may have finished
    // yet.
    Pull(mixer, 2000);
    EXPECT_EQ(slides[0][1].load() + slides[1][1].load(), 0);
    Pull(mixer, 205); // 2205 frames: 50 ms
    EXPECT_EQ(slides[0][1].load(), 1);
    EXPECT_EQ(slides[1][1].load(), 1);
    EXPECT_FALSE(BASS_ChannelIsSliding(sp, 0));
    // Unpausing sp lets it play at the volume 0 its slide reached. se has ended, so the mixer
    // output stays all zero.
    BASS_Mixer_ChannelFlags(sp, 0, BASS_MIXER_PAUSE);
    for (float v : Pull(mixer, 100))
        ASSERT_EQ(v, 0.0f); // resumed at volume 0
    BASS_StreamFree(mixer);
    BASS_StreamFree(sp);
    BASS_StreamFree(se);
}

// An engine-fed stream that blocks inside its procedure until the gate opens.
struct Gate {
    // Guards open. GateProc waits on opened with this mutex.
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    // Set before GateProc takes the lock. The test can then see that a decoding thread is inside
    // the procedure, and so is holding up the mixer's pull.
    std::atomic<bool> entered {false};
};

// Blocks the pulling thread until open is set under the mutex, then returns a full buffer of
// silence.
DWORD GateProc(HSTREAM, void* buffer, DWORD length, void* user)
{
    auto* gate = static_cast<Gate*>(user);
    gate->entered = true;
    std::unique_lock<std::mutex> lock(gate->mutex);
    gate->opened.wait(lock, [gate] { return gate->open; });
    std::memset(buffer, 0, length);
    return length;
}

TEST(Mixer, QueriesAndSourceChangesDoNotWaitForASourceThatIsDecoding)
{
    // A decoder waiting for network data holds up its mixer, but not the player asking
    // where it is, pausing it in the mixer or setting the equalizer meanwhile.
    HSTREAM mixer = BASS_Mixer_StreamCreate(kRate, 2, kDecode | BASS_MIXER_NONSTOP);
    Gate gate;
    HSTREAM slow = BASS_StreamCreate(kRate, 2, kDecode, GateProc, &gate);
    Counter counter {0, 100000};
    HSTREAM other = BASS_StreamCreate(kRate, 2, kDecode, CounterProc, &counter);
    HFX eq = BASS_ChannelSetFX(mixer, BASS_FX_BFX_PEAKEQ, 1);
    BASS_Mixer_StreamAddChannel(mixer, slow, BASS_MIXER_NORAMPIN);
    // This pull enters the slow source's procedure and stays there until the gate opens.
    std::thread puller([&] { Pull(mixer, 1000); });
    ASSERT_TRUE(WaitFor([&] { return gate.entered.load(); }));
    std::atomic<bool> done {false};
    // The calls are chained with &&, so the first call that fails stops the chain, and ok is
    // false. slow has delivered nothing yet, so its position must be 0. FFT512 answers 256 floats,
    // which is 1024 bytes. After other is added, the mixer lists 2 sources.
    std::thread asker([&] {
        BASS_CHANNELINFO info;
        float value = 0;
        float fft[256];
        BASS_BFX_PEAKEQ band {0, 0, 1.41f, 1000, 3, BASS_BFX_CHANALL};
        bool ok = BASS_ChannelGetPosition(slow, BASS_POS_BYTE) == 0 && BASS_ChannelGetInfo(slow, &info)
            && BASS_ChannelIsActive(mixer) == BASS_ACTIVE_PLAYING
            && BASS_ChannelGetAttribute(mixer, BASS_ATTRIB_FREQ, &value) && value == float(kRate)
            && BASS_ChannelGetData(mixer, fft, BASS_DATA_FFT512) == 1024 && BASS_FXSetParameters(eq, &band)
            && BASS_Mixer_ChannelFlags(slow, BASS_MIXER_PAUSE, BASS_MIXER_PAUSE) != DWORD(-1)
            && BASS_Mixer_StreamAddChannel(mixer, other, BASS_MIXER_NORAMPIN)
            && BASS_Mixer_StreamGetChannels(mixer, nullptr, 0) == 2 && BASS_Mixer_ChannelRemove(other)
            && BASS_ChannelSetAttribute(slow, BASS_ATTRIB_VOL, 0.5f);
        EXPECT_TRUE(ok);
        done = true;
    });
    // The gate is still closed here. If any call in the chain waited for the blocked pull, done
    // could turn true only after the gate opens below, so this check would fail.
    EXPECT_TRUE(WaitFor([&] { return done.load(); }));
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        // open is set under the mutex before notifying, so GateProc cannot check the flag between
        // the change and the wake-up and miss it.
        gate.open = true;
    }
    gate.opened.notify_all();
    // The asker is joined first. The puller can only return once the gate is open.
    asker.join();
    puller.join();
    BASS_StreamFree(mixer);
    BASS_StreamFree(slow);
    BASS_StreamFree(other);
}

// An engine-fed stream of `left` frames holding `level` in every channel.
struct Level {
    // Value written to every sample.
    float level;
    DWORD chans;
    // Frames still to deliver. It reaches exactly 0 on the pull that flags the end.
    int64_t left;
};

DWORD LevelProc(HSTREAM, void* buffer, DWORD length, void* user)
{
    auto* l = static_cast<Level*>(user);
    auto* out = static_cast<float*>(buffer);
    // Only whole frames that fit in length are written, and never more than are left. Example:
    // with chans 1 and length 1024, up to 256 frames.
    const int64_t frames = std::min<int64_t>(length / (4 * l->chans), l->left);
    std::fill(out, out + frames * l->chans, l->level);
    l->left -= frames;
    const DWORD bytes = DWORD(frames * 4 * l->chans);
    return l->left == 0 ? bytes | BASS_STREAMPROC_END : bytes;
}

// Counts END syncs, and those that came while `next` was still paused in the mixer.
struct EndWatch {
    // The source that is to follow the watched one. Its pause flag is read at the moment of the
    // end.
    HSTREAM next;
    std::atomic<int> ends {0};
    std::atomic<int> endsWithNextPaused {0};
};

void WatchEnd(HSYNC, DWORD, DWORD, void* user)
{
    auto* watch = static_cast<EndWatch*>(user);
    ++watch->ends;
    // The sync is MIXTIME, so it runs inside the mix. The flag it reads is the successor's state
    // at the very frame where the first source ended.
    if (BASS_Mixer_ChannelFlags(watch->next, 0, 0) & BASS_MIXER_PAUSE)
        ++watch->endsWithNextPaused;
}

// Pulls in 256-frame periods until at least `frames` frames have arrived, so up to 255 more frames
// may come back. Callers use non-stop mixers, which return a full period on every pull.
std::vector<float> PullPeriods(HSTREAM mixer, size_t frames)
{
    std::vector<float> out;
    while (out.size() < frames * 2) {
        auto period = Pull(mixer, 256);
        out.insert(out.end(), period.begin(), period.end());
    }
    return out;
}

TEST(Mixer, LinkedSourceStartsAtTheFrameWhereTheOneBeforeItEnds)
{
    struct Join {
        DWORD rateA, chansA, rateB, chansB;
    };
    // Each entry joins a source of one rate and channel count to another. Every pair is mixed into
    // a 48000 Hz stereo mixer, covering downsampling, upsampling, mono on either side and no
    // conversion.
    const Join joins[] = {{44100, 2, 48000, 2}, {48000, 2, 44100, 2}, {96000, 2, 44100, 2}, {48000, 1, 48000, 2},
        {48000, 2, 44100, 1}, {48000, 2, 48000, 2}};
    for (const Join& join : joins) {
        SCOPED_TRACE(std::to_string(join.rateA) + "/" + std::to_string(join.chansA) + " -> "
            + std::to_string(join.rateB) + "/" + std::to_string(join.chansB));
        HSTREAM mixer = BASS_Mixer_StreamCreate(48000, 2, kDecode | BASS_MIXER_NONSTOP);
        // Lengths that end inside a period.
        Level a {0.5f, join.chansA, int64_t(join.rateA) * 3 / 10 + 7};
        Level b {0.25f, join.chansB, int64_t(join.rateB) / 5 + 3};
        const double expected = double(a.left) * 48000 / join.rateA + double(b.left) * 48000 / join.rateB;
        HSTREAM first = BASS_StreamCreate(join.rateA, join.chansA, kDecode, LevelProc, &a);
        HSTREAM second = BASS_StreamCreate(join.rateB, join.chansB, kDecode, LevelProc, &b);
        ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, first, BASS_MIXER_NORAMPIN));
        // Added with a ramp-in: a linked start has none, its first frame is at full level.
        ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, second, BASS_MIXER_PAUSE));
        EndWatch watch {second};
        BASS_ChannelSetSync(first, BASS_SYNC_END | BASS_SYNC_MIXTIME, 0, WatchEnd, &watch);
        // Links first to second. When first ends, second is to start at the frame where first
        // stopped, with no ramp.
        ASSERT_TRUE(BASS_Mixer_ChannelSetNext(first, second));

        // 0.6 s at 48000 Hz is 28800 frames, more than the two sources together in every join.
        auto out = PullPeriods(mixer, 48000 * 6 / 10);
        size_t last = 0;
        for (size_t f = 0; f < out.size() / 2; ++f)
            if (out[2 * f] != 0.0f)
                last = f;
        // Every frame up to the last non-zero one must be loud. A single silent frame at the join
        // fails the test. Equal channels show that mono sources reach both sides.
        for (size_t f = 0; f <= last; ++f) {
            ASSERT_GT(std::fabs(out[2 * f]), 0.1f) << "silence at frame " << f;
            ASSERT_EQ(out[2 * f], out[2 * f + 1]) << f;
        }
        // Neither source lost a frame, the first one's resampled tail included.
        EXPECT_NEAR(double(last + 1), expected, 2.0);
        // expected / 3 lies inside the first source, which takes more than half of the total in
        // each join. last - 100 lies inside the second source.
        EXPECT_NEAR(Frame(out, size_t(expected) / 3), 0.5f, 1e-3);
        EXPECT_NEAR(Frame(out, last - 100), 0.25f, 1e-3);
        // The end was told once, and only with the successor playing.
        EXPECT_EQ(watch.ends.load(), 1);
        EXPECT_EQ(watch.endsWithNextPaused.load(), 0);
        // Starting the linked source also cleared its pause flag.
        EXPECT_EQ(BASS_Mixer_ChannelFlags(second, 0, 0) & BASS_MIXER_PAUSE, 0u);
        BASS_StreamFree(mixer);
        BASS_StreamFree(first);
        BASS_StreamFree(second);
    }
}

TEST(Mixer, LinkTakenAwayStartsNothingAndJoinsOnlySourcesOfTheSameMixer)
{
    HSTREAM mixer = BASS_Mixer_StreamCreate(48000, 2, kDecode | BASS_MIXER_NONSTOP);
    HSTREAM other = BASS_Mixer_StreamCreate(48000, 2, kDecode | BASS_MIXER_NONSTOP);
    Level a {0.5f, 2, 1000}, b {0.25f, 2, 1000}, c {0.25f, 2, 1000};
    HSTREAM first = BASS_StreamCreate(44100, 2, kDecode, LevelProc, &a);
    HSTREAM second = BASS_StreamCreate(44100, 2, kDecode, LevelProc, &b);
    HSTREAM elsewhere = BASS_StreamCreate(44100, 2, kDecode, LevelProc, &c);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, first, BASS_MIXER_NORAMPIN));
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, second, BASS_MIXER_PAUSE));
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(other, elsewhere, BASS_MIXER_PAUSE));

    // elsewhere belongs to another mixer, so the link is refused with BASS_ERROR_NOTAVAIL.
    EXPECT_FALSE(BASS_Mixer_ChannelSetNext(first, elsewhere));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOTAVAIL);
    EXPECT_FALSE(BASS_Mixer_ChannelSetNext(first, first));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
    ASSERT_TRUE(BASS_Mixer_ChannelSetNext(first, second));
    // Passing 0 removes the link that was just set.
    ASSERT_TRUE(BASS_Mixer_ChannelSetNext(first, 0));

    EndWatch watch {second};
    BASS_ChannelSetSync(first, BASS_SYNC_END | BASS_SYNC_MIXTIME, 0, WatchEnd, &watch);
    // first ends after 1000 frames at 44100 Hz, about 1088 mixer frames. The rest is what second
    // would have played if the link had stayed.
    auto out = PullPeriods(mixer, 4096);
    EXPECT_EQ(watch.ends.load(), 1);
    EXPECT_NE(BASS_Mixer_ChannelFlags(second, 0, 0) & BASS_MIXER_PAUSE, 0u);
    // second stayed paused, so frame 4000 is non-stop silence.
    EXPECT_EQ(Frame(out, 4000), 0.0f);
    for (HSTREAM handle : {mixer, other, first, second, elsewhere})
        BASS_StreamFree(handle);
}

TEST(Effects, PeakEqChangesTheCentreLevelByItsGain)
{
    for (float gain : {6.0f, -9.0f}) {
        // One second of a 1000 Hz tone, centred on the first band.
        Buffer tone {Sine(1000, kRate)};
        HSTREAM stream = BASS_StreamCreate(kRate, 2, kDecode, BufferProc, &tone);
        HFX eq = BASS_ChannelSetFX(stream, BASS_FX_BFX_PEAKEQ, 1);
        ASSERT_NE(eq, 0u);
        BASS_BFX_PEAKEQ band {0, 0, 1.41f, 1000, gain, BASS_BFX_CHANALL};
        ASSERT_TRUE(BASS_FXSetParameters(eq, &band));
        // The band index is 1, so this adds a band instead of replacing band 0. At 8000 Hz it must
        // leave the 1000 Hz level almost unchanged.
        BASS_BFX_PEAKEQ other {1, 0, 1.41f, 8000, 12, BASS_BFX_CHANALL}; // a second band far away
        ASSERT_TRUE(BASS_FXSetParameters(eq, &other));
        auto out = DecodeAll(stream);
        // Index 8820 counts floats. That is 4410 frames, or the first 100 ms, which are skipped
        // before comparing RMS. The ratio in dB must match the band's gain to within 0.5 dB.
        double db = 20 * std::log10(Rms(out, 8820) / Rms(tone.samples, 8820));
        EXPECT_NEAR(db, gain, 0.5) << gain;
        BASS_StreamFree(stream);
    }
}

TEST(Effects, PriorityOrderVolumeFadeAndCompressor)
{
    Buffer tone {Sine(440, kRate, 0.9f)};
    HSTREAM stream = BASS_StreamCreate(kRate, 2, kDecode, BufferProc, &tone);
    // The volume effect gets priority 1 and the compressor priority 10, so the compressor runs
    // first.
    HFX volume = BASS_ChannelSetFX(stream, BASS_FX_VOLUME, 1);
    HFX compressor = BASS_ChannelSetFX(stream, BASS_FX_BFX_COMPRESSOR2, 10);
    // Fades from 1 to 0 over 0.5 s, which is 22050 frames at kRate. Every sample from frame 22050
    // on must be exactly 0.
    BASS_FX_VOLUME_PARAM fade {0.0f, 1.0f, 0.5f, 0};
    ASSERT_TRUE(BASS_FXSetParameters(volume, &fade));
    BASS_BFX_COMPRESSOR2 limiter {0, -1, 10, 5, 100, BASS_BFX_CHANALL};
    ASSERT_TRUE(BASS_FXSetParameters(compressor, &limiter));
    auto out = DecodeAll(stream);
    // The compressor (higher priority, first) holds peaks near -1 dBFS; the fade then ends at silence.
    float peak = 0;
    // Frames 4410 to 8820 are the span from 0.1 s to 0.2 s, after the compressor's 5 ms attack.
    for (size_t i = 4410 * 2; i < 8820 * 2; ++i)
        peak = std::max(peak, std::fabs(out[i]));
    EXPECT_LT(peak, 0.9f);
    for (size_t i = 22050 * 2; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0.0f);
    EXPECT_TRUE(BASS_ChannelRemoveFX(stream, compressor));
    // After removal the handle no longer names an effect, so setting its parameters fails.
    EXPECT_FALSE(BASS_FXSetParameters(compressor, &limiter));
    BASS_StreamFree(stream);
}

TEST(ChannelData, Fft512FindsTheToneAndRemovesDc)
{
    HSTREAM mixer = BASS_Mixer_StreamCreate(kRate, 2, kDecode | BASS_MIXER_NONSTOP);
    // 44100 * 40 / 512 ≈ 3445.3 Hz sits exactly on bin 40 of a 512-point transform at 44100 Hz,
    // whose bins are about 86.1 Hz apart.
    Buffer tone {Sine(44100.0 * 40 / 512, kRate)};
    for (float& s : tone.samples)
        s += 0.25f; // a DC offset
    HSTREAM source = BASS_StreamCreate(kRate, 2, kDecode, BufferProc, &tone);
    BASS_Mixer_StreamAddChannel(mixer, source, BASS_MIXER_NORAMPIN);
    // The pull gives the mixer audio to take a spectrum from.
    Pull(mixer, 2048);
    float fft[256];
    // FFT512 answers 256 floats, which is 1024 bytes. REMOVEDC takes out the 0.25 offset, so bin 0
    // ends up near nothing.
    ASSERT_EQ(BASS_ChannelGetData(mixer, fft, BASS_DATA_FFT512 | BASS_DATA_FFT_REMOVEDC), 1024u);
    int peak = int(std::max_element(fft, fft + 256) - fft);
    EXPECT_EQ(peak, 40);
    EXPECT_NEAR(fft[40], 0.25f, 0.05f);
    EXPECT_LT(fft[0], 1e-6f);
    // Taking a spectrum of a mixer does not consume its audio.
    EXPECT_EQ(BASS_ChannelGetPosition(mixer, BASS_POS_BYTE), 2048u * 8);
    BASS_StreamFree(mixer);
    BASS_StreamFree(source);
}

TEST(Streams, ResamplingIntoTheMixerKeepsPitchAndLength)
{
    LoadPlugins();
    HSTREAM tone = BASS_StreamCreateFile(FALSE, Media("tone48k.wav").c_str(), 0, 0, kDecode);
    ASSERT_NE(tone, 0u);
    HSTREAM mixer = BASS_Mixer_StreamCreate(kRate, 2, kDecode | BASS_MIXER_END);
    BASS_Mixer_StreamAddChannel(mixer, tone, BASS_MIXER_NORAMPIN);
    // The mixer has BASS_MIXER_END, so it ends with the file. One second must come out as 44100
    // frames, give or take 2.
    auto out = DecodeAll(mixer);
    EXPECT_NEAR(double(out.size() / 2), 44100.0, 2.0);
    // In the middle half second 1000 Hz makes 500 cycles.
    EXPECT_NEAR(RisingCrossings(out, 11025, 33075), 500, 1);
    BASS_StreamFree(mixer);
    BASS_StreamFree(tone);
}

TEST(Streams, MonoSourceReachesBothSidesOfAStereoMixerAtFullLevel)
{
    HSTREAM mixer = BASS_Mixer_StreamCreate(kRate, 2, kDecode | BASS_MIXER_NONSTOP);
    Buffer mono;
    // Values rise with each sample, so a sample that is misplaced or scaled shows up.
    for (int i = 0; i < 1000; ++i)
        mono.samples.push_back(float(i + 1) / 1e4f);
    HSTREAM source = BASS_StreamCreate(kRate, 1, kDecode, BufferProc, &mono);
    // BASS_MIXER_DOWNMIX maps the mono source onto the mixer's two channels. Both sides must equal
    // the source sample exactly, with no reduced level.
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, source, BASS_MIXER_NORAMPIN | BASS_MIXER_DOWNMIX));
    auto out = Pull(mixer, 1000);
    for (size_t i = 0; i < 1000; ++i) {
        ASSERT_EQ(out[2 * i], mono.samples[i]) << i;
        ASSERT_EQ(out[2 * i + 1], mono.samples[i]) << i;
    }
    BASS_StreamFree(mixer);
    BASS_StreamFree(source);
}

TEST(Streams, TempoStreamPlaysFasterAtTheSamePitch)
{
    // Two seconds of a 500 Hz tone.
    Buffer tone {Sine(500, kRate * 2)};
    HSTREAM source = BASS_StreamCreate(kRate, 2, kDecode, BufferProc, &tone);
    HSTREAM tempo = BASS_FX_TempoCreate(source, kDecode);
    ASSERT_NE(tempo, 0u);
    EXPECT_EQ(BASS_FX_TempoGetSource(tempo), source);
    ASSERT_TRUE(BASS_ChannelSetAttribute(tempo, BASS_ATTRIB_TEMPO_OPTION_USE_QUICKALGO, 1));
    ASSERT_TRUE(BASS_ChannelSetAttribute(tempo, BASS_ATTRIB_TEMPO_OPTION_PREVENT_CLICK, 1));
    // +100% tempo means double speed. Two seconds of input become about 44100 frames, to within
    // 10%.
    ASSERT_TRUE(BASS_ChannelSetAttribute(tempo, BASS_ATTRIB_TEMPO, 100.0f));
    auto out = DecodeAll(tempo);
    EXPECT_NEAR(double(out.size() / 2), 44100.0, 4410.0);
    // Frames 4411 to 26460 span half a second of output. At an unchanged 500 Hz pitch that holds
    // 250 cycles.
    EXPECT_NEAR(RisingCrossings(out, 4411, 26460), 250, 5);
    BASS_StreamFree(tempo);
    BASS_StreamFree(source);
}

TEST(Streams, EngineFedStreamRestartsFromZeroOnly)
{
    Counter counter {0, 100};
    HSTREAM stream = BASS_StreamCreate(kRate, 2, kDecode, CounterProc, &counter);
    // 100 frames is 200 floats, and the stream stops at its end.
    EXPECT_EQ(DecodeAll(stream).size(), 200u);
    EXPECT_EQ(BASS_ChannelIsActive(stream), DWORD(BASS_ACTIVE_STOPPED));
    // A stream fed by a procedure can only go back to 0, so a seek to 80 bytes is refused.
    EXPECT_FALSE(BASS_ChannelSetPosition(stream, 80, BASS_POS_BYTE));
    // The procedure keeps its own position, so it is reset before the engine restarts the stream.
    // Otherwise the replay would find nothing left.
    counter.next = 0;
    EXPECT_TRUE(BASS_ChannelSetPosition(stream, 0, BASS_POS_BYTE));
    EXPECT_EQ(BASS_ChannelIsActive(stream), DWORD(BASS_ACTIVE_PLAYING));
    EXPECT_EQ(DecodeAll(stream).size(), 200u);
    std::atomic<int> frees[2] {};
    // A MIXTIME FREE sync runs inside BASS_StreamFree, so the count is already 1 when that call
    // returns.
    BASS_ChannelSetSync(stream, BASS_SYNC_FREE | BASS_SYNC_MIXTIME, 0, CountSync, frees);
    BASS_StreamFree(stream);
    EXPECT_EQ(frees[0].load(), 1);
}

// Plays a mixer on a capture PCM of the test ALSA configuration until it ends, and
// answers what the PCM wrote. `addSources` puts the mixer's sources in.
std::vector<char> PlayThroughPcm(const std::string& pcm, DWORD rate, DWORD chans,
    const std::function<void(HSTREAM)>& addSources)
{
    UseTestAlsaConfig();
    LoadPlugins();
    std::string capture = TempPath(pcm + ".raw");
    // The device name carries a FILE option naming the capture path. The PCM writes what it plays
    // to that file.
    DWORD device = BASS_AddDevice((pcm + ":FILE=" + capture).c_str(), pcm.c_str());
    EXPECT_NE(device, DWORD(-1));
    // BASS_DEVICE_FREQ asks the device for exactly `rate`. On failure the answer is empty, so
    // every later comparison with it fails.
    if (!BASS_Init(int(device), rate, BASS_DEVICE_FREQ, nullptr, nullptr)) {
        ADD_FAILURE() << "init " << pcm << ": " << BASS_ErrorGetCode();
        return {};
    }
    // No BASS_STREAM_DECODE: the mixer plays on the device. BASS_MIXER_END lets it end after its
    // sources.
    HSTREAM mixer = BASS_Mixer_StreamCreate(rate, chans, BASS_SAMPLE_FLOAT | BASS_MIXER_END);
    EXPECT_NE(mixer, 0u);
    std::atomic<int> ends[2] {};
    BASS_ChannelSetSync(mixer, BASS_SYNC_END, 0, CountSync, ends);
    addSources(mixer);
    EXPECT_TRUE(BASS_ChannelPlay(mixer, FALSE));
    EXPECT_TRUE(WaitFor([&] { return ends[0] == 1; }));
    EXPECT_TRUE(BASS_Free()); // plays out what the PCM holds
    // Reads the whole capture file as raw bytes.
    std::ifstream in(capture, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<char> Bytes(const std::vector<float>& samples)
{
    // The floats' bytes in host order, so they can be compared byte for byte with what a float PCM
    // wrote.
    std::vector<char> bytes(samples.size() * 4);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

TEST(Devices, NoSoundDefaultAndFilePcmPlayback)
{
    BASS_DEVICEINFO info;
    // Device 0 is the no-sound device and device 1 is the default one, which must be both enabled
    // and flagged default.
    ASSERT_TRUE(BASS_GetDeviceInfo(0, &info));
    ASSERT_TRUE(BASS_GetDeviceInfo(1, &info));
    EXPECT_STREQ(info.driver, "default");
    EXPECT_EQ(info.flags & (BASS_DEVICE_ENABLED | BASS_DEVICE_DEFAULT),
        DWORD(BASS_DEVICE_ENABLED | BASS_DEVICE_DEFAULT));

    // Two halves of one signal, the second with a start delay of the first's length, read
    // back from the PCM's file.
    HSTREAM a = 0, b = 0;
    auto captured = PlayThroughPcm("capture", kRate, 2, [&](HSTREAM mixer) {
        a = BASS_StreamCreateFile(FALSE, Media("half-a.flac").c_str(), 0, 0, kDecode);
        b = BASS_StreamCreateFile(FALSE, Media("half-b.flac").c_str(), 0, 0, kDecode);
        ASSERT_NE(a, 0u);
        ASSERT_NE(b, 0u);
        // The device is already open inside the callback, so opening it again is refused with
        // BASS_ERROR_ALREADY.
        EXPECT_FALSE(BASS_Init(int(BASS_GetDevice()), kRate, 0, nullptr, nullptr));
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
        BASS_INFO devInfo;
        ASSERT_TRUE(BASS_GetInfo(&devInfo));
        EXPECT_EQ(devInfo.freq, kRate);
        EXPECT_EQ(BASS_IsStarted(), DWORD(BASS_ACTIVE_PLAYING));
        BASS_Mixer_StreamAddChannel(mixer, a, BASS_MIXER_NORAMPIN);
        // The start delay is a's length in bytes. b is expected to begin right after a's last
        // frame, so the capture equals the whole signal.
        BASS_Mixer_StreamAddChannelEx(mixer, b, BASS_MIXER_NORAMPIN, BASS_ChannelGetLength(a, BASS_POS_BYTE), 0);
    });
    // The capture must match the reference decode of the whole signal byte for byte.
    EXPECT_TRUE(captured == Bytes(FfmpegDecode(Media("signal.flac"))));
    BASS_StreamFree(a);
    BASS_StreamFree(b);
}

// What a player's gapless stream does: one engine-fed stream that, when its track runs
// out, goes on with the next in the same pull.
struct Chain {
    // Decoding streams, one per track, played in order.
    std::vector<HSTREAM> parts;
    // Index of the part now being read. It moves past a part once that part answers DWORD(-1).
    size_t current = 0;
};

DWORD ChainProc(HSTREAM, void* buffer, DWORD length, void* user)
{
    auto* chain = static_cast<Chain*>(user);
    DWORD done = 0;
    // Fills the buffer from one part after another within the same pull. Example: length 4096 with
    // 1000 bytes left in part 0 gives 1000 bytes, then DWORD(-1) moves on to part 1, which
    // supplies the other 3096 bytes.
    while (done < length && chain->current < chain->parts.size()) {
        DWORD n = BASS_ChannelGetData(chain->parts[chain->current], static_cast<char*>(buffer) + done,
            (length - done) | BASS_DATA_FLOAT);
        if (n == DWORD(-1)) {
            ++chain->current;
            continue;
        }
        done += n;
        // A part with nothing to give right now ends the pull with what was gathered. The end is
        // not flagged, because current still points at that part.
        if (n == 0)
            break;
    }
    // The end is flagged only once current has passed the last part.
    return chain->current >= chain->parts.size() ? done | BASS_STREAMPROC_END : done;
}

TEST(Devices, GaplessChainOfHalvesPlaysTheWholeSignal)
{
    // Halves in both formats must join into the same bytes as the whole signal.
    for (const char* kind : {"flac", "wav"}) {
        Chain chain;
        std::atomic<int> ends[2] {};
        auto captured = PlayThroughPcm("capture", kRate, 2, [&](HSTREAM mixer) {
            for (const char* half : {"half-a.", "half-b."})
                chain.parts.push_back(
                    BASS_StreamCreateFile(FALSE, Media(half + std::string(kind)).c_str(), 0, 0, kDecode));
            HSTREAM gapless = BASS_StreamCreate(kRate, 2, kDecode, ChainProc, &chain);
            BASS_ChannelSetSync(gapless, BASS_SYNC_END, 0, CountSync, ends);
            BASS_Mixer_StreamAddChannel(mixer, gapless, BASS_MIXER_NORAMPIN);
        });
        EXPECT_TRUE(captured == Bytes(FfmpegDecode(Media("signal.flac"))))
            << kind << ": " << captured.size() << " bytes";
        // The gapless stream tells its own end once, and only after all its parts have ended.
        EXPECT_TRUE(WaitFor([&] { return ends[0] == 1; }));
        for (HSTREAM part : chain.parts)
            BASS_StreamFree(part);
    }
}

TEST(Devices, PcmsThatRefuseFloatOrTheChannelCountGetWhatTheyTake)
{
    // No float: signed 32-bit, which keeps 16-bit sources bit for bit.
    auto s32 = PlayThroughPcm("capture-s32", kRate, 2, [](HSTREAM mixer) {
        // This PCM refuses float, so it gets signed 32-bit, and the bytes are compared with a
        // signed 32-bit decode of the same file.
        BASS_Mixer_StreamAddChannel(mixer, BASS_StreamCreateFile(FALSE, Media("half-a.flac").c_str(), 0, 0, kDecode),
            BASS_MIXER_NORAMPIN);
    });
    EXPECT_TRUE(s32 == FfmpegDecodeAs(Media("half-a.flac"), "s32le")) << s32.size() << " bytes";
    // Two channels only: mono goes to both at full level.
    auto stereo = PlayThroughPcm("capture-stereo", kRate, 1, [](HSTREAM mixer) {
        BASS_Mixer_StreamAddChannel(mixer, BASS_StreamCreateFile(FALSE, Media("mono.flac").c_str(), 0, 0, kDecode),
            BASS_MIXER_NORAMPIN);
    });
    std::vector<float> mono = FfmpegDecode(Media("mono.flac")), both;
    // Each mono sample is written twice, interleaved, which is what the PCM must have received.
    for (float v : mono)
        both.insert(both.end(), {v, v});
    EXPECT_TRUE(stereo == Bytes(both)) << stereo.size() << " bytes";
}

TEST(Devices, TheDeviceThatDefaultPlaysToIsFlaggedDefault)
{
    // A file PCM that writes to /dev/null and carries a description, so it is listed as a device.
    const std::string output = "pcm.testout { type file slave.pcm \"null\" file \"/dev/null\" format \"raw\" "
                               "hint.description \"Test output\" }\n";
    // Three forms of default that all end at testout: a plug over it, a plain alias, and a plug
    // over a plug.
    const char* defaults[] = {
        "pcm.!default { type plug slave.pcm \"testout\" }\n", // a plug over it
        "pcm.!default \"testout\"\n", // an alias
        "pcm.!default { type plug slave.pcm \"mid\" }\npcm.mid { type plug slave { pcm \"testout\" } }\n",
    };
    int round = 0;
    for (const char* defaultPcm : defaults) {
        // A new file each time: alsa-lib reloads only a configuration whose file changed by its times.
        std::string conf = TempPath("default-" + std::to_string(round++) + ".conf");
        std::ofstream(conf) << output << defaultPcm;
        // The system configuration is loaded first, then the test file, whose !default entry
        // overrides the system's default.
        setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + conf).c_str(), 1);
        BASS_DEVICEINFO info;
        // Device 1 stays flagged default whatever the configuration says.
        ASSERT_TRUE(BASS_GetDeviceInfo(1, &info));
        EXPECT_EQ(info.flags & BASS_DEVICE_DEFAULT, DWORD(BASS_DEVICE_DEFAULT));
        std::vector<std::string> flagged;
        bool listed = false;
        // Device numbers from 2 are walked until BASS_GetDeviceInfo fails. Exactly one of them,
        // testout, may carry the default flag.
        for (DWORD i = 2; BASS_GetDeviceInfo(i, &info); ++i) {
            listed = listed || std::string(info.driver) == "testout";
            if (info.flags & BASS_DEVICE_DEFAULT)
                flagged.push_back(info.driver);
        }
        EXPECT_TRUE(listed) << defaultPcm;
        EXPECT_EQ(flagged, std::vector<std::string> {"testout"}) << defaultPcm;
    }
    // Where it cannot be told, only device 1 is the default.
    unsetenv("ALSA_CONFIG_PATH");
    // Without the test configuration no other device may be flagged.
    BASS_DEVICEINFO info;
    ASSERT_TRUE(BASS_GetDeviceInfo(1, &info));
    for (DWORD i = 2; BASS_GetDeviceInfo(i, &info); ++i)
        EXPECT_EQ(info.flags & BASS_DEVICE_DEFAULT, 0u) << info.driver;
}

TEST(Devices, NoSoundDeviceTakesPlayingChannels)
{
    ASSERT_TRUE(BASS_Init(0, kRate, 0, nullptr, nullptr) || BASS_ErrorGetCode() == BASS_ERROR_ALREADY);
    EXPECT_EQ(BASS_GetDevice(), 0u);
    // 441 frames is 10 ms at kRate, so the stream ends quickly even on the no-sound device.
    Counter counter {0, 441}; // 10 ms
    HSTREAM stream = BASS_StreamCreate(kRate, 2, BASS_SAMPLE_FLOAT, CounterProc, &counter);
    ASSERT_NE(stream, 0u);
    std::atomic<int> ends[2] {};
    BASS_ChannelSetSync(stream, BASS_SYNC_END, 0, CountSync, ends);
    ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
    EXPECT_TRUE(WaitFor([&] { return ends[0] == 1; }));
    EXPECT_TRUE(BASS_Pause());
    EXPECT_EQ(BASS_IsStarted(), DWORD(BASS_ACTIVE_PAUSED));
    EXPECT_TRUE(BASS_Stop());
    // The device is stopped, so starting a channel fails with BASS_ERROR_START until BASS_Start.
    EXPECT_FALSE(BASS_ChannelPlay(stream, TRUE));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_START);
    EXPECT_TRUE(BASS_Start());
    EXPECT_TRUE(BASS_Free());
    // Freeing the device leaves its channels stopped.
    EXPECT_EQ(BASS_ChannelIsActive(stream), DWORD(BASS_ACTIVE_STOPPED));
}

} // namespace

namespace {

TEST(Devices, UnrecoverableWriteErrorFiresDeviceFailureOnce)
{
    // Writing to /dev/full always fails on Linux, so every write to this file PCM fails.
    DWORD device = BASS_AddDevice("file:FILE=/dev/full,FORMAT=raw", "full disk");
    ASSERT_TRUE(BASS_Init(int(device), kRate, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
    HSTREAM mixer = BASS_Mixer_StreamCreate(kRate, 2, BASS_SAMPLE_FLOAT | BASS_MIXER_NONSTOP);
    ASSERT_NE(mixer, 0u);
    std::atomic<int> failures[2] {};
    // A device failure sync is set on the playing mixer. Its data is 0, so it counts in
    // failures[0].
    ASSERT_NE(BASS_ChannelSetSync(mixer, BASS_SYNC_DEV_FAIL, 0, CountSync, failures), 0u);
    ASSERT_TRUE(BASS_ChannelPlay(mixer, FALSE));
    EXPECT_TRUE(WaitFor([&] { return failures[0] == 1; }));
    // A failed device counts as stopped until it is started again, which tries the PCM anew.
    EXPECT_EQ(BASS_IsStarted(), DWORD(BASS_ACTIVE_STOPPED));
    EXPECT_EQ(failures[0].load(), 1);
    // Starting the device again tries the PCM anew. That attempt fails in the same way and is told
    // a second time.
    EXPECT_TRUE(BASS_Start());
    EXPECT_TRUE(WaitFor([&] { return failures[0] == 2; }));
    EXPECT_TRUE(BASS_Free());
    // Freeing the failed device tells no further failure.
    EXPECT_EQ(failures[0].load(), 2);
}

} // namespace
