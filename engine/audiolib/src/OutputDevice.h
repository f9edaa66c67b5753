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
  bool init(DWORD freq);  // also re-initialises with a new rate
  void free();
  bool start();
  bool stop();
  bool pause();
  DWORD state() const;  // BASS_ACTIVE_STOPPED, _PLAYING or _PAUSED
  DWORD rate() const { return m_rate; }
  void fillInfo(BASS_INFO* info);
  void wake();

 private:
  enum class State { Stopped, Started, Paused };
  void run();
  bool openPcm(int channels, int* error);
  void closePcm();
  bool write(const float* samples, int64_t frames);
  void failed();
  int64_t pullChannel(const std::shared_ptr<Channel>& channel, float* out, int64_t frames);

  const DWORD m_index;
  const std::string m_alsaName;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::thread m_thread;
  std::atomic<bool> m_quit{false};
  std::atomic<bool> m_initialized{false};
  std::atomic<State> m_state{State::Stopped};
  std::atomic<bool> m_failed{false};
  DWORD m_rate = 44100;

  // PCM, used by the output thread (and init/free while it is parked).
  std::mutex m_pcmMutex;
  snd_pcm_t* m_pcm = nullptr;
  int m_pcmChannels = 0;
  int m_pcmFormat = 0;
  int64_t m_periodFrames = 0;
  int64_t m_bufferFrames = 0;
  DWORD m_minRate = 0, m_maxRate = 0, m_maxChannels = 0;
  std::vector<uint8_t> m_converted;

  struct Conversion {
    std::unique_ptr<Resampler> resampler;
    uint64_t generation;
  };
  std::map<DWORD, Conversion> m_conversions;
  std::vector<float> m_input;
};

}  // namespace audiolib
