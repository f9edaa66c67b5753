#pragma once

// Where the spectrum sampler reads from: the player implements it with its mixer and current
// track stream.
class FrequencySource {
public:
    virtual ~FrequencySource() = default;

    // Fills buffer with 256 FFT magnitudes while audio plays (leaves it alone otherwise) and
    // answers the mixer's sample rate.
    virtual int getFrequencyData(float* buffer) = 0;
    // Progress of the current track in percent, 0 without one.
    virtual double currentProgress() = 0;
};
