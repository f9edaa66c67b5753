/*
 * Base channel logic shared by every audio source. pull() takes the channel lock, cuts the request
 * at the end frame, asks the subclass's produce() for raw frames, runs the effect chain, then
 * advances the position and records history. The end goes through markEnded(), which fires the END
 * sync once or defers it while a hold is set. Attributes, effects, syncs and history each have
 * their own mutex, so the recursive lock covers only producing, seeking and freeing.
 */
#include "Channel.h"

#include "ErrorState.h"
#include "Registry.h"
#include "SyncDispatcher.h"

#include <algorithm>
#include <cstring>

namespace audiolib {

namespace {
constexpr size_t kHistoryFrames = 512;
}

Channel::Channel(DWORD freq, DWORD chans, DWORD flags, DWORD ctype)
    : m_freq(freq)
    , m_chans(chans)
    , m_flags(flags)
    , m_ctype(ctype)
    , m_playFreq(float(freq))
{
}

Channel::~Channel() = default;

void Channel::fillInfo(BASS_CHANNELINFO* info)
{
    std::memset(info, 0, sizeof(*info));
    info->freq = m_freq;
    info->chans = m_chans;
    info->flags = m_flags | BASS_SAMPLE_FLOAT;
    info->ctype = m_ctype;
    info->origres = 32;
}

int64_t Channel::pull(float* out, int64_t frames)
{
    // Channels that must not wait only try the lock; a busy one gives 0 frames (a stall), or -1 if
    // it is already finished.
    std::unique_lock<std::recursive_mutex> lock(m_mutex, std::defer_lock);
    if (pullWaitsForLock())
        lock.lock();
    else if (!lock.try_lock())
        return m_freed || m_ended ? -1 : 0;
    if (m_freed || m_ended)
        return -1;
    const int64_t end = m_endFrame.load();
    const int64_t position = m_position.load();
    // With an end set, the request is cut to the frames left: end 1000 at position 990 lets at
    // most 10 through, and a position at or past the end reports the end at once.
    if (end >= 0) {
        int64_t left = end - position;
        if (left <= 0) {
            markEnded();
            return -1;
        }
        frames = std::min(frames, left);
    }
    bool ended = false;
    int64_t n = produce(out, frames, ended);
    if (n < 0)
        n = 0;
    if (n > 0) {
        {
            std::lock_guard<std::mutex> effectsLock(m_effectsMutex);
            for (auto& fx : m_effects)
                fx->process(out, n, int(m_chans), int(m_freq));
        }
        // Position and history move only when frames came out, counting from the position read
        // before produce().
        m_position = position + n;
        pushHistory(out, n);
    }
    // Reaching the end frame counts as the end even if the source could give more.
    if (end >= 0 && position + n >= end)
        ended = true;
    if (ended) {
        markEnded();
        // Frames produced in the call that ends are still returned; only an empty final pull
        // answers -1.
        if (n == 0)
            return -1;
    }
    return n;
}

void Channel::markEnded()
{
    // The exchange lets only the first caller go on to fire or defer END.
    if (m_ended.exchange(true))
        return;
    unsigned hold = m_endHold.load();
    // While the hold bit is set, the pending bit is added instead of firing; the compare-exchange
    // loop retries on a concurrent change and falls through to fire if the hold was released
    // meanwhile.
    while (hold & kEndHeld) {
        if (m_endHold.compare_exchange_weak(hold, hold | kEndPending))
            return;
    }
    fireSync(BASS_SYNC_END, 0);
}

void Channel::holdEndSync(bool hold)
{
    if (hold) {
        m_endHold.fetch_or(kEndHeld);
        return;
    }
    // Clearing both bits in one exchange makes a deferred END fire here on release.
    if (m_endHold.exchange(0) & kEndPending)
        fireSync(BASS_SYNC_END, 0);
}

int64_t Channel::position()
{
    // Frames still queued for output are subtracted, so the position trails what was produced; it
    // never goes below 0.
    int64_t pos = m_position.load() - outputDelayFrames.load();
    return pos < 0 ? 0 : pos;
}

bool Channel::seekSource(int64_t)
{
    ErrorState::Set(BASS_ERROR_NOTAVAIL);
    return false;
}

bool Channel::setPosition(int64_t frame)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_freed)
        return Fail(BASS_ERROR_HANDLE, false);
    if (frame < 0)
        return Fail(BASS_ERROR_POSITION, false);
    // The base seekSource() refuses with NOTAVAIL, so only subclasses that override it can be
    // repositioned.
    if (!seekSource(frame))
        return false;
    // After a seek the end flag and stall clear, the generation changes, effects lose their state,
    // and a played channel asks for a flush.
    m_position = frame;
    m_ended = false;
    stalled = false;
    ++m_generation;
    {
        std::lock_guard<std::mutex> effectsLock(m_effectsMutex);
        for (auto& fx : m_effects)
            fx->reset();
    }
    if (!isDecoding())
        flushRequested = true;
    return true;
}

void Channel::setEnd(int64_t frame)
{
    m_endFrame = frame;
}

int64_t Channel::endFrame()
{
    return m_endFrame.load();
}

bool Channel::ended()
{
    return m_ended.load();
}

int64_t Channel::length()
{
    return -1;
}

float Channel::playFreq()
{
    std::lock_guard<std::mutex> lock(m_attribMutex);
    return m_playFreq;
}

bool Channel::getAttribute(DWORD attrib, float* value)
{
    std::lock_guard<std::mutex> lock(m_attribMutex);
    switch (attrib) {
    case BASS_ATTRIB_FREQ:
        *value = m_playFreq;
        return true;
    case BASS_ATTRIB_VOL:
        *value = m_volume.value();
        return true;
    default:
        return Fail(BASS_ERROR_ILLTYPE, false);
    }
}

bool Channel::setAttribute(DWORD attrib, float value)
{
    std::lock_guard<std::mutex> lock(m_attribMutex);
    switch (attrib) {
    case BASS_ATTRIB_FREQ:
        // 0 restores the channel's own rate; otherwise 100 to 768000 Hz is accepted.
        if (value != 0 && (value < 100 || value > 768000))
            return Fail(BASS_ERROR_ILLPARAM, false);
        m_playFreq = value == 0 ? float(m_freq) : value;
        ++m_generation;
        return true;
    case BASS_ATTRIB_VOL:
        if (value < 0)
            return Fail(BASS_ERROR_ILLPARAM, false);
        m_volume.set(value);
        return true;
    default:
        return Fail(BASS_ERROR_ILLTYPE, false);
    }
}

bool Channel::slideAttribute(DWORD attrib, float value, DWORD ms)
{
    // BASS_SLIDE_LOG travels in the attribute word and is stripped before the check; only volume
    // can slide.
    bool logarithmic = attrib & BASS_SLIDE_LOG;
    attrib &= ~DWORD(BASS_SLIDE_LOG);
    if (attrib != BASS_ATTRIB_VOL)
        return Fail(BASS_ERROR_ILLTYPE, false);
    if (value < 0)
        return Fail(BASS_ERROR_ILLPARAM, false);
    bool reached = false;
    {
        std::lock_guard<std::mutex> lock(m_attribMutex);
        m_volume.start(value, ms / 1000.0, logarithmic);
        // A zero-length slide completes inside start(), so the SLIDE sync fires at once, after the
        // attribute lock is dropped.
        reached = !m_volume.active();
    }
    if (reached)
        fireSync(BASS_SYNC_SLIDE, attrib);
    return true;
}

bool Channel::isSliding(DWORD attrib)
{
    std::lock_guard<std::mutex> lock(m_attribMutex);
    // attrib 0 asks whether anything slides, and volume is the only thing that can.
    return (attrib == 0 || attrib == BASS_ATTRIB_VOL) && m_volume.active();
}

void Channel::applyVolume(float* samples, int64_t frames, int channels, int rate)
{
    bool reached;
    {
        std::lock_guard<std::mutex> lock(m_attribMutex);
        reached = m_volume.apply(samples, frames, channels, rate);
    }
    if (reached)
        fireSync(BASS_SYNC_SLIDE, BASS_ATTRIB_VOL);
}

void Channel::advanceVolume(int64_t frames, int rate)
{
    if (frames <= 0)
        return;
    bool reached;
    {
        std::lock_guard<std::mutex> lock(m_attribMutex);
        reached = m_volume.advance(frames, rate);
    }
    if (reached)
        fireSync(BASS_SYNC_SLIDE, BASS_ATTRIB_VOL);
}

std::shared_ptr<MixerStream> Channel::owner()
{
    std::lock_guard<std::mutex> lock(m_ownerMutex);
    return m_owner.lock();
}

void Channel::setOwner(const std::shared_ptr<MixerStream>& mixer)
{
    std::lock_guard<std::mutex> lock(m_ownerMutex);
    m_owner = mixer;
}

HSYNC Channel::addSync(DWORD type, QWORD, SYNCPROC* proc, void* user)
{
    HSYNC handle = Registry::Shared().newHandle();
    std::lock_guard<std::mutex> lock(m_syncMutex);
    m_syncs.push_back(Sync {handle, type, proc, user});
    return handle;
}

bool Channel::removeSync(HSYNC sync)
{
    std::lock_guard<std::mutex> lock(m_syncMutex);
    auto it = std::find_if(m_syncs.begin(), m_syncs.end(), [sync](const Sync& s) { return s.handle == sync; });
    if (it == m_syncs.end())
        return false;
    m_syncs.erase(it);
    return true;
}

bool Channel::hasSync(DWORD type)
{
    std::lock_guard<std::mutex> lock(m_syncMutex);
    // Only the type bits are compared; ONETIME and MIXTIME flags are masked off.
    return std::any_of(m_syncs.begin(), m_syncs.end(),
        [type](const Sync& s) { return (s.type & BASS_SYNC_TYPE_MASK) == type; });
}

void Channel::fireSync(DWORD type, DWORD data)
{
    // Matching syncs are copied and ONETIME ones removed under the lock, then called after it is
    // released, so a callback can use the sync list again.
    std::vector<Sync> due;
    {
        std::lock_guard<std::mutex> lock(m_syncMutex);
        for (auto it = m_syncs.begin(); it != m_syncs.end();) {
            if ((it->type & BASS_SYNC_TYPE_MASK) != type) {
                ++it;
                continue;
            }
            due.push_back(*it);
            if (it->type & BASS_SYNC_ONETIME)
                it = m_syncs.erase(it);
            else
                ++it;
        }
    }
    for (const Sync& sync : due) {
        // MIXTIME syncs run on the calling thread now; the rest go to the SyncDispatcher.
        if (sync.type & BASS_SYNC_MIXTIME)
            sync.proc(sync.handle, m_handle, data, sync.user);
        else
            SyncDispatcher::Shared().post(sync.proc, sync.handle, m_handle, data, sync.user);
    }
}

HFX Channel::addEffect(DWORD type, int priority)
{
    auto fx = Effect::Create(type);
    if (!fx)
        return Fail(BASS_ERROR_ILLTYPE, HFX(0));
    fx->handle = Registry::Shared().newHandle();
    fx->type = type;
    fx->priority = priority;
    std::lock_guard<std::mutex> lock(m_effectsMutex);
    // Inserting before the first effect of lower priority keeps the list in descending priority,
    // with equal priorities in the order they were added.
    auto at = std::find_if(m_effects.begin(), m_effects.end(),
        [priority](const std::shared_ptr<Effect>& e) { return e->priority < priority; });
    m_effects.insert(at, fx);
    return fx->handle;
}

bool Channel::removeEffect(HFX handle)
{
    std::lock_guard<std::mutex> lock(m_effectsMutex);
    auto it = std::find_if(m_effects.begin(), m_effects.end(),
        [handle](const std::shared_ptr<Effect>& e) { return e->handle == handle; });
    if (it == m_effects.end())
        return false;
    m_effects.erase(it);
    return true;
}

bool Channel::setEffectParameters(HFX handle, const void* params)
{
    std::lock_guard<std::mutex> lock(m_effectsMutex);
    for (auto& fx : m_effects)
        if (fx->handle == handle)
            return fx->setParameters(params) ? true : Fail(BASS_ERROR_ILLPARAM, false);
    return Fail(BASS_ERROR_HANDLE, false);
}

bool Channel::getEffectParameters(HFX handle, void* params)
{
    std::lock_guard<std::mutex> lock(m_effectsMutex);
    for (auto& fx : m_effects)
        if (fx->handle == handle)
            return fx->getParameters(params) ? true : Fail(BASS_ERROR_ILLPARAM, false);
    return Fail(BASS_ERROR_HANDLE, false);
}

void Channel::free()
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // A second free does nothing. Release and effect removal happen under the channel lock, so
        // no pull is producing meanwhile.
        if (m_freed)
            return;
        m_freed = true;
        playState = PlayState::Stopped;
        release();
        std::lock_guard<std::mutex> effectsLock(m_effectsMutex);
        for (auto& fx : m_effects)
            Registry::Shared().removeEffect(fx->handle);
        m_effects.clear();
    }
    // FREE syncs fire outside the channel lock, then every sync is dropped.
    fireSync(BASS_SYNC_FREE, 0);
    std::lock_guard<std::mutex> lock(m_syncMutex);
    m_syncs.clear();
}

void Channel::keepHistory()
{
    std::lock_guard<std::mutex> lock(m_historyMutex);
    // History stays off until asked for; it then holds kHistoryFrames zeroed frames of interleaved
    // samples.
    if (m_history.empty())
        m_history.assign(kHistoryFrames * m_chans, 0.0f);
}

void Channel::pushHistory(const float* samples, int64_t frames)
{
    std::lock_guard<std::mutex> lock(m_historyMutex);
    if (m_history.empty())
        return;
    size_t total = m_history.size();
    size_t count = size_t(frames) * m_chans;
    // A block at least as long as the ring keeps only its last samples and restarts writing at 0.
    if (count >= total) {
        std::memcpy(m_history.data(), samples + (count - total), total * sizeof(float));
        m_historyWrite = 0;
        return;
    }
    // Otherwise the write wraps in two copies: with 1024 slots, write at 1000 and 100 samples, 24
    // go to the tail, 76 to the front, and write becomes 76.
    size_t first = std::min(count, total - m_historyWrite);
    std::memcpy(m_history.data() + m_historyWrite, samples, first * sizeof(float));
    std::memcpy(m_history.data(), samples + first, (count - first) * sizeof(float));
    m_historyWrite = (m_historyWrite + count) % total;
}

bool Channel::copyHistory(float* out, int frames)
{
    std::lock_guard<std::mutex> lock(m_historyMutex);
    if (m_history.empty())
        return false;
    size_t total = m_history.size();
    size_t count = std::min(size_t(frames) * m_chans, total);
    // The newest samples up to the write point are copied oldest first; a request larger than the
    // ring gets the whole ring.
    size_t start = (m_historyWrite + total - count) % total;
    for (size_t i = 0; i < count; ++i)
        out[i] = m_history[(start + i) % total];
    return true;
}

} // namespace audiolib
