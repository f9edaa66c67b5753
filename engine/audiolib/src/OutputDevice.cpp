#include "OutputDevice.h"

#include "Channel.h"
#include "Config.h"
#include "ErrorState.h"
#include "Registry.h"
#include "Resampler.h"

#include <alsa/asoundlib.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace audiolib {

namespace {
constexpr int kDefaultRate = 44100;
}

OutputDevice::OutputDevice(DWORD index, std::string alsaName) : m_index(index), m_alsaName(std::move(alsaName)) {}

OutputDevice::~OutputDevice() {
  free();
}

bool OutputDevice::openPcm(int channels, int* error) {
  closePcm();
  snd_pcm_t* pcm = nullptr;
  int err = snd_pcm_open(&pcm, m_alsaName.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
  if (err < 0) {
    *error = BASS_ERROR_DEVICE;
    return false;
  }
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  snd_pcm_hw_params_any(pcm, hw);
  unsigned minRate = 0, maxRate = 0, maxChannels = 0;
  int dir = 0;
  snd_pcm_hw_params_get_rate_min(hw, &minRate, &dir);
  snd_pcm_hw_params_get_rate_max(hw, &maxRate, &dir);
  snd_pcm_hw_params_get_channels_max(hw, &maxChannels);
  m_minRate = minRate;
  m_maxRate = maxRate;
  m_maxChannels = maxChannels;
  snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
  const snd_pcm_format_t formats[] = {SND_PCM_FORMAT_FLOAT_LE, SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_S16_LE};
  bool formatSet = false;
  for (auto format : formats) {
    if (snd_pcm_hw_params_set_format(pcm, hw, format) == 0) {
      m_pcmFormat = format;
      formatSet = true;
      break;
    }
  }
  unsigned rate = m_rate;
  unsigned periodUs = std::max<uint32_t>(1, Config::Get(BASS_CONFIG_DEV_PERIOD)) * 1000;
  uint32_t bufferMs = Config::Get(BASS_CONFIG_DEV_BUFFER);
  unsigned bufferUs = bufferMs ? bufferMs * 1000 : periodUs * 4;
  if (!formatSet || snd_pcm_hw_params_set_channels(pcm, hw, unsigned(channels)) < 0 ||
      snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr) < 0) {
    snd_pcm_close(pcm);
    *error = BASS_ERROR_FORMAT;
    return false;
  }
  snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodUs, nullptr);
  snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferUs, nullptr);
  if (snd_pcm_hw_params(pcm, hw) < 0) {
    snd_pcm_close(pcm);
    *error = BASS_ERROR_FORMAT;
    return false;
  }
  snd_pcm_uframes_t period = 0, buffer = 0;
  snd_pcm_hw_params_get_period_size(hw, &period, nullptr);
  snd_pcm_hw_params_get_buffer_size(hw, &buffer);
  m_periodFrames = int64_t(period);
  m_bufferFrames = int64_t(buffer);
  m_rate = rate;
  m_pcm = pcm;
  m_pcmChannels = channels;
  return true;
}

void OutputDevice::closePcm() {
  if (m_pcm) {
    snd_pcm_drain(m_pcm);
    snd_pcm_close(m_pcm);
    m_pcm = nullptr;
  }
  m_pcmChannels = 0;
}

bool OutputDevice::init(DWORD freq) {
  {
    std::lock_guard<std::mutex> lock(m_pcmMutex);
    m_rate = freq ? freq : kDefaultRate;
    m_failed = false;
    if (m_index != 0) {
      int error = 0;
      if (!openPcm(m_pcmChannels ? m_pcmChannels : 2, &error)) return Fail(error, false);
    } else {
      m_periodFrames = int64_t(m_rate) * std::max<uint32_t>(1, Config::Get(BASS_CONFIG_DEV_PERIOD)) / 1000;
      m_bufferFrames = m_periodFrames * 4;
    }
  }
  m_state = State::Started;
  if (!m_initialized.exchange(true)) {
    m_quit = false;
    m_thread = std::thread([this] { run(); });
  }
  wake();
  return true;
}

void OutputDevice::free() {
  if (m_initialized.exchange(false)) {
    m_quit = true;
    wake();
    if (m_thread.joinable()) m_thread.join();
  }
  m_state = State::Stopped;
  std::lock_guard<std::mutex> lock(m_pcmMutex);
  closePcm();
  m_conversions.clear();
}

bool OutputDevice::start() {
  {
    std::lock_guard<std::mutex> lock(m_pcmMutex);
    if (m_pcm && m_state == State::Paused && snd_pcm_pause(m_pcm, 0) < 0) snd_pcm_prepare(m_pcm);
  }
  m_state = State::Started;
  wake();
  return true;
}

bool OutputDevice::stop() {
  m_state = State::Stopped;
  std::lock_guard<std::mutex> lock(m_pcmMutex);
  if (m_pcm) {
    snd_pcm_drop(m_pcm);
    snd_pcm_prepare(m_pcm);
  }
  return true;
}

bool OutputDevice::pause() {
  m_state = State::Paused;
  std::lock_guard<std::mutex> lock(m_pcmMutex);
  if (m_pcm && snd_pcm_pause(m_pcm, 1) < 0) {
    snd_pcm_drop(m_pcm);
    snd_pcm_prepare(m_pcm);
  }
  return true;
}

DWORD OutputDevice::state() const {
  switch (m_state.load()) {
    case State::Started: return BASS_ACTIVE_PLAYING;
    case State::Paused: return BASS_ACTIVE_PAUSED;
    default: return BASS_ACTIVE_STOPPED;
  }
}

void OutputDevice::fillInfo(BASS_INFO* info) {
  std::lock_guard<std::mutex> lock(m_pcmMutex);
  std::memset(info, 0, sizeof(*info));
  info->freq = m_rate;
  info->minrate = m_index == 0 ? 1 : m_minRate;
  info->maxrate = m_index == 0 ? 768000 : m_maxRate;
  info->minbuf = DWORD(m_periodFrames * 1000 / std::max<DWORD>(1, m_rate));
  info->latency = DWORD(m_bufferFrames * 1000 / std::max<DWORD>(1, m_rate));
  info->speakers = m_index == 0 ? 8 : m_maxChannels;
}

void OutputDevice::wake() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_wake.notify_all();
}

void OutputDevice::failed() {
  m_failed = true;
  closePcm();
  for (auto& channel : Registry::Shared().channels())
    if (channel->device == m_index) channel->fireSync(BASS_SYNC_DEV_FAIL, 0);
}

bool OutputDevice::write(const float* samples, int64_t frames) {
  const void* data = samples;
  if (m_pcmFormat != SND_PCM_FORMAT_FLOAT_LE) {
    size_t count = size_t(frames) * m_pcmChannels;
    bool wide = m_pcmFormat == SND_PCM_FORMAT_S32_LE;
    m_converted.resize(count * (wide ? 4 : 2));
    for (size_t i = 0; i < count; ++i) {
      float v = std::clamp(samples[i], -1.0f, 1.0f);
      if (wide)
        reinterpret_cast<int32_t*>(m_converted.data())[i] = int32_t(double(v) * 2147483647.0);
      else
        reinterpret_cast<int16_t*>(m_converted.data())[i] = int16_t(v * 32767.0f);
    }
    data = m_converted.data();
  }
  size_t frameBytes = size_t(m_pcmChannels) * (m_pcmFormat == SND_PCM_FORMAT_S16_LE ? 2 : 4);
  const auto* bytes = static_cast<const uint8_t*>(data);
  int64_t done = 0;
  while (done < frames) {
    snd_pcm_sframes_t n = snd_pcm_writei(m_pcm, bytes + size_t(done) * frameBytes, snd_pcm_uframes_t(frames - done));
    if (n == -EAGAIN) continue;
    if (n < 0) {
      if (snd_pcm_recover(m_pcm, int(n), 1) < 0) return false;
      continue;
    }
    done += n;
  }
  return true;
}

int64_t OutputDevice::pullChannel(const std::shared_ptr<Channel>& channel, float* out, int64_t frames) {
  bool convert = channel->playFreq() != float(m_rate) || int(channel->chans()) != m_pcmChannels;
  auto it = m_conversions.find(channel->handle());
  if (!convert) {
    if (it != m_conversions.end()) m_conversions.erase(it);
    return channel->pull(out, frames);
  }
  if (it == m_conversions.end() || it->second.generation != channel->generation()) {
    Conversion c{std::make_unique<Resampler>(int(channel->playFreq()), int(channel->chans()), int(m_rate),
                                             m_pcmChannels, int(Config::Get(BASS_CONFIG_SRC))),
                 channel->generation()};
    it = m_conversions.insert_or_assign(channel->handle(), std::move(c)).first;
  }
  Resampler& r = *it->second.resampler;
  int64_t want = r.inputFor(frames);
  if (m_input.size() < size_t(want) * channel->chans()) m_input.resize(size_t(want) * channel->chans());
  int64_t n = channel->pull(m_input.data(), want);
  if (n < 0) {
    int64_t rest = r.convert(nullptr, 0, out, frames);
    return rest > 0 ? rest : -1;
  }
  return r.convert(m_input.data(), n, out, frames);
}

void OutputDevice::run() {
  pthread_setname_np(pthread_self(), "audiolib output");
  std::vector<float> mix, buffer;
  auto clockStart = std::chrono::steady_clock::now();
  int64_t framesPaced = 0;
  while (!m_quit) {
    std::vector<std::shared_ptr<Channel>> playing;
    if (m_state == State::Started && !m_failed) {
      for (auto& channel : Registry::Shared().channels())
        if (channel->device == m_index && channel->playState == PlayState::Playing && !channel->isDecoding())
          playing.push_back(channel);
    }
    if (playing.empty()) {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_wake.wait_for(lock, std::chrono::milliseconds(std::max<uint32_t>(5, Config::Get(BASS_CONFIG_UPDATEPERIOD))));
      clockStart = std::chrono::steady_clock::now();
      framesPaced = 0;
      continue;
    }
    std::unique_lock<std::mutex> pcmLock(m_pcmMutex);
    int channels = int(playing.front()->chans());
    if (m_index != 0 && (!m_pcm || m_pcmChannels != channels)) {
      int error = 0;
      if (!openPcm(channels, &error)) {
        failed();
        continue;
      }
    }
    if (m_index == 0) m_pcmChannels = channels;
    int64_t frames = std::max<int64_t>(64, m_periodFrames);
    mix.assign(size_t(frames) * channels, 0.0f);
    buffer.resize(mix.size());
    int64_t produced = 0;
    for (auto& channel : playing) {
      if (channel->flushRequested.exchange(false) && m_pcm) {
        snd_pcm_drop(m_pcm);
        snd_pcm_prepare(m_pcm);
      }
      int64_t n = pullChannel(channel, buffer.data(), frames);
      if (n < 0) {
        channel->playState = PlayState::Stopped;
        continue;
      }
      channel->applyVolume(buffer.data(), n, int(m_rate));
      for (int64_t i = 0, count = n * channels; i < count; ++i) mix[size_t(i)] += buffer[size_t(i)];
      produced = std::max(produced, n);
    }
    if (produced == 0) {
      pcmLock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(std::max<uint32_t>(1, Config::Get(BASS_CONFIG_UPDATEPERIOD))));
      continue;
    }
    int64_t delay = 0;
    if (m_index == 0) {
      // Nothing is written anywhere, but time passes as if it were played.
      framesPaced += produced;
      pcmLock.unlock();
      std::this_thread::sleep_until(clockStart + std::chrono::microseconds(framesPaced * 1000000 / m_rate));
    } else {
      if (!write(mix.data(), produced)) {
        failed();
        continue;
      }
      snd_pcm_sframes_t d = 0;
      if (snd_pcm_delay(m_pcm, &d) == 0 && d > 0) delay = d;
    }
    for (auto& channel : playing) channel->outputDelayFrames = delay * int64_t(channel->freq()) / m_rate;
  }
}

}  // namespace audiolib
