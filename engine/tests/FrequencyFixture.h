/*
 * Gives visualizer tests a FrequencySource whose 256 magnitudes, sample rate and progress the test
 * sets, and counts spectrum reads. setBin and getFrequencyData share a mutex, so no read sees a
 * bin half-updated.
 */
#pragma once

#include "visualizer/FrequencySource.h"

#include <atomic>
#include <mutex>
#include <vector>

// Stands in for the player's mixer: a fixed spectrum at a fixed rate and a settable progress.
class FixedSpectrum : public FrequencySource {
public:
    explicit FixedSpectrum(int sampleRate = 44100)
        : m_sampleRate(sampleRate)
        , m_fft(256, 0.0f)
    {
    }

    void setBin(int bin, float magnitude)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fft[bin] = magnitude;
    }
    void setProgress(double percent) { m_progress = percent; }
    int fftReads() const { return m_fftReads; }

    // Copies all 256 bins, so the caller's buffer must hold at least 256 floats.
    int getFrequencyData(float* buffer) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_fftReads;
        for (size_t i = 0; i < m_fft.size(); ++i)
            buffer[i] = m_fft[i];
        return m_sampleRate;
    }
    double currentProgress() override { return m_progress; }

private:
    std::mutex m_mutex;
    int m_sampleRate;
    std::vector<float> m_fft;
    std::atomic<double> m_progress {0.0};
    std::atomic<int> m_fftReads {0};
};
