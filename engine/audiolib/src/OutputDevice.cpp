/*
 * Drives one ALSA playback PCM, or for device 0 a silent clock, from a dedicated output thread.
 * init() opens the PCM and starts run(), which each period gathers this device's playing channels
 * from the Registry, pulls and resamples each to the PCM's rate and channel count, sums them and
 * writes the result; start, stop and pause change m_state and the PCM's running state. m_pcmMutex
 * guards the PCM and its format, while m_mutex and m_wakeCount let the thread sleep until
 * something changes. m_pcmGeneration counts every open and close, so a period mixed for one PCM is
 * never written to the next.
 */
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
#include <cmath>
#include <cstring>

namespace audiolib {

namespace {

// Rate used when init is given 0.
constexpr int kDefaultRate = 44100;

// Sample formats in the order they are offered to a PCM: float passes our samples as they
// are; the integer ones keep 16- and 24-bit sources bit for bit.
const snd_pcm_format_t kFormats[] = {SND_PCM_FORMAT_FLOAT_LE, SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_S24_LE,
    SND_PCM_FORMAT_S24_3LE, SND_PCM_FORMAT_S16_LE};

// Bytes per sample in the PCM buffer: S24_LE keeps 24 bits in a 4-byte slot, and float and S32
// take 4 bytes too.
int BytesPerSample(int format)
{
    switch (format) {
    case SND_PCM_FORMAT_S16_LE:
        return 2;
    case SND_PCM_FORMAT_S24_3LE:
        return 3;
    default:
        return 4;
    }
}

// A float sample as a signed integer of `bits` bits, rounded and clipped.
int32_t ToInteger(float v, int bits)
{
    // Example with bits = 16: scale is 32768, so 0.5 gives 16384, -1.0 gives -32768 and 1.0 clips
    // to 32767.
    const double scale = double(int64_t(1) << (bits - 1));
    double x = std::nearbyint(double(v) * scale);
    return int32_t(std::clamp(x, -scale, scale - 1));
}

} // namespace

OutputDevice::OutputDevice(DWORD index, std::string alsaName)
    : m_index(index)
    , m_alsaName(std::move(alsaName))
{
}

// free() does not join when called from the output thread itself; the destructor joins whatever
// thread is left.
OutputDevice::~OutputDevice()
{
    free();
    // The device list keeps every device for the run: the last owner is never the output thread.
    if (m_thread.joinable())
        m_thread.join();
}

bool OutputDevice::openPcm(int channels, int* error)
{
    // Any open PCM is drained and closed first, which also bumps m_pcmGeneration.
    closePcm(true);
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, m_alsaName.c_str(), SND_PCM_STREAM_PLAYBACK, 0) < 0) {
        *error = BASS_ERROR_DEVICE;
        return false;
    }
    // Every failure after the open closes the new PCM and leaves the device's fields as they were.
    auto refuse = [&](int code) {
        snd_pcm_close(pcm);
        *error = code;
        return false;
    };
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    if (snd_pcm_hw_params_any(pcm, hw) < 0 || snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0)
        return refuse(BASS_ERROR_FORMAT);
    unsigned minRate = 0, maxRate = 0, maxChannels = 0;
    snd_pcm_hw_params_get_rate_min(hw, &minRate, nullptr);
    snd_pcm_hw_params_get_rate_max(hw, &maxRate, nullptr);
    snd_pcm_hw_params_get_channels_max(hw, &maxChannels);
    int format = -1;
    // The first format the PCM accepts, in kFormats order, wins; none gives BASS_ERROR_FORMAT.
    for (auto candidate : kFormats) {
        if (snd_pcm_hw_params_test_format(pcm, hw, candidate) == 0
            && snd_pcm_hw_params_set_format(pcm, hw, candidate) == 0) {
            format = candidate;
            break;
        }
    }
    if (format < 0)
        return refuse(BASS_ERROR_FORMAT);
    // A device that cannot take the channel count gets the nearest it can; the output is
    // remixed to that.
    unsigned pcmChannels = unsigned(channels);
    if (snd_pcm_hw_params_test_channels(pcm, hw, pcmChannels) == 0) {
        snd_pcm_hw_params_set_channels(pcm, hw, pcmChannels);
    } else if (snd_pcm_hw_params_set_channels_near(pcm, hw, &pcmChannels) < 0) {
        return refuse(BASS_ERROR_FORMAT);
    }
    // Asks for m_rate; the rate the PCM grants replaces it below.
    unsigned rate = m_rate;
    if (snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr) < 0)
        return refuse(BASS_ERROR_FORMAT);
    // Times come from the config in ms. Example: DEV_PERIOD 10 and DEV_BUFFER 0 ask for a 10000 µs
    // period and a 40000 µs buffer; a period of 0 counts as 1 ms.
    unsigned periodUs = std::max<uint32_t>(1, Config::Get(BASS_CONFIG_DEV_PERIOD)) * 1000;
    uint32_t bufferMs = Config::Get(BASS_CONFIG_DEV_BUFFER);
    unsigned bufferUs = bufferMs ? bufferMs * 1000 : periodUs * 4;
    snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodUs, nullptr);
    snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferUs, nullptr);
    if (snd_pcm_hw_params(pcm, hw) < 0)
        return refuse(BASS_ERROR_FORMAT);
    // The granted sizes, in frames, may differ from what was asked.
    snd_pcm_uframes_t period = 0, buffer = 0;
    snd_pcm_hw_params_get_period_size(hw, &period, nullptr);
    snd_pcm_hw_params_get_buffer_size(hw, &buffer);
    // Start once the buffer is full, so that the first periods do not underrun.
    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    if (snd_pcm_sw_params_current(pcm, sw) == 0) {
        snd_pcm_sw_params_set_start_threshold(pcm, sw, buffer);
        snd_pcm_sw_params(pcm, sw);
    }
    // Device fields change only once the PCM is fully set up.
    m_minRate = minRate;
    m_maxRate = maxRate;
    m_maxChannels = maxChannels;
    m_periodFrames = int64_t(period);
    m_bufferFrames = int64_t(buffer);
    m_rate = rate;
    m_pcm = pcm;
    m_pcmFormat = format;
    m_requestedChannels = channels;
    m_pcmChannels = int(pcmChannels);
    // A new generation tells run() that conversions and mixes made for the previous PCM no longer
    // fit.
    ++m_pcmGeneration;
    return true;
}

void OutputDevice::closePcm(bool drain)
{
    if (m_pcm) {
        // drain waits for buffered frames to play; drop discards them.
        if (drain)
            snd_pcm_drain(m_pcm);
        else
            snd_pcm_drop(m_pcm);
        snd_pcm_close(m_pcm);
        m_pcm = nullptr;
        ++m_pcmGeneration;
    }
}

bool OutputDevice::init(DWORD freq)
{
    {
        std::lock_guard<std::mutex> lock(m_pcmMutex);
        m_rate = freq ? freq : kDefaultRate;
        m_failed = false;
        if (m_index != 0) {
            int error = 0;
            // Opens with the channel count of the last open, or stereo the first time.
            if (!openPcm(m_requestedChannels ? m_requestedChannels : 2, &error))
                return Fail(error, false);
        } else {
            // Device 0 opens nothing and takes its period from the config. Example: 44100 Hz and
            // DEV_PERIOD 10 give 441 frames and a 1764-frame buffer.
            m_periodFrames = int64_t(m_rate) * std::max<uint32_t>(1, Config::Get(BASS_CONFIG_DEV_PERIOD)) / 1000;
            m_bufferFrames = m_periodFrames * 4;
        }
    }
    m_state = State::Started;
    // Only the first init after a free starts a thread; a repeated init only reopens the PCM and
    // wakes the thread.
    if (!m_initialized.exchange(true))
        startThread();
    wake();
    return true;
}

void OutputDevice::startThread()
{
    // One output thread per device. A device freed from its own output thread (by a procedure or
    // sync it called) still has that thread, which stops after its period.
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id()) {
            *m_quit = false; // opened again from that same thread: it goes on
            return;
        }
        m_thread.join();
    }
    m_conversions.clear();
    // The thread holds its own copy of the quit flag's shared_ptr, so replacing m_quit never frees
    // the flag a running thread reads.
    m_quit = std::make_shared<std::atomic<bool>>(false);
    m_thread = std::thread([this, quit = m_quit] { run(quit); });
}

void OutputDevice::free()
{
    bool ownThread = false;
    if (m_initialized.exchange(false)) {
        *m_quit = true;
        // Woken after the quit flag is set, so a thread asleep in run() sees it.
        wake();
        if (m_thread.joinable()) {
            // A sync or stream procedure on the output thread may free the device: the thread stops
            // after the period it is in, and the next init joins it (or, from that thread, keeps it).
            ownThread = m_thread.get_id() == std::this_thread::get_id();
            if (!ownThread)
                m_thread.join();
        }
    }
    m_state = State::Stopped;
    std::lock_guard<std::mutex> lock(m_pcmMutex);
    closePcm(true);
    // From the output thread the conversions stay: run() is still using them for its current
    // period.
    if (!ownThread)
        m_conversions.clear();
}

bool OutputDevice::start()
{
    {
        std::lock_guard<std::mutex> lock(m_pcmMutex);
        if (m_failed) {
            // After a failure the PCM is opened again: the device may be back.
            int error = 0;
            if (m_index != 0 && !openPcm(m_requestedChannels ? m_requestedChannels : 2, &error))
                return Fail(error, false);
            m_failed = false;
        } else if (m_pcm && m_state == State::Paused && snd_pcm_pause(m_pcm, 0) < 0) {
            snd_pcm_prepare(m_pcm);
        }
    }
    m_state = State::Started;
    wake();
    return true;
}

bool OutputDevice::stop()
{
    m_state = State::Stopped;
    std::lock_guard<std::mutex> lock(m_pcmMutex);
    if (m_pcm) {
        // Queued frames are discarded and the PCM prepared, so the next write starts it fresh.
        snd_pcm_drop(m_pcm);
        snd_pcm_prepare(m_pcm);
    }
    return true;
}

bool OutputDevice::pause()
{
    m_state = State::Paused;
    std::lock_guard<std::mutex> lock(m_pcmMutex);
    if (m_pcm && snd_pcm_pause(m_pcm, 1) < 0) {
        snd_pcm_drop(m_pcm);
        snd_pcm_prepare(m_pcm);
    }
    return true;
}

DWORD OutputDevice::state() const
{
    if (m_failed)
        return BASS_ACTIVE_STOPPED; // until started again
    switch (m_state.load()) {
    case State::Started:
        return BASS_ACTIVE_PLAYING;
    case State::Paused:
        return BASS_ACTIVE_PAUSED;
    default:
        return BASS_ACTIVE_STOPPED;
    }
}

DWORD OutputDevice::rate() const
{
    std::lock_guard<std::mutex> lock(m_pcmMutex);
    return m_rate;
}

void OutputDevice::fillInfo(BASS_INFO* info)
{
    std::lock_guard<std::mutex> lock(m_pcmMutex);
    std::memset(info, 0, sizeof(*info));
    info->freq = m_rate;
    // Device 0 reports fixed limits. Example: a 441-frame period and a 1764-frame buffer at 44100
    // Hz give minbuf 10 ms and latency 40 ms.
    info->minrate = m_index == 0 ? 1 : m_minRate;
    info->maxrate = m_index == 0 ? 768000 : m_maxRate;
    info->minbuf = DWORD(m_periodFrames * 1000 / std::max<DWORD>(1, m_rate));
    info->latency = DWORD(m_bufferFrames * 1000 / std::max<DWORD>(1, m_rate));
    info->speakers = m_index == 0 ? 8 : m_maxChannels;
}

void OutputDevice::wake()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The counter lets run() notice a wake that came between its reading the count and its wait.
    ++m_wakeCount;
    m_wake.notify_all();
}

uint64_t OutputDevice::wakeCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_wakeCount;
}

void OutputDevice::failed()
{
    {
        // The PCM is closed under m_pcmMutex; the DEV_FAIL syncs fire after it is released, so
        // code they run can lock it again.
        std::lock_guard<std::mutex> lock(m_pcmMutex);
        m_failed = true;
        closePcm(false);
    }
    for (auto& channel : Registry::Shared().channels())
        if (channel->device == m_index)
            channel->fireSync(BASS_SYNC_DEV_FAIL, 0);
}

bool OutputDevice::write(const float* samples, int64_t frames)
{
    const size_t count = size_t(frames) * size_t(m_pcmChannels);
    const int width = BytesPerSample(m_pcmFormat);
    const void* data = samples;
    // Non-float formats are converted into m_converted: S24_LE fills a 32-bit word with a 24-bit
    // value, S24_3LE uses three little-endian bytes.
    if (m_pcmFormat != SND_PCM_FORMAT_FLOAT_LE) {
        m_converted.resize(count * size_t(width));
        uint8_t* out = m_converted.data();
        for (size_t i = 0; i < count; ++i) {
            switch (m_pcmFormat) {
            case SND_PCM_FORMAT_S16_LE:
                reinterpret_cast<int16_t*>(out)[i] = int16_t(ToInteger(samples[i], 16));
                break;
            case SND_PCM_FORMAT_S24_LE:
                reinterpret_cast<int32_t*>(out)[i] = ToInteger(samples[i], 24);
                break;
            case SND_PCM_FORMAT_S24_3LE: {
                int32_t v = ToInteger(samples[i], 24);
                out[3 * i] = uint8_t(v);
                out[3 * i + 1] = uint8_t(v >> 8);
                out[3 * i + 2] = uint8_t(v >> 16);
                break;
            }
            default:
                reinterpret_cast<int32_t*>(out)[i] = ToInteger(samples[i], 32);
                break;
            }
        }
        data = out;
    }
    const size_t frameBytes = size_t(m_pcmChannels) * size_t(width);
    const auto* bytes = static_cast<const uint8_t*>(data);
    int64_t done = 0;
    // writei may take only part of the frames; the loop goes on from where it stopped.
    while (done < frames) {
        snd_pcm_sframes_t n =
            snd_pcm_writei(m_pcm, bytes + size_t(done) * frameBytes, snd_pcm_uframes_t(frames - done));
        if (n == -EAGAIN)
            continue;
        if (n < 0) {
            // Other errors, such as an underrun, go through snd_pcm_recover; only one it cannot
            // recover from fails the write.
            if (snd_pcm_recover(m_pcm, int(n), 1) < 0)
                return false;
            continue;
        }
        done += n;
    }
    return true;
}

int64_t OutputDevice::pullChannel(const std::shared_ptr<Channel>& channel, const Format& format, float* out,
    int64_t frames)
{
    // A channel matching the device's rate and channel count is pulled straight, and any converter
    // it had is dropped.
    bool convert = channel->playFreq() != float(format.rate) || int(channel->chans()) != format.channels;
    auto it = m_conversions.find(channel->handle());
    if (!convert) {
        if (it != m_conversions.end())
            m_conversions.erase(it);
        return channel->pull(out, frames);
    }
    // Converters are keyed by handle and rebuilt when the channel's generation or the PCM's
    // generation changes.
    if (it == m_conversions.end() || it->second.generation != channel->generation()
        || it->second.pcmGeneration != format.generation) {
        Conversion c {std::make_unique<Resampler>(int(channel->playFreq()), int(channel->chans()), int(format.rate),
                          format.channels, int(Config::Get(BASS_CONFIG_SRC))),
            channel->generation(), format.generation};
        it = m_conversions.insert_or_assign(channel->handle(), std::move(c)).first;
    }
    Resampler& r = *it->second.resampler;
    // A converter that could not be made stops the channel, as a -1 result does in run().
    if (!r.valid())
        return -1;
    int64_t want = r.inputFor(frames);
    if (m_input.size() < size_t(want) * channel->chans())
        m_input.resize(size_t(want) * channel->chans());
    int64_t n = channel->pull(m_input.data(), want);
    // At the channel's end the converter gives out what it still holds; -1 comes only once that is
    // empty.
    if (n < 0) {
        int64_t rest = r.convert(nullptr, 0, out, frames);
        return rest > 0 ? rest : -1;
    }
    return r.convert(m_input.data(), n, out, frames);
}

void OutputDevice::run(std::shared_ptr<std::atomic<bool>> quit)
{
    pthread_setname_np(pthread_self(), "audiolib output");
    std::vector<float> mix, buffer;
    // Kept between periods: the mix allocates nothing once it has played a while.
    std::vector<std::shared_ptr<Channel>> playing;
    playing.reserve(16);
    int64_t held = 0; // frames of `mix` mixed before a pause and not yet written
    auto clockStart = std::chrono::steady_clock::now();
    int64_t framesPaced = 0;
    while (!*quit) {
        // Read before looking at the channels: a wake-up after this point is never lost.
        const uint64_t wakes = wakeCount();
        playing.clear();
        const bool active = m_state == State::Started && !m_failed;
        if (active) {
            Registry::Shared().collectChannels(playing, [this](Channel& channel) {
                return channel.device == m_index && channel.playState == PlayState::Playing && !channel.isDecoding();
            });
        } else if (m_state != State::Paused || m_failed) {
            // Not started and not paused, or failed: the held period is discarded; a pause keeps
            // it for the next start.
            held = 0;
        }
        if (!active || (playing.empty() && held == 0)) {
            // Nothing to play: sleep until a channel plays or the device changes, rather than poll.
            std::unique_lock<std::mutex> lock(m_mutex);
            // Sleeps until the wake count moves past the one read above, or quit is set.
            m_wake.wait(lock, [&] { return m_wakeCount != wakes || *quit; });
            // The pacing clock restarts after each sleep.
            clockStart = std::chrono::steady_clock::now();
            framesPaced = 0;
            continue;
        }
        Format format;
        {
            std::unique_lock<std::mutex> pcmLock(m_pcmMutex);
            // The first playing channel sets the PCM's channel count; a change reopens the PCM and
            // discards the held period.
            int wanted = playing.empty() ? m_requestedChannels : int(playing.front()->chans());
            if (m_index == 0) {
                m_requestedChannels = m_pcmChannels = wanted;
            } else if (!m_pcm || m_requestedChannels != wanted) {
                int error = 0;
                held = 0;
                if (!openPcm(wanted, &error)) {
                    pcmLock.unlock();
                    failed();
                    continue;
                }
            }
            format = Format {m_rate, m_pcmChannels, m_periodFrames, m_pcmGeneration};
        }
        for (auto it = m_conversions.begin(); it != m_conversions.end();) { // drop those of channels gone
            bool live = std::any_of(playing.begin(), playing.end(), [&](auto& c) { return c->handle() == it->first; });
            it = live ? std::next(it) : m_conversions.erase(it);
        }
        const int channels = format.channels;
        const int64_t frames = std::max<int64_t>(64, format.periodFrames);
        bool flush = false;
        int64_t produced = held;
        if (held == 0) {
            // Channels produce without any device lock held: they may wait on their sources.
            mix.assign(size_t(frames) * channels, 0.0f);
            buffer.resize(mix.size());
            for (auto& channel : playing) {
                // Every channel's flush request is taken, even after one was already found.
                flush = channel->flushRequested.exchange(false) || flush;
                int64_t n = pullChannel(channel, format, buffer.data(), frames);
                // A channel with no more frames is marked stopped and left out of the mix.
                if (n < 0) {
                    channel->playState = PlayState::Stopped;
                    continue;
                }
                channel->applyVolume(buffer.data(), n, channels, int(format.rate));
                for (int64_t i = 0, count = n * channels; i < count; ++i)
                    mix[size_t(i)] += buffer[size_t(i)];
                // produced is the longest channel's frame count; shorter ones leave silence in the
                // rest.
                produced = std::max(produced, n);
            }
        }
        // Channels are playing but gave nothing: retry after UPDATEPERIOD ms rather than write
        // silence.
        if (produced == 0) {
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::max<uint32_t>(1, Config::Get(BASS_CONFIG_UPDATEPERIOD))));
            continue;
        }
        int64_t delay = 0;
        if (m_index == 0) {
            // Nothing is written anywhere, but time passes as if it were played.
            framesPaced += produced;
            // Example: 441 frames a period at 44100 Hz end each period 10000 µs after the last,
            // counted from clockStart, so sleep errors do not add up.
            std::this_thread::sleep_until(clockStart + std::chrono::microseconds(framesPaced * 1000000 / format.rate));
            held = 0;
        } else {
            std::unique_lock<std::mutex> pcmLock(m_pcmMutex);
            if (!m_pcm || m_pcmGeneration != format.generation) {
                held = 0; // the PCM was opened again meanwhile: this period was mixed for the old one
                continue;
            }
            if (m_state != State::Started) {
                held = m_state == State::Paused ? produced : 0; // written when the output starts again
                continue;
            }
            // A flush drops what the PCM still holds before this period is written.
            if (flush) {
                snd_pcm_drop(m_pcm);
                snd_pcm_prepare(m_pcm);
            }
            held = 0;
            if (!write(mix.data(), produced)) {
                pcmLock.unlock();
                failed();
                continue;
            }
            snd_pcm_sframes_t d = 0;
            // Frames still queued in the PCM, passed on as the channels' output delay.
            if (snd_pcm_delay(m_pcm, &d) == 0 && d > 0)
                delay = d;
        }
        // Scaled to each channel's own rate. Example: 882 frames queued at 44100 Hz is 960 frames
        // for a 48000 Hz channel.
        for (auto& channel : playing)
            channel->outputDelayFrames = delay * int64_t(channel->freq()) / format.rate;
    }
}

} // namespace audiolib
