/*
 * Checks FrequencySampler, which copies a source's spectrum, sample rate and progress into a
 * snapshot that getLatestFrequencyValues hands out. Each getLatestFrequencyValues call returns
 * what the last sampleOnce took, and its flag tells the next sample whether to read the spectrum.
 * Without a source, sampleOnce yields 256 zero bins, rate 0 and progress 0. The thread test drives
 * the same path through start and the destructor.
 */
#include "tests/FrequencyFixture.h"
#include "visualizer/FrequencySampler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

TEST(FrequencySampler, SilenceUntilASourceIsSet)
{
    FrequencySampler sampler;
    std::vector<float> fft {1.0f};
    // The request empties the passed vector, dropping the 1.0 it held.
    sampler.getLatestFrequencyValues(fft, true);
    EXPECT_TRUE(fft.empty()); // nothing sampled yet

    sampler.sampleOnce();
    sampler.getLatestFrequencyValues(fft, true);
    EXPECT_EQ(fft, std::vector<float>(256, 0.0f));
    EXPECT_EQ(sampler.sampleRate(), 0);
    EXPECT_EQ(sampler.progress(), 0);
}

TEST(FrequencySampler, EachRequestGetsThePreviousSampleAndOnlyWantedSpectraAreTaken)
{
    FrequencySampler sampler;
    auto source = std::make_shared<FixedSpectrum>(48000);
    source->setBin(3, 0.5f);
    source->setProgress(42.5);
    sampler.setSource(source);

    std::vector<float> fft;
    // A false flag makes the next sampleOnce skip the spectrum, while progress is still taken:
    // 42.5 rounds to 43.
    sampler.getLatestFrequencyValues(fft, false);
    sampler.sampleOnce();
    EXPECT_EQ(source->fftReads(), 0);
    EXPECT_EQ(sampler.progress(), 43);
    // This returns the sample just taken, which had no spectrum, so zero bins and rate 0; its true
    // flag makes the next sampleOnce read the FFT.
    sampler.getLatestFrequencyValues(fft, true);
    EXPECT_EQ(fft, std::vector<float>(256, 0.0f));
    EXPECT_EQ(sampler.sampleRate(), 0);

    sampler.sampleOnce();
    EXPECT_EQ(source->fftReads(), 1);
    sampler.getLatestFrequencyValues(fft, true);
    ASSERT_EQ(fft.size(), 256u);
    EXPECT_EQ(fft[3], 0.5f);
    EXPECT_EQ(sampler.sampleRate(), 48000);
}

TEST(FrequencySampler, ThreadSamplesWhenAsked)
{
    auto source = std::make_shared<FixedSpectrum>();
    source->setBin(10, 0.25f);
    {
        FrequencySampler sampler;
        sampler.setSource(source);
        sampler.start();
        // A second start must leave sampling working.
        sampler.start();
        std::vector<float> fft;
        // The thread samples on its own schedule, so the test polls for up to 10 s.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do {
            sampler.getLatestFrequencyValues(fft, true);
            if (fft.size() == 256 && fft[10] == 0.25f)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (std::chrono::steady_clock::now() < deadline);
        ASSERT_EQ(fft.size(), 256u);
        EXPECT_EQ(fft[10], 0.25f);
        EXPECT_EQ(sampler.sampleRate(), 44100);
    } // the destructor stops and joins the thread
    EXPECT_GE(source->fftReads(), 1);
}
