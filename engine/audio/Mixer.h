#pragma once

#include "audio/FadeTimer.h"
#include "util/RankedMutex.h"

#include <audiolib/audiolib.h>

#include <atomic>
#include <map>
#include <memory>
#include <vector>

class AudioDeviceManager;
class GaplessTrack;
class Settings;
class SilentStream;

// The one mixer all audio goes through: it plays to an output device, or in decode-only mode is
// pulled by a renderer. It carries the master volume, the equalizer and its preamp, and is
// rebuilt with its source channels carried over when the output format or device changes.
class Mixer {
public:
    Mixer(const std::shared_ptr<Settings>& settings, const std::shared_ptr<AudioDeviceManager>& deviceManager,
        SYNCPROC* deviceFailureProc, void* deviceFailureUser);
    ~Mixer();
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    void initializeAudioPipeline(int sampleRate, int channels, bool soft, int& latency, bool decodeOnly);
    bool suspendDevice(int sampleRate, int channels, bool soft, bool decodeOnly, bool force);
    void resumeDevice(int sampleRate, int channels, bool soft, bool decodeOnly, bool force);
    void resetDevice(int sampleRate, int channels, bool soft, bool decodeOnly, bool force);

    void createSilentStream();
    void addStream(HSTREAM channel, bool paused);
    void playStream(const std::shared_ptr<GaplessTrack>& stream, bool paused, double delay);
    // `next`, waiting paused in the mixer, starts at the very output frame at which `stream` ends: tracks
    // that one gapless stream cannot carry (another rate or channel count) still meet without a gap.
    // A null `next` takes the link away.
    void playAfter(const std::shared_ptr<GaplessTrack>& stream, const std::shared_ptr<GaplessTrack>& next);
    HSYNC setChannelSync(DWORD channel, DWORD type, QWORD param, SYNCPROC* proc, void* user);

    // Fades one stream's channel, or the whole mix, to silence; proc(user) is called once at the end.
    void fadeOutStream(const std::shared_ptr<GaplessTrack>& stream, int ms, bool perStream, SYNCPROC* proc, void* user);
    void slideVolume(float volume, int ms);
    // Slides the mix up to the volume over ms, from silence or from the level it has now.
    void fadeIn(int ms, bool fromSilence);
    void setVolume(float volume);
    float volume() const { return m_volume; }

    void configurePreamp();
    void configureEqualizer();

    // 256 FFT magnitudes of the mix while it plays; answers the mixer's sample rate.
    int getFrequencyData(float* buffer);

    void flush();
    void flushAndPause();
    bool start();
    bool startIfPaused();
    void startAndStop();
    DWORD getState();
    QWORD getPosition();
    // The mix's position in seconds, and whether it runs (playing or stalled).
    double positionSeconds();
    bool isRunning();
    void playSilence(bool on);

    HSTREAM mixer() const { return m_mixer; }
    bool isDecodeOnly() const { return m_decodeOnly; }

private:
    static void OnMixerUnderflow(HSYNC handle, DWORD channel, DWORD data, void* user);
    void saveChannels();

    RankedRecursiveMutex m_mutex {LockRank::Mixer, "mixer"};
    std::shared_ptr<Settings> m_settings;
    std::shared_ptr<AudioDeviceManager> m_deviceManager;
    // Read without the mutex by a gapless switch on the mixing thread, which must not wait for it.
    std::atomic<HSTREAM> m_mixer {0};
    std::atomic<bool> m_decodeOnly {false};
    HFX m_equalizer = 0;
    HFX m_preamp = 0;
    HFX m_volumeFx = 0;
    std::atomic<float> m_volume {100.0f};
    std::shared_ptr<SilentStream> m_silentStream;
    SYNCPROC* m_deviceFailureProc;
    void* m_deviceFailureUser;
    std::atomic<bool> m_stopping {false};
    std::vector<HSTREAM> m_savedChannels;
    std::map<HSTREAM, DWORD> m_savedFlags;
    FadeTimer m_fadeTimer;
};
