#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

class AudioRendererObserver;
class CachingAudioStream;
class Mixer;

// Where the mixer's output goes. The player owns one renderer at a time and picks it by route name
// (AudioRendererFactory.h):
//
//     std::shared_ptr<AudioRenderer> renderer = CreateAudioRenderer(observer, routeType, connections);
//     int rate = 44100, channels = 2;
//     renderer->adjustSampleRateAndChannels(rate, channels);  // before building the mixer
//     // build the mixer decode-only exactly when renderer->isVirtual(), then:
//     renderer->setMixer(mixerHandle);
//     renderer->resume();  /  renderer->pause();  /  renderer->stop(false, false);
//     renderer->state();   // "playing" or "paused" for a virtual renderer
//
// A virtual renderer (JACK) pulls the decode-only mixer itself; with the library renderer ("bass")
// the audio library plays the mixer to the device and the transport calls do nothing.
class AudioRenderer : public std::enable_shared_from_this<AudioRenderer> {
public:
    explicit AudioRenderer(AudioRendererObserver* observer);
    virtual ~AudioRenderer();

    AudioRenderer(const AudioRenderer&) = delete;
    AudioRenderer& operator=(const AudioRenderer&) = delete;

    // The mixer handle to play (0: none).
    virtual void setMixer(unsigned mixer) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    // Stops output and drops what is buffered; `seeking` around a seek, `switching` before the
    // renderer is replaced.
    virtual void stop(bool seeking, bool switching) = 0;
    virtual void fastSeek(double seconds, std::function<void(bool)> completion);
    virtual std::string state() = 0;
    // The track stream's own position (seconds).
    virtual double position(const std::shared_ptr<CachingAudioStream>& stream);
    virtual double position();
    virtual void prepStreamForImmediatePlayback(const std::shared_ptr<Mixer>& mixer,
        const std::shared_ptr<CachingAudioStream>& stream);
    // Changes the format the mixer is built with to what this output plays.
    virtual void adjustSampleRateAndChannels(int& rate, int& channels) = 0;
    // Waits until the renderer knows its device's format (a JACK client connects on its own thread, which
    // without a server takes seconds). Never on the script's thread.
    virtual void awaitDeviceFormat() { }
    virtual bool isVirtual() = 0;
    virtual bool rendersAhead();
    virtual bool useSoftFades();
    virtual void suspendDevice();
    virtual std::string name() = 0;

protected:
    AudioRendererObserver* observer() const { return m_observer; }

private:
    AudioRendererObserver* const m_observer;
};
