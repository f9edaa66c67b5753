#pragma once

#include "audiolib/audiolib.h"
#include "util/RankedMutex.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class RingBuffer;

// Shortens the pauses of spoken audio. Pulls float samples from a decoding channel, cuts them into
// 2 ms chunks of whole frames, passes loud chunks through and keeps of every quiet run only its
// first two and last two chunks (merged into two when the run is four chunks or longer).
//
// Usage:
//     auto compressor = std::make_unique<SilenceCompressor>(decoderChannel);
//     HSTREAM chain = compressor->stream();   // read this instead of the decoder channel (0: refused)
//     ... after seeking the decoder channel: compressor->flush();
//     double speed = compressor->smoothedSpeed();   // material per unit of listening time
// Destroying it frees its stream; the decoder channel stays the caller's.
class SilenceCompressor {
public:
    static constexpr float kThreshold = 0.0079432838f; // -42 dBFS

    explicit SilenceCompressor(HSTREAM sourceChannel);
    ~SilenceCompressor();
    SilenceCompressor(const SilenceCompressor&) = delete;
    SilenceCompressor& operator=(const SilenceCompressor&) = delete;

    HSTREAM stream() const { return m_stream; }
    void flush();
    double smoothedSpeed() const { return m_smoothedSpeed.load(); }
    unsigned chunkBytes() const { return m_chunkBytes; }
    uint64_t silentChunks() const { return m_silentChunks; }

    static DWORD StreamProc(HSTREAM handle, void* buffer, DWORD length, void* user);
    DWORD read(HSTREAM handle, void* buffer, DWORD length, void* user);
    static bool IsChunkSilent(const uint8_t* chunk, unsigned bytes);
    void processSilentChunk(const uint8_t* chunk, unsigned bytes);
    void processAudioChunk(const uint8_t* chunk, unsigned bytes);

    HSTREAM m_stream = 0;

private:
    void processInput();
    void estimateSpeed();

    HSTREAM m_sourceStream;
    unsigned m_sampleRate = 0;
    unsigned m_channels = 0;
    unsigned m_chunkBytes = 0;
    std::unique_ptr<RingBuffer> m_input;
    std::unique_ptr<RingBuffer> m_head;
    std::unique_ptr<RingBuffer> m_tail;
    std::unique_ptr<RingBuffer> m_output;
    std::vector<uint8_t> m_chunk;
    std::vector<uint8_t> m_mergeHead;
    std::vector<uint8_t> m_mergeTail;
    std::vector<uint8_t> m_pull;
    uint64_t m_processedChunks = 0;
    uint64_t m_silentChunks = 0;
    uint64_t m_lastProcessedChunks = 0;
    uint64_t m_lastSilentChunks = 0;
    std::atomic<double> m_smoothedSpeed {1.0};
    bool m_sourceEnded = false;
    RankedMutex m_mutex {LockRank::SilenceCompressor, "silenceCompressor"};
};
