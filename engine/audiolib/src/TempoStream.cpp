/*
 * Feeds blocks of up to 1024 frames from a decoding source channel into SoundTouch and hands out
 * the time-stretched frames. `produce` first drains what SoundTouch already holds and pulls more
 * only when that is not enough. When the source ends it flushes once, and it reports the end after
 * that flush has emptied the buffer. `seekSource` clears SoundTouch and the end flags, so playback
 * after a seek starts fresh.
 */
#include "TempoStream.h"

#include "ErrorState.h"

#include <soundtouch/SoundTouch.h>

namespace audiolib {

namespace {
constexpr int64_t kInputFrames = 1024;
}

// The output keeps the source's rate and channel count, and the float flag is forced on.
TempoStream::TempoStream(const std::shared_ptr<Channel>& source, DWORD flags)
    : Channel(source->freq(), source->chans(), flags | BASS_SAMPLE_FLOAT, BASS_CTYPE_STREAM_TEMPO)
    , m_source(source)
    , m_sourceHandle(source->handle())
    , m_touch(new soundtouch::SoundTouch())
    , m_input(size_t(kInputFrames) * source->chans())
{
    m_touch->setSampleRate(source->freq());
    m_touch->setChannels(source->chans());
    m_touch->setTempo(1.0);
}

// Defined here, where SoundTouch is a complete type, so the unique_ptr can delete it.
TempoStream::~TempoStream() = default;

void TempoStream::release()
{
    m_source.reset();
}

int64_t TempoStream::length()
{
    auto source = m_source.lock();
    // This is the source's length, not scaled by tempo, and -1 once the source is gone.
    return source ? source->length() : -1;
}

bool TempoStream::getAttribute(DWORD attrib, float* value)
{
    std::lock_guard<std::recursive_mutex> lock(mutex());
    switch (attrib) {
    case BASS_ATTRIB_TEMPO:
        *value = m_tempo;
        return true;
    case BASS_ATTRIB_TEMPO_OPTION_USE_QUICKALGO:
        *value = m_quick ? 1.0f : 0.0f;
        return true;
    case BASS_ATTRIB_TEMPO_OPTION_PREVENT_CLICK:
        *value = m_preventClick ? 1.0f : 0.0f;
        return true;
    default:
        return Channel::getAttribute(attrib, value);
    }
}

bool TempoStream::setAttribute(DWORD attrib, float value)
{
    std::lock_guard<std::recursive_mutex> lock(mutex());
    switch (attrib) {
    case BASS_ATTRIB_TEMPO:
        // Percent change: the range -95..5000 gives a speed ratio of 0.05..51. For example, 25
        // sets 1.25.
        if (value < -95.0f || value > 5000.0f)
            return Fail(BASS_ERROR_ILLPARAM, false);
        m_tempo = value;
        m_touch->setTempo(1.0 + value / 100.0);
        return true;
    case BASS_ATTRIB_TEMPO_OPTION_USE_QUICKALGO:
        m_quick = value != 0;
        m_touch->setSetting(SETTING_USE_QUICKSEEK, m_quick ? 1 : 0);
        return true;
    case BASS_ATTRIB_TEMPO_OPTION_PREVENT_CLICK:
        // SoundTouch already overlaps its sequences; the option is kept for callers to read.
        m_preventClick = value != 0;
        return true;
    default:
        return Channel::setAttribute(attrib, value);
    }
}

int64_t TempoStream::produce(float* out, int64_t frames, bool& ended)
{
    int64_t done = 0;
    while (done < frames) {
        // Output already held in SoundTouch is taken before any new input is pulled.
        done += m_touch->receiveSamples(out + done * chans(), uint(frames - done));
        if (done >= frames)
            break;
        // After the source ends, SoundTouch is flushed exactly once to release its tail. The
        // stream counts as ended only when nothing is left after that flush.
        if (m_sourceEnded) {
            if (m_flushed) {
                ended = m_touch->numSamples() == 0;
                break;
            }
            m_touch->flush();
            m_flushed = true;
            continue;
        }
        auto source = m_source.lock();
        // A source that no longer exists is treated as an ended one (-1).
        int64_t n = source ? source->pull(m_input.data(), kInputFrames) : -1;
        if (n < 0) {
            m_sourceEnded = true;
            continue;
        }
        // This answers fewer frames than asked, without ending, so the caller can try again later.
        if (n == 0)
            break; // the source has nothing yet
        m_touch->putSamples(m_input.data(), uint(n));
    }
    return done;
}

bool TempoStream::seekSource(int64_t frame)
{
    auto source = m_source.lock();
    if (!source)
        return Fail(BASS_ERROR_HANDLE, false);
    // If the source refuses the position, SoundTouch and the flags are left untouched.
    if (!source->setPosition(frame))
        return false;
    // Discards audio from before the seek and restarts end detection.
    m_touch->clear();
    m_sourceEnded = false;
    m_flushed = false;
    return true;
}

} // namespace audiolib
