/*
 * Runs the sampler thread: getLatestFrequencyValues hands out the last stored spectrum and sets a
 * request flag, the thread wakes on m_frequencyCondition, and sampleOnce reads the source unlocked
 * and stores the new spectrum, sample rate and progress under m_frequencyMutex.
 */
#include "visualizer/FrequencySampler.h"

#include "util/Singleton.h"
#include "util/Utils.h"

#include <cmath>

constexpr int FrequencySampler::kFftSize;

FrequencySampler::~FrequencySampler()
{
    stop();
}

void FrequencySampler::stop()
{
    {
        std::lock_guard<RankedMutex> lock(m_frequencyMutex);
        m_running = false;
    }
    m_frequencyCondition.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

std::shared_ptr<FrequencySampler> FrequencySampler::GetShared()
{
    return ProcessSingleton(&CreateSingletonStatic);
}

std::shared_ptr<FrequencySampler> FrequencySampler::CreateSingletonStatic()
{
    return std::make_shared<FrequencySampler>();
}

void FrequencySampler::setSource(std::shared_ptr<FrequencySource> source)
{
    std::lock_guard<RankedMutex> lock(m_frequencyMutex);
    m_source = std::move(source);
}

void FrequencySampler::start()
{
    std::lock_guard<RankedMutex> lock(m_frequencyMutex);
    // The check runs under the lock, so two concurrent calls create one thread; the new thread
    // blocks on the mutex until this call returns.
    if (m_running || m_thread.joinable())
        return;
    m_running = true;
    m_thread = std::thread(&FrequencySampler::frequencyValueThread, this);
}

void FrequencySampler::getLatestFrequencyValues(std::vector<float>& out, bool wanted)
{
    {
        std::lock_guard<RankedMutex> lock(m_frequencyMutex);
        out = m_latestFft;
        m_fftWanted = wanted;
        // A single flag: requests that arrive while a sample is in progress collapse into one
        // further sample.
        m_sampleRequested = true;
    }
    m_frequencyCondition.notify_one();
}

int FrequencySampler::sampleRate() const
{
    std::lock_guard<RankedMutex> lock(m_frequencyMutex);
    return m_sampleRate;
}

int FrequencySampler::progress() const
{
    std::lock_guard<RankedMutex> lock(m_frequencyMutex);
    return m_progress;
}

void FrequencySampler::sampleOnce()
{
    bool wanted;
    std::shared_ptr<FrequencySource> source;
    {
        std::lock_guard<RankedMutex> lock(m_frequencyMutex);
        wanted = m_fftWanted;
        source = m_source;
    }

    // The FFT and the progress are read outside the lock: the source takes locks of its own.
    std::vector<float> fft(kFftSize, 0.0f);
    // -1 marks no reading, so a pass without one keeps the last stored rate.
    int sampleRate = -1;
    if (wanted && source)
        sampleRate = source->getFrequencyData(fft.data());
    const double progress = source ? source->currentProgress() : 0.0;

    std::lock_guard<RankedMutex> lock(m_frequencyMutex);
    // When spectra are not wanted or no source is set, the stored spectrum becomes kFftSize zeros.
    m_latestFft = std::move(fft);
    if (sampleRate >= 0)
        m_sampleRate = sampleRate;
    // A NaN or infinite progress is stored as 0; otherwise it is rounded, 42.6 to 43.
    m_progress = std::isfinite(progress) ? static_cast<int>(std::lround(progress)) : 0;
}

void FrequencySampler::frequencyValueThread()
{
    Utils::SetThreadName("Player FFT Thread");
    std::unique_lock<RankedMutex> lock(m_frequencyMutex);
    while (m_running) {
        m_frequencyCondition.wait(lock, [this] { return m_sampleRequested || !m_running; });
        if (!m_running)
            break;
        // Cleared before unlocking, so a request made during sampleOnce sets it again and triggers
        // another pass.
        m_sampleRequested = false;
        lock.unlock();
        sampleOnce();
        lock.lock();
    }
}
