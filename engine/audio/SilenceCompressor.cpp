/*
 * Runs a decoding stream whose procedure pulls float samples from a source channel into an input
 * queue, cuts them into fixed chunks and routes each one by loudness. Quiet chunks wait in a
 * two-chunk head and a rolling two-chunk tail; the next loud chunk releases them into the output
 * queue, summed pairwise when both were full, and then itself. read() drives all of this under one
 * mutex, and flush() empties every queue after the source is repositioned.
 */
#include "audio/SilenceCompressor.h"

#include "audio/AudioStream.h"
#include "util/Logger.h"
#include "util/RingBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Floors of the input and output queue sizes, and the most one pull asks of the source.
constexpr uint64_t kInputBytes = 4096;
constexpr uint64_t kOutputBytes = 32000;
constexpr uint64_t kPullBytes = 4096;
// A loud chunk that ends a quiet run puts up to five chunks into the output.
constexpr uint64_t kChunksPerStep = 5;
constexpr double kSmoothing = 0.8;

} // namespace

SilenceCompressor::SilenceCompressor(HSTREAM sourceChannel)
    : m_sourceStream(sourceChannel)
{
    Logger::Log(LogInfo, "Silence: Silence threshold is %f.", kThreshold);
    BASS_CHANNELINFO info {};
    if (!BASS_ChannelGetInfo(m_sourceStream, &info)) {
        AudioStream::LogBassError("BASS_ChannelGetInfo(m_sourceStream, &info)");
        return;
    }
    m_sampleRate = info.freq;
    m_channels = info.chans;
    // Whole frames, so that dropping or merging chunks never shifts the channel order.
    const unsigned frames = static_cast<unsigned>(m_sampleRate * 0.002);
    m_chunkBytes = frames * m_channels * 4;
    // Then no queues or stream are made and stream() stays 0.
    if (m_chunkBytes == 0) {
        Logger::Log(LogError, "Silence: Cannot compress a stream of %u Hz with %u channels.", m_sampleRate, m_channels);
        return;
    }
    const uint64_t chunk = m_chunkBytes;
    // Large formats get queues that can always hold a chunk more than one step needs.
    m_input = std::make_unique<RingBuffer>(std::max(kInputBytes, 2 * chunk), 0);
    m_head = std::make_unique<RingBuffer>(2 * chunk, 0);
    m_tail = std::make_unique<RingBuffer>(2 * chunk, 0);
    // One step can put five chunks into the output, so with 704-byte chunks the output stays at
    // 32000 bytes and the input at 4096.
    m_output = std::make_unique<RingBuffer>(std::max(kOutputBytes, 2 * kChunksPerStep * chunk), 0);
    m_chunk.resize(chunk);
    m_mergeHead.resize(2 * chunk);
    m_mergeTail.resize(2 * chunk);
    m_pull.resize(kPullBytes);
    m_stream = BASS_StreamCreate(m_sampleRate, m_channels, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, StreamProc, this);
    if (m_stream == 0)
        AudioStream::LogBassError("m_stream = BASS_StreamCreate((DWORD)m_sampleRate, (DWORD)m_channels, "
                                  "BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, StreamProc, this)");
}

SilenceCompressor::~SilenceCompressor()
{
    Logger::Log(LogInfo, "Silence: Destroying compressor.");
    // Freeing waits for a stream procedure that is running.
    if (m_stream != 0)
        BASS_StreamFree(m_stream);
}

DWORD SilenceCompressor::StreamProc(HSTREAM handle, void* buffer, DWORD length, void* user)
{
    return static_cast<SilenceCompressor*>(user)->read(handle, buffer, length, user);
}

DWORD SilenceCompressor::read(HSTREAM, void* buffer, DWORD length, void*)
{
    std::lock_guard<RankedMutex> lock(m_mutex);
    const uint64_t step = kChunksPerStep * m_chunkBytes;
    while (!m_sourceEnded) {
        // Stops once the request can be met, or when the output lacks room for a worst-case step,
        // since processInput would then do nothing.
        if (m_output->dataSize() >= length || m_output->freeSize() < step)
            break;
        const uint64_t room = std::min<uint64_t>(m_input->freeSize(), kPullBytes);
        DWORD got = 0;
        if (room > 0) {
            got = BASS_ChannelGetData(m_sourceStream, m_pull.data(), static_cast<DWORD>(room) | BASS_DATA_FLOAT);
            // A failed pull (-1) is taken as the source's end; later calls stop pulling until
            // flush().
            if (got == static_cast<DWORD>(-1)) {
                m_sourceEnded = true;
                got = 0;
            } else if (got > 0) {
                m_input->write(m_pull.data(), got);
            }
        }
        processInput();
        // A source with nothing ready yet (still arriving): hand on what there is, never spin.
        if (got == 0)
            break;
    }
    const uint64_t available = m_output->dataSize();
    if (available > 0) {
        const uint64_t count = std::min<uint64_t>(length, available);
        m_output->read(buffer, count);
        return static_cast<DWORD>(count);
    }
    if (!m_sourceEnded)
        return 0;
    Logger::Log(LogInfo, "Silence: Stream processing has completed.");
    return BASS_STREAMPROC_END;
}

void SilenceCompressor::processInput()
{
    const uint64_t step = kChunksPerStep * m_chunkBytes;
    while (m_output->freeSize() >= step && m_input->dataSize() > m_chunkBytes) {
        m_input->read(m_chunk.data(), m_chunkBytes);
        if (IsChunkSilent(m_chunk.data(), m_chunkBytes))
            processSilentChunk(m_chunk.data(), m_chunkBytes);
        else
            processAudioChunk(m_chunk.data(), m_chunkBytes);
        ++m_processedChunks;
        if (m_processedChunks % 100 == 0)
            estimateSpeed();
    }
}

bool SilenceCompressor::IsChunkSilent(const uint8_t* chunk, unsigned bytes)
{
    // Fewer bytes than one sample count as silent.
    if (bytes < 4)
        return true;
    const unsigned count = bytes / 4;
    for (unsigned i = 0; i < count; ++i) {
        float sample;
        std::memcpy(&sample, chunk + 4 * i, 4);
        if (std::fabs(sample) > kThreshold)
            return false;
    }
    return true;
}

void SilenceCompressor::processSilentChunk(const uint8_t* chunk, unsigned bytes)
{
    // A quiet run of six chunks q1..q6 leaves q1 and q2 in the head and, as the tail drops its
    // oldest chunk each time, q5 and q6 in the tail.
    if (m_head->freeSize() >= bytes) {
        m_head->write(chunk, bytes);
    } else {
        if (m_tail->freeSize() < bytes)
            m_tail->skip(bytes);
        m_tail->write(chunk, bytes);
    }
    ++m_silentChunks;
}

void SilenceCompressor::processAudioChunk(const uint8_t* chunk, unsigned bytes)
{
    const uint64_t pair = 2 * static_cast<uint64_t>(m_chunkBytes);
    // Both holders full means the run was four chunks or longer: head and tail are summed sample
    // by sample, so q1+q5 and q2+q6 go out as two chunks.
    if (m_head->dataSize() == pair && m_tail->dataSize() == pair) {
        m_head->read(m_mergeHead.data(), pair);
        m_tail->read(m_mergeTail.data(), pair);
        const size_t count = pair / 4;
        for (size_t i = 0; i < count; ++i) {
            float a, b;
            std::memcpy(&a, m_mergeHead.data() + 4 * i, 4);
            std::memcpy(&b, m_mergeTail.data() + 4 * i, 4);
            a += b;
            std::memcpy(m_mergeHead.data() + 4 * i, &a, 4);
        }
        m_output->write(m_mergeHead.data(), pair);
        // Four held chunks left the holders; for the six-chunk run the count ends 2 above where it
        // started.
        m_silentChunks -= 4;
    } else {
        // A shorter run goes out unchanged, head before tail, so the quiet chunks keep their order
        // before the loud one.
        for (RingBuffer* held : {m_head.get(), m_tail.get()}) {
            const uint64_t size = held->dataSize();
            if (size == 0)
                continue;
            held->read(m_mergeHead.data(), size);
            m_output->write(m_mergeHead.data(), size);
            m_silentChunks -= size / m_chunkBytes;
        }
    }
    m_output->write(chunk, bytes);
}

void SilenceCompressor::estimateSpeed()
{
    const uint64_t n = m_processedChunks;
    const uint64_t q = m_silentChunks;
    // Counts since the last estimate; quiet can be negative, because merging lowers
    // m_silentChunks.
    const double d = static_cast<double>(n - m_lastProcessedChunks);
    const double quiet = static_cast<double>(q) - static_cast<double>(m_lastSilentChunks);
    double instant = 0;
    // Skips the update when every chunk in the interval or overall was quiet, which would divide
    // by zero; instant then logs as 0.
    if (quiet != d && n != q) {
        // 100 chunks with 20 new quiet ones: 100 / 80 = 1.25; smoothed from 1.0 that gives 0.8 ×
        // 1.0 + 0.2 × 1.25 = 1.05.
        instant = d / (d - quiet);
        m_smoothedSpeed = kSmoothing * m_smoothedSpeed.load() + (1 - kSmoothing) * instant;
    }
    if (n % 200 == 0) {
        const double overall = static_cast<double>(n) / static_cast<double>(n - q);
        Logger::Log(LogInfo,
            "Silence: Silence-suppressed speed: %.2f overall %.2f instant %.2f smoothed (silent blocks: %zu).",
            n != q ? overall : 0.0, instant, m_smoothedSpeed.load(), static_cast<size_t>(q));
    }
    m_lastProcessedChunks = n;
    m_lastSilentChunks = q;
}

void SilenceCompressor::flush()
{
    // The library holds the stream's lock while it runs read(): take it first, in the same order.
    const bool locked = m_stream != 0 && BASS_ChannelLock(m_stream, TRUE);
    std::lock_guard<RankedMutex> lock(m_mutex);
    if (m_stream != 0 && !BASS_ChannelSetPosition(m_stream, 0, BASS_POS_BYTE))
        AudioStream::LogBassError("BASS_ChannelSetPosition(m_stream, 0, BASS_POS_BYTE)");
    // Null checks cover a compressor whose constructor gave up before making its queues. The chunk
    // counters are kept, so the speed figures carry over the seek.
    for (RingBuffer* queue : {m_input.get(), m_output.get(), m_head.get(), m_tail.get()}) {
        if (queue)
            queue->clear(0);
    }
    // The source was repositioned: it may have more to give even if it had ended.
    m_sourceEnded = false;
    if (locked)
        BASS_ChannelLock(m_stream, FALSE);
}
