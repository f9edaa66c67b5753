#pragma once

#include "util/RankedMutex.h"
#include "visualizer/FrequencySource.h"

#include <condition_variable>
#include <memory>
#include <thread>
#include <vector>

// The player's spectrum state: a background thread takes one FFT of the mix each time the
// visualizer asks for data, so a request never waits and receives the previous sample.
class FrequencySampler {
public:
    static constexpr int kFftSize = 256;

    FrequencySampler() = default;
    ~FrequencySampler();
    FrequencySampler(const FrequencySampler&) = delete;
    FrequencySampler& operator=(const FrequencySampler&) = delete;

    // The process-wide sampler the player starts and the visualizer host reads; never destroyed.
    static std::shared_ptr<FrequencySampler> GetShared();

    // Until a source is set the samples are silence.
    void setSource(std::shared_ptr<FrequencySource> source);
    // Starts the sampler thread once; later calls do nothing.
    void start();
    // Ends and joins the thread (process exit); it does not start again.
    void stop();

    // Copies the latest spectrum (empty before the first sample) into out, records whether
    // spectra are wanted and wakes the sampler thread.
    void getLatestFrequencyValues(std::vector<float>& out, bool wanted);
    int sampleRate() const;
    int progress() const;

    // One sampling step of the thread; public so that it can be driven without the thread.
    void sampleOnce();

private:
    static std::shared_ptr<FrequencySampler> CreateSingletonStatic();
    void frequencyValueThread();

    mutable RankedMutex m_frequencyMutex {LockRank::FrequencySampler, "frequencySampler"};
    std::condition_variable_any m_frequencyCondition;
    std::vector<float> m_latestFft;
    bool m_fftWanted = false;
    bool m_sampleRequested = false;
    int m_sampleRate = 0;
    int m_progress = 0;
    bool m_running = false;
    std::shared_ptr<FrequencySource> m_source;
    std::thread m_thread;
};
