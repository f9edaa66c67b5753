#pragma once

#include "audiolib/audiolib.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _snd_pcm snd_pcm_t;

namespace audiolib {

class Channel;
class Resampler;

// One output device: an ALSA PCM (or nothing, for the no-sound device) and the
// thread that mixes the channels playing on it and writes them out.
class OutputDevice {
public:
    OutputDevice(DWORD index, std::string alsaName);
    ~OutputDevice();

    DWORD index() const { return m_index; }
    bool initialized() const { return m_initialized; }
    bool init(DWORD freq); // also re-initialises with a new rate
    void free();
    bool start(); // also opens a failed device's PCM again; false with the error set
    bool stop();
    bool pause();
    DWORD state() const; // BASS_ACTIVE_STOPPED (also once failed), _PLAYING or _PAUSED
    DWORD rate() const;
    void fillInfo(BASS_INFO* info);
    // Everything that gives an idle output thread work calls this: it sleeps until then.
    void wake();

private:
    enum class State { Stopped, Started, Paused };
    void startThread();
    uint64_t wakeCount();
    // What the output thread needs of the open PCM for one period.
    struct Format {
        DWORD rate = 0;
        int channels = 0;
        int64_t periodFrames = 0;
        uint64_t generation = 0;
    };
    void run(std::shared_ptr<std::atomic<bool>> quit);
    bool openPcm(int channels, int* error);
    void closePcm(bool drain);
    bool write(const float* samples, int64_t frames);
    void failed();
    int64_t pullChannel(const std::shared_ptr<Channel>& channel, const Format& format, float* out, int64_t frames);

    const DWORD m_index;
    const std::string m_alsaName;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    uint64_t m_wakeCount = 0; // under m_mutex: an idle output thread sleeps until it changes
    std::thread m_thread;
    std::shared_ptr<std::atomic<bool>> m_quit; // the running output thread's own stop flag
    std::atomic<bool> m_initialized {false};
    std::atomic<State> m_state {State::Stopped};
    std::atomic<bool> m_failed {false};

    // The PCM and its format. Taken by the output thread only around ALSA calls, never
    // while channels produce audio, so that calls from other threads do not wait on decoding.
    mutable std::mutex m_pcmMutex;
    snd_pcm_t* m_pcm = nullptr;
    DWORD m_rate = 44100;
    int m_requestedChannels = 0; // what the playing channels have
    int m_pcmChannels = 0; // what the PCM took (the output is remixed to it)
    int m_pcmFormat = 0;
    int64_t m_periodFrames = 0;
    int64_t m_bufferFrames = 0;
    uint64_t m_pcmGeneration = 0;
    DWORD m_minRate = 0, m_maxRate = 0, m_maxChannels = 0;
    std::vector<uint8_t> m_converted;

    // Output thread only.
    struct Conversion {
        std::unique_ptr<Resampler> resampler;
        uint64_t generation;
        uint64_t pcmGeneration;
    };
    std::map<DWORD, Conversion> m_conversions;
    std::vector<float> m_input;
};

} // namespace audiolib
