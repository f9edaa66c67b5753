#pragma once

#include "audio/AudioStream.h"
#include "audio/PointerTracker.h"
#include "audio/StreamRecorder.h"
#include "util/RankedMutex.h"

#include <opus_types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

class RingBuffer;
struct OggOpusFile;

// The engine's own Ogg Opus decoder (libopusfile), used for media the server transcodes on the fly:
// a stream of unknown length that can only be requested again from an offset. It decodes on its own
// thread into a ring of float samples; the library stream (48000 Hz, the decoder's channel count,
// channels 3 to 8 reordered to the library's layout) takes what is there and never waits for the
// network. Seeking restarts the transcode at the new offset, or seeks inside the file once the
// reader holds all of it.
//
// Usage: OpusStream stream(reader, durationSeconds, transcodeBitrateKbps);
//        HSTREAM h = stream.open(startMs, endMs); ... stream.seek(seconds); stream.close();
class OpusStream : public AudioStream, public PointerTracker {
public:
    static constexpr int kSampleRate = 48000;
    static constexpr uint64_t kRingBytes = 131072;
    static constexpr int kBlockFrames = 5760; // 120 ms, the longest Opus packet

    OpusStream(const std::shared_ptr<CachingFileReader>& reader, double durationSeconds, int transcodeBitrate);
    ~OpusStream() override;

    bool seek(double seconds) override;
    double position() override;
    double duration() override;
    double buffered() override;
    bool transcoding() const override;
    std::string codec() override;
    std::string container() override;
    int channels() const { return m_channels; }

    static DWORD StreamProc(HSTREAM handle, void* buffer, DWORD length, void* user);
    // Output channel i takes decoder channel map[i] (3 to 8 channels; others stay as they are).
    static void RemapOpusToBassLayout(float* samples, int frames, int channels);
    DWORD read(void* buffer, DWORD length);

protected:
    // decodeAhead false: decode inside read() (the plug-in, whose pulls the library already
    // decouples from slow files).
    OpusStream(const std::shared_ptr<CachingFileReader>& reader, double durationSeconds, int transcodeBitrate,
        bool decodeAhead);

    HSTREAM doOpen(int startOffsetMs, int endOffsetMs) override;
    void doClose() override;

    // Byte source of the decoder; the plug-in reads the library's file instead of the reader.
    virtual int readBytes(unsigned char* buffer, int count);
    virtual int seekBytes(int64_t offset, int whence);
    virtual int64_t tellBytes();

    bool openOpusFile(bool seekable);
    bool initializeOpusFile(bool seekable);
    // Decodes one block into the ring; false once the data has ended. Decode mutex held.
    bool decodeBlock();
    void clearRing();
    void stopDecodeThread();
    void startDecodeThread();

    OggOpusFile* m_opusFile = nullptr;
    int m_channels = 0;
    int m_openError = 0;
    std::unique_ptr<RingBuffer> m_ring;
    StreamRecorder m_recorder;
    bool m_seekable = false;
    std::atomic<double> m_timeOffset {0};
    int m_transcodeBitrate = 0;
    std::atomic<int64_t> m_totalSamples {0};
    std::atomic<int64_t> m_samplesOutput {0};
    RankedMutex m_decodeMutex {LockRank::OpusDecode, "opus.decode"};
    std::atomic<bool> m_reading {true};

private:
    static int OpusRead(void* stream, unsigned char* buffer, int count);
    static int OpusSeek(void* stream, opus_int64 offset, int whence);
    static opus_int64 OpusTell(void* stream);
    void takeTotalFromCachedFile();
    void runDecodeThread();
    void wakeDecodeThread();
    uint64_t blockBytes() const;

    const bool m_decodeAhead;
    bool m_totalChecked = false;
    std::vector<float> m_block;
    std::thread m_thread;
    RankedMutex m_threadMutex {LockRank::OpusThread, "opus.thread"};
    std::condition_variable_any m_threadSignal;
    bool m_stopThread = false;
    // A seek or close in progress: reads give up at once and pulls get nothing.
    std::atomic<bool> m_abortRead {false};
    std::atomic<bool> m_seeking {false};
};
