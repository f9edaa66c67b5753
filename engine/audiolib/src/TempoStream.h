/*
 * Declares the tempo channel, which wraps a decoding source without owning it and keeps SoundTouch
 * behind a pointer, so this header does not need SoundTouch's definitions.
 */
#pragma once

#include "Channel.h"

#include <memory>
#include <vector>

namespace soundtouch {
// A forward declaration is enough because only a unique_ptr to it is stored.
class SoundTouch;
}

namespace audiolib {

// Changes the tempo of a decoding source without changing its pitch (SoundTouch).
class TempoStream : public Channel {
public:
    TempoStream(const std::shared_ptr<Channel>& source, DWORD flags);
    ~TempoStream() override;

    // Still answers after the source has been freed.
    DWORD sourceHandle() const { return m_sourceHandle; }
    int64_t length() override;
    bool getAttribute(DWORD attrib, float* value) override;
    bool setAttribute(DWORD attrib, float value) override;

protected:
    int64_t produce(float* out, int64_t frames, bool& ended) override;
    bool seekSource(int64_t frame) override;
    void release() override;

private:
    // Weak, so the tempo stream does not keep its source alive.
    std::weak_ptr<Channel> m_source;
    DWORD m_sourceHandle;
    std::unique_ptr<soundtouch::SoundTouch> m_touch;
    // Holds one pull of kInputFrames interleaved frames.
    std::vector<float> m_input;
    float m_tempo = 0; // percent
    bool m_quick = false;
    bool m_preventClick = false;
    // Set when the source pulls -1; cleared by a seek.
    bool m_sourceEnded = false;
    // Set once SoundTouch has been flushed after the source's end.
    bool m_flushed = false;
};

} // namespace audiolib
