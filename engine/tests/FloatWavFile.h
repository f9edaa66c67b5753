#pragma once
// Writes interleaved float samples as a WAV file (IEEE float format), which the audio library
// decodes back bit for bit: tests compare what an output played with the file's own samples.

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

inline void WriteFloatWav(const std::string& path, const std::vector<float>& samples, uint32_t rate, uint16_t channels)
{
    auto put32 = [](std::ofstream& out, uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [](std::ofstream& out, uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t dataBytes = uint32_t(samples.size() * sizeof(float));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write("RIFF", 4);
    put32(out, 36 + dataBytes);
    out.write("WAVEfmt ", 8);
    put32(out, 16);
    put16(out, 3); // IEEE float
    put16(out, channels);
    put32(out, rate);
    put32(out, rate * channels * 4);
    put16(out, uint16_t(channels * 4));
    put16(out, 32);
    out.write("data", 4);
    put32(out, dataBytes);
    out.write(reinterpret_cast<const char*>(samples.data()), dataBytes);
}

// Stereo frames whose every sample is distinct within 4093 frames and exact in float: left is
// positive, right the same value negative.
inline std::vector<float> CountingFrames(size_t frames)
{
    std::vector<float> samples(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        const float v = float(i % 4093 + 1) / 8192.0f;
        samples[2 * i] = v;
        samples[2 * i + 1] = -v;
    }
    return samples;
}
