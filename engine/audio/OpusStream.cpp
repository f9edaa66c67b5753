/*
 * Decodes an Ogg Opus byte stream with libopusfile into a ring of interleaved float samples, which
 * a BASS decode stream pulls through StreamProc and read. Bytes reach the decoder through the
 * static OpusRead, OpusSeek and OpusTell callbacks. These forward to the virtual readBytes,
 * seekBytes and tellBytes, so a subclass can change the byte source. With decode-ahead, a worker
 * thread fills the ring under the decode mutex and sleeps on m_threadSignal until read frees room;
 * without it, read decodes inline under the same mutex. doOpen builds the decoder and the BASS
 * stream, and seek either restarts an unseekable transcode at a new offset or seeks by sample
 * inside the decoder.
 */
#include "audio/OpusStream.h"

#include "cache/CachingFileReader.h"
#include "util/Logger.h"
#include "util/RingBuffer.h"
#include "util/Utils.h"

#include <opusfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace {

// Output channel i takes decoder channel kLayouts[channels - 3][i].
const int kLayouts[6][8] = {
    {0, 2, 1},
    {0, 1, 2, 3},
    {0, 2, 1, 3, 4},
    {0, 2, 1, 5, 3, 4},
    {0, 2, 1, 6, 5, 3, 4},
    {0, 2, 1, 7, 5, 6, 3, 4},
};

// How often a read waiting for network data looks again (it wakes at once for a seek or close).
constexpr auto kDataPoll = std::chrono::milliseconds(5);

} // namespace

OpusStream::OpusStream(const std::shared_ptr<CachingFileReader>& reader, double durationSeconds, int transcodeBitrate)
    : OpusStream(reader, durationSeconds, transcodeBitrate, true)
{
    // Recording starts only when the global switch is on; from then on, decodeBlock passes each
    // decoded block to m_recorder as well.
    if (StreamRecorder::g_recordStreams)
        m_recorder.start("Opus");
}

// The ring starts at kRingBytes; initializeOpusFile grows it when two blocks of the decoded
// channel count would not fit.
OpusStream::OpusStream(const std::shared_ptr<CachingFileReader>& reader, double durationSeconds, int transcodeBitrate,
    bool decodeAhead)
    : AudioStream(reader, durationSeconds)
    , m_ring(std::make_unique<RingBuffer>(kRingBytes, 0))
    , m_transcodeBitrate(transcodeBitrate)
    , m_decodeAhead(decodeAhead)
{
}

OpusStream::~OpusStream()
{
    // No library callback may run while the members below go away.
    stopTracking();
    // Set before the join, so that a readBytes loop waiting for network data returns -1 and the
    // worker can leave decodeBlock.
    m_abortRead = true;
    stopDecodeThread();
    // Taking the decode mutex waits out any decode still using m_opusFile before it is freed.
    std::lock_guard<RankedMutex> decode(m_decodeMutex);
    if (m_opusFile)
        op_free(m_opusFile);
    m_opusFile = nullptr;
}

HSTREAM OpusStream::doOpen(int startOffset, int endOffset)
{
    if (!m_reader)
        return 0;
    {
        std::lock_guard<RankedMutex> decode(m_decodeMutex);
        // A nonzero start asks the reader for a transcode from that many milliseconds, and
        // m_timeOffset keeps it in seconds for position(); for example, 90500 ms is stored as
        // 90.5.
        if (startOffset != 0) {
            m_reader->setTranscodeOffset(startOffset);
            m_timeOffset = startOffset / 1000.0;
        }
        m_reader->open(0);
        // The first block is decoded here, on the opening thread, so that a warm-up read finds audio.
        if (openOpusFile(false) && initializeOpusFile(false))
            decodeBlock();
    }
    // m_channels was set by initializeOpusFile above, and StreamProc gets this object back as its
    // user pointer.
    HSTREAM ret = BASS_StreamCreate(kSampleRate, m_channels, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, StreamProc, this);
    if (ret == 0) {
        LogBassError("ret = BASS_StreamCreate((DWORD)48000, (DWORD)m_channels, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, "
                     "StreamProc, this)");
        return 0;
    }
    // An end offset in milliseconds becomes a byte position for the stream's end, so BASS stops
    // the stream there.
    if (endOffset > 0
        && !BASS_ChannelSetPosition(ret, BASS_ChannelSeconds2Bytes(ret, endOffset / 1000.0),
            BASS_POS_END | BASS_POS_BYTE))
        LogBassError("BASS_ChannelSetPosition(ret, BASS_ChannelSeconds2Bytes(ret, endOffset / 1000.0), BASS_POS_END | "
                     "BASS_POS_BYTE)");
    // Started only once the BASS stream exists; this does nothing without decode-ahead or while a
    // thread already runs.
    startDecodeThread();
    return ret;
}

void OpusStream::doClose()
{
    // Reads waiting for data give up, so the decoding thread can be joined.
    m_abortRead = true;
    stopDecodeThread();
}

// Resets the sample counters and the ring, frees any earlier decoder, and opens a new one over the
// byte callbacks. Without seek and tell callbacks, libopusfile treats the source as unseekable and
// reads it straight through. The error code is kept in m_openError for callers to report.
bool OpusStream::openOpusFile(bool seekable)
{
    m_totalSamples = 0;
    m_samplesOutput = 0;
    clearRing();
    Logger::Log(LogDebug, "Opus: Opening file at offset %.1f sec (seekable: %d).", m_timeOffset.load(),
        seekable ? 1 : 0);
    if (m_opusFile)
        op_free(m_opusFile);
    m_opusFile = nullptr;
    OpusFileCallbacks callbacks {};
    callbacks.read = &OpusStream::OpusRead;
    if (seekable) {
        callbacks.seek = &OpusStream::OpusSeek;
        callbacks.tell = &OpusStream::OpusTell;
    }
    int error = 0;
    m_opusFile = op_open_callbacks(this, &callbacks, nullptr, 0, &error);
    m_openError = error;
    if (!m_opusFile) {
        Logger::Log(LogError, "Opus: Failed to open file: %d.", error);
        return false;
    }
    return true;
}

bool OpusStream::initializeOpusFile(bool seekable)
{
    if (!m_opusFile)
        return false;
    m_channels = op_channel_count(m_opusFile, -1);
    m_seekable = seekable;
    Logger::Log(LogInfo, "Opus: The stream (seekable: %d) has %d channels.", seekable ? 1 : 0, m_channels);
    // With no channel count, the block falls back to stereo size; 6 channels give 6 × 5760 = 34560
    // floats, or 138240 bytes.
    m_block.assign(static_cast<size_t>(m_channels < 1 ? 2 * kBlockFrames : m_channels * kBlockFrames), 0.0f);
    // Room for two of the longest blocks, so that a decoded block always fits whole.
    const uint64_t needed = 2 * blockBytes();
    // For 6 channels, needed is 276480 bytes, more than kRingBytes, so the ring grows; a failed
    // resize is only logged.
    if (m_ring->capacity() < needed && !m_ring->resize(needed))
        Logger::Log(LogError, "Opus: Could not grow the sample buffer to %d bytes.", static_cast<int>(needed));
    // The total is asked for only on a seekable decoder whose bytes are all present, or when there
    // is no reader, since op_pcm_total needs a seekable source.
    if (seekable && (!m_reader || m_reader->isFullyCached())) {
        const ogg_int64_t total = op_pcm_total(m_opusFile, -1);
        if (total > 0) {
            m_totalSamples = total;
            Logger::Log(LogDebug, "Opus: The stream has %lld samples.", static_cast<long long>(total));
        }
    }
    return true;
}

uint64_t OpusStream::blockBytes() const
{
    return m_block.size() * sizeof(float);
}

void OpusStream::clearRing()
{
    m_ring->clear(0);
}

int OpusStream::OpusRead(void* stream, unsigned char* buffer, int count)
{
    return static_cast<OpusStream*>(stream)->readBytes(buffer, count);
}

int OpusStream::OpusSeek(void* stream, opus_int64 offset, int whence)
{
    return static_cast<OpusStream*>(stream)->seekBytes(offset, whence);
}

opus_int64 OpusStream::OpusTell(void* stream)
{
    return static_cast<OpusStream*>(stream)->tellBytes();
}

// Returns bytes copied, 0 for a zero count, and -1 on abort, on a closed or missing reader, or at
// the end of a known length; libopusfile treats a negative result as a read error.
int OpusStream::readBytes(unsigned char* buffer, int count)
{
    if (!m_reader || count <= 0)
        return count <= 0 ? 0 : -1;
    // Only what has arrived is read, so that a seek or close never waits for the network.
    for (;;) {
        if (m_abortRead || m_reader->isClosed())
            return -1;
        const uint64_t position = m_reader->tell();
        if (m_reader->isLengthKnown() && position >= m_reader->length())
            return -1;
        const uint64_t cached = m_reader->cachedLength();
        if (cached > position) {
            // Reads only the cached part: with 100 bytes cached past the position and a count of
            // 4096, 100 bytes are returned.
            const size_t n = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(count), cached - position));
            const int64_t got = m_reader->read(n, buffer);
            return got < 0 ? -1 : static_cast<int>(got);
        }
        // Nothing is cached yet, so this waits up to kDataPoll, wakes early once m_abortRead is
        // set, and then checks again.
        std::unique_lock<RankedMutex> lock(m_threadMutex);
        m_threadSignal.wait_for(lock, kDataPoll, [this] { return m_abortRead.load(); });
    }
}

// Turns whence into an absolute byte target and returns 0 or -1, as libopusfile expects; SEEK_END
// counts from the reader's length.
int OpusStream::seekBytes(int64_t offset, int whence)
{
    if (!m_reader)
        return -1;
    int64_t target = offset;
    if (whence == SEEK_CUR)
        target = offset + static_cast<int64_t>(m_reader->tell());
    else if (whence == SEEK_END)
        target = offset + static_cast<int64_t>(m_reader->length());
    if (target < 0)
        return -1;
    return m_reader->seek(static_cast<uint64_t>(target)) ? 0 : -1;
}

int64_t OpusStream::tellBytes()
{
    return m_reader ? static_cast<int64_t>(m_reader->tell()) : -1;
}

// Each frame is copied aside first, because the shuffle reads channels it has already overwritten.
// With 3 channels and map {0,2,1}, output 1 takes decoder channel 2, and output 2 takes decoder
// channel 1.
void OpusStream::RemapOpusToBassLayout(float* samples, int frames, int channels)
{
    if (channels < 3 || channels > 8)
        return;
    const int* map = kLayouts[channels - 3];
    float frame[8];
    for (int f = 0; f < frames; ++f) {
        float* at = samples + static_cast<size_t>(f) * channels;
        std::memcpy(frame, at, sizeof(float) * channels);
        for (int c = 0; c < channels; ++c)
            at[c] = frame[map[c]];
    }
}

bool OpusStream::decodeBlock()
{
    if (!m_opusFile) {
        m_reading = false;
        return false;
    }
    std::fill(m_block.begin(), m_block.end(), 0.0f);
    // op_read_float takes the buffer size in floats and returns frames per channel, so byte counts
    // below multiply by m_channels.
    const int ret = op_read_float(m_opusFile, m_block.data(), static_cast<int>(m_block.size()), nullptr);
    // A gap in the data is passed over; true keeps the caller decoding.
    if (ret == OP_HOLE)
        return true;
    // A negative result ends reading. A zero result ends it only when there is no reader or the
    // reader is at its known end; otherwise no data has arrived yet, and a later call tries again.
    if (ret < 0 || (ret == 0 && (!m_reader || (m_reader->isLengthKnown() && m_reader->tell() >= m_reader->length())))) {
        if (ret < 0)
            Logger::Log(LogDebug, "Opus: No more data to read (ret: %d, asked to read: %d).", ret,
                static_cast<int>(m_block.size()));
        m_reading = false;
        return false;
    }
    int64_t frames = ret;
    const int64_t total = m_totalSamples;
    // With a known total, output stops at it. For example, with a total of 48000, 46000 already
    // output and 5760 frames decoded, 2000 frames are kept and 3760 are dropped.
    if (total > 0) {
        const int64_t remaining = total - m_samplesOutput;
        if (remaining <= 0)
            return true;
        if (remaining < frames) {
            Logger::Log(LogDebug, "Opus: Skipping %lld samples of encoder padding.",
                static_cast<long long>(frames - remaining));
            frames = remaining;
        }
    }
    if (frames <= 0 || m_channels < 1)
        return true;
    RemapOpusToBassLayout(m_block.data(), static_cast<int>(frames), m_channels);
    const uint64_t bytes = static_cast<uint64_t>(frames) * m_channels * sizeof(float);
    // Callers check that a whole block fits in the ring before decoding, or the ring has just been
    // cleared.
    m_ring->write(m_block.data(), bytes);
    m_recorder.write(m_block.data(), bytes);
    m_samplesOutput += frames;
    return true;
}

// Once the reader holds the whole file, a separate decoder opened on its disk cache file gives the
// total sample count used for trimming. m_totalChecked limits this to one attempt, whether it
// succeeds or fails.
void OpusStream::takeTotalFromCachedFile()
{
    if (m_totalSamples > 0 || m_totalChecked || !m_reader || !m_reader->isFullyCached())
        return;
    m_totalChecked = true;
    const std::string path = m_reader->diskCacheFile().path();
    int error = 0;
    OggOpusFile* file = op_open_file(path.c_str(), &error);
    const ogg_int64_t total = file ? op_pcm_total(file, -1) : -1;
    if (file)
        op_free(file);
    if (total > 0) {
        m_totalSamples = total;
        Logger::Log(LogDebug, "Opus: The stream has %lld samples.", static_cast<long long>(total));
    } else {
        Logger::Log(LogError, "Opus: Failed to retrieve total samples.");
    }
}

DWORD OpusStream::StreamProc(HSTREAM, void* buffer, DWORD length, void* user)
{
    // When PointerTracker no longer yields the stream, the BASS channel is ended instead of
    // touching freed memory.
    auto stream = PointerTracker::Lock<OpusStream>(user);
    if (!stream) {
        Logger::Log(LogError, "Opus: StreamProc called after stream was deleted.");
        return BASS_STREAMPROC_END;
    }
    return stream->read(buffer, length);
}

DWORD OpusStream::read(void* buffer, DWORD length)
{
    // During a seek the pull gets nothing, so no ring data from before the seek is played.
    if (m_seeking)
        return 0;
    if (!m_decodeAhead) {
        std::lock_guard<RankedMutex> decode(m_decodeMutex);
        // Inline mode decodes until the request can be met, the data ends, or a whole block would
        // no longer fit.
        while (m_reading && m_ring->dataSize() < length && m_ring->freeSize() >= blockBytes()) {
            if (!decodeBlock())
                break;
        }
        takeTotalFromCachedFile();
    }
    const uint64_t available = m_ring->dataSize();
    // An empty ring while still reading and not closed returns 0, so BASS asks again later;
    // otherwise the stream ends.
    if (available == 0) {
        const bool aborted = m_reader && m_reader->isClosed();
        if (m_reading && !aborted)
            return 0;
        Logger::Log(LogInfo, "Opus: Stream processing has completed (reading: %d, aborted: %d, samples output: %d)",
            m_reading ? 1 : 0, aborted ? 1 : 0, static_cast<int>(m_samplesOutput));
        return BASS_STREAMPROC_END;
    }
    const uint64_t count = std::min<uint64_t>(length, available);
    m_ring->read(buffer, count);
    // The space just freed lets the worker decode another block.
    if (m_decodeAhead)
        wakeDecodeThread();
    return static_cast<DWORD>(count);
}

void OpusStream::startDecodeThread()
{
    if (!m_decodeAhead)
        return;
    std::lock_guard<RankedMutex> lock(m_threadMutex);
    if (m_thread.joinable())
        return;
    m_stopThread = false;
    m_thread = std::thread(&OpusStream::runDecodeThread, this);
}

void OpusStream::stopDecodeThread()
{
    // The thread is moved out under the lock and joined outside it, because the worker needs
    // m_threadMutex to see m_stopThread.
    std::thread thread;
    {
        std::lock_guard<RankedMutex> lock(m_threadMutex);
        m_stopThread = true;
        thread = std::move(m_thread);
    }
    m_threadSignal.notify_all();
    if (thread.joinable())
        thread.join();
}

void OpusStream::wakeDecodeThread()
{
    // Taking the lock orders this wake-up after a waiter's check, so it cannot be missed.
    {
        std::lock_guard<RankedMutex> lock(m_threadMutex);
    }
    m_threadSignal.notify_all();
}

// The thread mutex is held only while checking state and waiting, and it is released during
// decoding so that read's wake-ups and seek are not held up. The state is checked again under the
// decode mutex, because a seek may have started in between.
void OpusStream::runDecodeThread()
{
    Utils::SetThreadName("Opus Decoding Thread");
    std::unique_lock<RankedMutex> lock(m_threadMutex);
    while (!m_stopThread) {
        if (!m_reading || m_seeking || m_ring->freeSize() < blockBytes()) {
            m_threadSignal.wait(lock);
            continue;
        }
        lock.unlock();
        {
            std::lock_guard<RankedMutex> decode(m_decodeMutex);
            if (m_reading && !m_seeking && !m_abortRead) {
                decodeBlock();
                takeTotalFromCachedFile();
            }
        }
        lock.lock();
    }
}

bool OpusStream::seek(double seconds)
{
    const HSTREAM stream = getStream();
    // m_seeking makes pulls return 0 and idles the worker. m_abortRead and the wake-up free a
    // decoder waiting in readBytes, so the decode mutex below can be taken.
    m_seeking = true;
    m_abortRead = true;
    wakeDecodeThread();
    {
        std::lock_guard<RankedMutex> decode(m_decodeMutex);
        // Cleared once the decoder is held, so that reads after the reopen can wait for data
        // again.
        m_abortRead = false;
        m_reading = false;
        // BASS's position goes back to 0, and position() adds m_timeOffset to it.
        if (stream != 0 && !BASS_ChannelSetPosition(stream, 0, BASS_POS_BYTE))
            LogBassError("BASS_ChannelSetPosition(m_stream, 0, BASS_POS_BYTE)");
        // A fully cached transcode is reopened seekable from byte 0; from then on, seeks happen
        // inside the file.
        if (!m_seekable && m_reader && m_reader->isFullyCached()) {
            Logger::Log(LogInfo, "Opus: Switching Opus stream over to being seekable.");
            m_reader->seek(0);
            if (openOpusFile(true))
                initializeOpusFile(true);
        }
        if (!m_seekable) {
            Logger::Log(LogDebug, "Opus: Restarting transcode to seek to %.2f seconds.", seconds);
            if (m_reader) {
                // Without seeking, the reader is asked to transcode from the new offset in
                // milliseconds; for example, 12.345 s becomes 12345.
                m_reader->setTranscodeOffset(static_cast<int>(std::lround(seconds * 1000)));
                m_timeOffset = seconds;
                m_reader->restart();
            }
            if (openOpusFile(false) && initializeOpusFile(false)) {
                m_reading = true;
                clearRing();
                m_timeOffset = seconds;
            }
        } else if (m_opusFile) {
            // Seconds become a 48 kHz sample index, so 2.5 s is sample 120000. m_samplesOutput is
            // set to it so that trimming at the total stays right.
            const ogg_int64_t sample = static_cast<ogg_int64_t>(seconds * kSampleRate);
            const int result = op_pcm_seek(m_opusFile, sample);
            Logger::Log(LogDebug, "Opus: Seeking to %d samples with success %d", static_cast<int>(sample),
                result == 0 ? 1 : 0);
            if (result == 0) {
                m_samplesOutput = sample;
                m_reading = true;
                clearRing();
                m_timeOffset = seconds;
            }
        }
    }
    // Clearing the flag and waking the worker lets it refill the cleared ring from the new place.
    m_seeking = false;
    wakeDecodeThread();
    return true;
}

double OpusStream::position()
{
    return AudioStream::position() + m_timeOffset;
}

double OpusStream::duration()
{
    return m_durationHint;
}

double OpusStream::buffered()
{
    // While the reader reports the placeholder length, progress is estimated from the transcode
    // bitrate. At 128 kbps over 200 s, 3,200,000 bytes are expected, so 1,600,000 cached bytes
    // show as 50; the result is capped at 99.
    if (m_reader && m_durationHint > 0 && m_reader->isLengthKnown()
        && m_reader->length() == CachingFileReader::kPlaceholderLength) {
        const double expected = m_transcodeBitrate * 1000.0 * m_durationHint / 8.0;
        if (expected <= 0)
            return 0;
        return std::min(99.0, static_cast<double>(m_reader->cachedLength()) / expected * 100.0);
    }
    return AudioStream::buffered();
}

bool OpusStream::transcoding() const
{
    return true;
}

std::string OpusStream::codec()
{
    return "opus";
}

std::string OpusStream::container()
{
    return "ogg";
}
