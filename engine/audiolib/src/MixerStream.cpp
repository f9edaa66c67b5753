/*
 * Mixes a mixer's source channels into each output period. produce() walks a snapshot of the
 * source list, and mixSource() pulls each unpaused source through readSource(), which converts
 * rate and channel count with a per-source Resampler when they differ from the mixer's, then
 * ramps, applies volume and adds it in. Control calls change shared Source fields through atomics
 * or m_sourcesMutex; the other fields belong to the mixing thread. A source that ends mid-period
 * hands the remaining frames to its linked successor in the same mix.
 */
#include "MixerStream.h"

#include "Config.h"
#include "ErrorState.h"

#include <algorithm>
#include <cstring>

namespace audiolib {

MixerStream::MixerStream(DWORD freq, DWORD chans, DWORD flags)
    : Channel(freq, chans, flags | BASS_SAMPLE_FLOAT, BASS_CTYPE_STREAM_MIXER)
{
    keepHistory();
}

bool MixerStream::addSource(const std::shared_ptr<Channel>& channel, DWORD flags, int64_t delayFrames)
{
    std::lock_guard<std::mutex> lock(m_sourcesMutex);
    // A channel can be a source once per mixer; a second add fails with BASS_ERROR_ALREADY.
    for (auto& s : m_sources)
        if (s->channel == channel)
            return Fail(BASS_ERROR_ALREADY, false);
    auto source = std::make_shared<Source>();
    source->channel = channel;
    source->flags = flags;
    source->delay = delayFrames > 0 ? delayFrames : 0;
    // The generation at adding lets prepareConverter tell later whether the channel changed and
    // needs a fresh converter.
    source->generation = channel->generation();
    source->rampLeft = (flags & BASS_MIXER_NORAMPIN) ? 0 : BASS_MIXER_RAMP_FRAMES;
    // Added paused: the mix that unpauses it restarts the ramp unless NORAMPIN is set.
    source->wasPaused = flags & BASS_MIXER_PAUSE;
    // A converter left by an earlier removal of this same handle is moved to readyConverter, so it
    // is used again instead of rebuilt.
    for (auto spare = m_spareConverters.begin(); spare != m_spareConverters.end(); ++spare) {
        if (spare->handle != channel->handle())
            continue;
        source->readyConverter = spare->converter.release();
        m_spareConverters.erase(spare);
        break;
    }
    channel->setOwner(std::static_pointer_cast<MixerStream>(shared_from_this()));
    channel->stalled = false;
    m_sources.push_back(std::move(source));
    return true;
}

bool MixerStream::removeSource(DWORD handle)
{
    std::lock_guard<std::mutex> lock(m_sourcesMutex);
    auto it = std::find_if(m_sources.begin(), m_sources.end(),
        [handle](const std::shared_ptr<Source>& s) { return s->channel->handle() == handle; });
    if (it == m_sources.end())
        return false;
    (*it)->channel->setOwner(nullptr);
    (*it)->removed = true;
    // Nothing more of it will be mixed: an end it was holding back is due now.
    (*it)->channel->holdEndSync(false);
    // A converter made by setSuccessor and never taken is kept as a spare; once there are
    // kMaxSpareConverters (4), the oldest is dropped first.
    if (Resampler* ready = (*it)->readyConverter.exchange(nullptr)) {
        if (m_spareConverters.size() >= kMaxSpareConverters)
            m_spareConverters.erase(m_spareConverters.begin());
        m_spareConverters.push_back({handle, std::unique_ptr<Resampler>(ready)});
    }
    // A mix in progress may still hold this Source through its snapshot; the removed flag set
    // above is what keeps it from being mixed again.
    m_sources.erase(it);
    return true;
}

bool MixerStream::sourceFlags(DWORD handle, DWORD flags, DWORD mask, DWORD* result)
{
    std::lock_guard<std::mutex> lock(m_sourcesMutex);
    for (auto& s : m_sources) {
        if (s->channel->handle() != handle)
            continue;
        // The mixing thread clears the pause flag of a successor it starts: never overwrite that.
        DWORD before = s->flags.load();
        // Only the bits in mask change: before = PAUSE|NORAMPIN, mask = PAUSE, flags = 0 gives
        // NORAMPIN. The loop retries if the flags changed meanwhile.
        while (!s->flags.compare_exchange_weak(before, (before & ~mask) | (flags & mask))) { }
        *result = (before & ~mask) | (flags & mask);
        return true;
    }
    return false;
}

bool MixerStream::setSuccessor(DWORD handle, DWORD next)
{
    if (handle == next)
        return Fail(BASS_ERROR_ILLPARAM, false);
    // Both sources are found under the list lock; the converter is built after it is released, and
    // the shared_ptrs keep both alive.
    std::shared_ptr<Source> from, to;
    {
        std::lock_guard<std::mutex> lock(m_sourcesMutex);
        for (auto& s : m_sources) {
            if (s->channel->handle() == handle)
                from = s;
            else if (next && s->channel->handle() == next)
                to = s;
        }
    }
    if (!from || (next && !to))
        return Fail(BASS_ERROR_NOTAVAIL, false);
    if (!to) {
        from->successor = 0;
        from->channel->holdEndSync(false);
        return true;
    }
    const float rate = to->channel->playFreq();
    // Only a successor whose rate or channel count differs from the mixer's gets a converter; a
    // valid one replaces, and deletes, any already waiting.
    if (rate != float(freq()) || to->channel->chans() != chans()) {
        auto converter = makeConverter(rate, to->channel->chans());
        if (converter->valid())
            delete to->readyConverter.exchange(converter.release());
    }
    // Held before the link is visible: the end then always waits for the frame the successor starts at.
    from->channel->holdEndSync(true);
    from->successor = next;
    // A mix that found the source's end between the two found no link and let the end go: the end belongs
    // to whoever hears of it then, and the link is taken back so that nothing starts it a period late.
    if (!from->channel->isEndSyncHeld()) {
        DWORD linked = next;
        // Clears the link only if it is still `next`, so a link already taken by the mixing thread
        // or set anew is left alone.
        from->successor.compare_exchange_strong(linked, 0);
    }
    return true;
}

std::vector<DWORD> MixerStream::sourceHandles()
{
    std::lock_guard<std::mutex> lock(m_sourcesMutex);
    std::vector<DWORD> handles;
    for (auto& s : m_sources)
        handles.push_back(s->channel->handle());
    return handles;
}

std::vector<std::shared_ptr<MixerStream::Source>> MixerStream::sourcesSnapshot()
{
    std::lock_guard<std::mutex> lock(m_sourcesMutex);
    return m_sources;
}

void MixerStream::release()
{
    std::lock_guard<std::mutex> lock(m_sourcesMutex);
    for (auto& s : m_sources) {
        s->channel->setOwner(nullptr);
        s->removed = true;
        s->channel->holdEndSync(false);
    }
    m_sources.clear();
    m_spareConverters.clear();
}

bool MixerStream::seekSource(int64_t frame)
{
    // A mixer has no stream of its own to seek; position 0 only drops what was buffered.
    if (frame != 0)
        return Fail(BASS_ERROR_NOTAVAIL, false);
    return true;
}

// Rebuilds the converter when the channel's generation changed, or when one is needed and none
// exists at the current rate; a rebuild also clears drained. Example: a 48000 Hz stereo source in
// a 44100 Hz stereo mixer needs one, and a later play rate of 47000 Hz makes a new one.
void MixerStream::prepareConverter(Source& s)
{
    float rate = s.channel->playFreq();
    uint64_t generation = s.channel->generation();
    bool needed = rate != float(freq()) || s.channel->chans() != chans();
    if (generation == s.generation && (!needed || (s.converter && s.converterRate == rate)))
        return;
    s.generation = generation;
    s.drained = false;
    s.converter.reset();
    s.converterRate = 0;
    if (!needed)
        return;
    std::unique_ptr<Resampler> converter(s.readyConverter.exchange(nullptr));
    // The converter from setSuccessor is used only if it takes this rate and channel count;
    // otherwise a new one is made.
    if (!converter || !converter->takes(int(rate), int(s.channel->chans())))
        converter = makeConverter(rate, s.channel->chans());
    if (converter->valid()) {
        s.converter = std::move(converter);
        s.converterRate = rate;
    }
}

std::unique_ptr<Resampler> MixerStream::makeConverter(float rate, DWORD sourceChans)
{
    return std::make_unique<Resampler>(int(rate), int(sourceChans), int(freq()), int(chans()),
        int(Config::Get(BASS_CONFIG_SRC)));
}

int64_t MixerStream::readSource(Source& s, float* out, int64_t frames, bool& ended)
{
    prepareConverter(s);
    if (!s.converter) {
        if (s.channel->chans() != chans()) { // no converter could be made
            ended = true;
            return 0;
        }
        int64_t n = s.channel->pull(out, frames);
        if (n < 0) {
            ended = true;
            return 0;
        }
        // A source that gave its last frames in this pull is short because it ended, not stalled.
        if (s.channel->ended())
            ended = true;
        return n;
    }
    int64_t done = 0;
    const DWORD inChans = s.channel->chans();
    while (done < frames) {
        int64_t room = frames - done;
        float* dest = out + done * chans();
        if (s.drained) {
            ended = true;
            break;
        }
        // Pulls the input count the converter reports for room output frames, at least one.
        int64_t want = std::max<int64_t>(1, s.converter->inputFor(room));
        if (m_input.size() < size_t(want) * inChans)
            m_input.resize(size_t(want) * inChans);
        int64_t n = s.channel->pull(m_input.data(), want);
        // After the end the converter is called with no input to give out what it still holds;
        // once that yields nothing the source is drained, and the next pass sets ended.
        if (n < 0) {
            int64_t got = s.converter->convert(nullptr, 0, dest, room);
            done += got;
            if (got == 0)
                s.drained = true;
            continue;
        }
        int64_t got = s.converter->convert(m_input.data(), n, dest, room);
        done += got;
        if (n == 0 && got == 0)
            break; // the source has nothing yet
    }
    return done;
}

// Fades in with gains 1/(R+1), 2/(R+1) up to R/(R+1), for R = BASS_MIXER_RAMP_FRAMES; rampLeft
// carries across calls, so a ramp may span several periods.
void MixerStream::Ramp(Source& s, float* samples, int64_t frames, int channels)
{
    for (int64_t f = 0; f < frames && s.rampLeft > 0; ++f, --s.rampLeft) {
        float gain = float(BASS_MIXER_RAMP_FRAMES - s.rampLeft + 1) / float(BASS_MIXER_RAMP_FRAMES + 1);
        for (int c = 0; c < channels; ++c)
            samples[f * channels + c] *= gain;
    }
}

void MixerStream::mixSource(Source& s, float* out, int64_t begin, int64_t frames, const SourceList& sources,
    MixTally& tally)
{
    const int channels = int(chans());
    // Marks the source as mixed in this period, so a successor met again later in the list is not
    // mixed twice.
    s.mixedIn = m_mixCount;
    tally.anyActive = true;
    int64_t offset = begin;
    // Delay is spent before reading. Example: 256-frame period, begin 0, delay 100: the source
    // reads 156 frames from frame 100; with delay 300 it reads nothing and 44 remain.
    if (s.delay > 0) {
        const int64_t wait = std::min(s.delay, frames - begin);
        s.delay -= wait;
        offset += wait;
    }
    bool sourceEnded = false;
    int64_t got = offset < frames ? readSource(s, m_buffer.data(), frames - offset, sourceEnded) : 0;
    if (got > 0) {
        Ramp(s, m_buffer.data(), got, channels);
        s.channel->applyVolume(m_buffer.data(), got, channels, int(freq()));
        float* dest = out + offset * channels;
        const float* src = m_buffer.data();
        for (int64_t k = 0, count = got * channels; k < count; ++k)
            dest[k] += src[k];
    }
    // The volume moved with the frames mixed; the time before the start and any shortfall
    // still count for a slide.
    s.channel->advanceVolume(frames - got, int(freq()));
    const int64_t total = offset + got;
    if (total > 0)
        tally.anyDelivered = true;
    // produced is the furthest frame any source reached, successors started this period included.
    tally.produced = std::max(tally.produced, total);
    // A short read without an end is a stall: STALL fires with 0 once on entering it and with 1
    // when frames come again.
    if (total < frames && !sourceEnded) {
        tally.anyStalled = true;
        if (!s.channel->stalled) {
            s.channel->stalled = true;
            s.channel->fireSync(BASS_SYNC_STALL, 0);
        }
    } else if (got > 0 && s.channel->stalled) {
        s.channel->stalled = false;
        s.channel->fireSync(BASS_SYNC_STALL, 1);
    }
    if (sourceEnded)
        startSuccessor(s, out, total, frames, sources, tally);
}

void MixerStream::startSuccessor(Source& s, float* out, int64_t at, int64_t frames, const SourceList& sources,
    MixTally& tally)
{
    // exchange(0) takes the link once, so only one end can start the successor.
    if (const DWORD next = s.successor.exchange(0)) {
        for (const auto& entry : sources) {
            Source& n = *entry;
            if (n.channel->handle() != next || n.removed || n.channel->isFreed() || n.mixedIn == m_mixCount)
                continue;
            // One that plays already (started by hand meanwhile) goes on as it is. One removed since the
            // check above keeps its pause: removal wins over a start in the same mix.
            if (n.flags.fetch_and(~DWORD(BASS_MIXER_PAUSE)) & BASS_MIXER_PAUSE) {
                if (n.removed.load()) {
                    n.flags.fetch_or(BASS_MIXER_PAUSE);
                    break;
                }
                // Started sample-exact at `at`: no ramp-in, and any delay is dropped.
                n.wasPaused = false;
                n.rampLeft = 0;
                n.delay = 0;
                // Recursive: a successor that itself ends in this period hands on to its own
                // successor.
                mixSource(n, out, at, frames, sources, tally);
            }
            break;
        }
    }
    // After the successor started: whoever hears of the end finds it playing.
    s.channel->holdEndSync(false);
}

int64_t MixerStream::produce(float* out, int64_t frames, bool& ended)
{
    const int channels = int(chans());
    std::memset(out, 0, size_t(frames) * channels * sizeof(float));
    if (m_buffer.size() < size_t(frames) * channels)
        m_buffer.resize(size_t(frames) * channels);
    ++m_mixCount;
    MixTally tally;
    const auto sources = sourcesSnapshot(); // mix-time syncs may change the list meanwhile
    for (const auto& entry : sources) {
        Source& s = *entry;
        if (s.removed || s.channel->isFreed() || s.mixedIn == m_mixCount)
            continue;
        const DWORD sourceFlags = s.flags.load();
        // A paused source reads nothing, but its volume slide still moves with time.
        if (sourceFlags & BASS_MIXER_PAUSE) {
            s.wasPaused = true;
            s.channel->advanceVolume(frames, int(freq()));
            continue;
        }
        if (s.wasPaused) {
            s.wasPaused = false;
            if (!(sourceFlags & BASS_MIXER_NORAMPIN))
                s.rampLeft = BASS_MIXER_RAMP_FRAMES;
        }
        // An ended source is skipped until the channel's generation changes, and only once any
        // converter it had has been drained.
        if (s.channel->ended() && s.generation == s.channel->generation() && (!s.converter || s.drained)) {
            s.channel->advanceVolume(frames, int(freq()));
            // Linked after it had ended: the successor starts with this period.
            if (s.successor.load())
                startSuccessor(s, out, 0, frames, sources, tally);
            continue;
        }
        mixSource(s, out, 0, frames, sources, tally);
    }
    // The mixer stalls only when sources were active, none delivered anything and at least one
    // stalled; any delivered frame ends it.
    if (tally.anyActive && !tally.anyDelivered && tally.anyStalled) {
        if (!m_stalled) {
            m_stalled = true;
            fireSync(BASS_SYNC_STALL, 0);
        }
    } else if (tally.anyDelivered && m_stalled) {
        m_stalled = false;
        fireSync(BASS_SYNC_STALL, 1);
    }
    if (flags() & BASS_MIXER_NONSTOP)
        return frames;
    // With BASS_MIXER_END the mixer ends only in a period in which no source was mixed.
    if ((flags() & BASS_MIXER_END) && !tally.anyActive)
        ended = true;
    return tally.produced;
}

} // namespace audiolib
