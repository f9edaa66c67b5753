#pragma once

#include "audio/GaplessChannel.h"
#include "audio/GaplessTrack.h"
#include "audio/PeekableReader.h"
#include "audio/PointerTracker.h"
#include "audio/StreamEffects.h"
#include "audio/TrackSource.h"
#include "cache/CachingFileReaderObserver.h"
#include "cache/CachingFileReaderOwner.h"
#include "util/RankedMutex.h"

#include <audiolib/audiolib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class CachingAudioStreamHandler;
class CachingFileReader;
class GaplessStream;
class MediaItem;
struct MediaPart;
class Mixer;
class Settings;
class StreamPlayQueue;

// One queue item on its way to the mixer: picks the part, gets a caching reader for it, decodes
// it, applies gain, compressor or limiter, silence compression and speed, and feeds a gapless
// stream. Reports start, last byte, end, buffering and caching to its handler through the engine
// thread pool.
class CachingAudioStream : public GaplessTrack,
                           public CachingFileReaderObserver,
                           public CachingFileReaderOwner,
                           public PointerTracker,
                           public std::enable_shared_from_this<CachingAudioStream> {
public:
    CachingAudioStream(const std::shared_ptr<Settings>& settings,
        const std::shared_ptr<CachingAudioStreamHandler>& handler, const std::shared_ptr<MediaItem>& item);
    ~CachingAudioStream() override;
    CachingAudioStream(const CachingAudioStream&) = delete;
    CachingAudioStream& operator=(const CachingAudioStream&) = delete;

    // False when it was already open (alreadyOpen set; only the paused intent changes), when it
    // was dying, or when the source could not be opened. openSource then attachToMixer.
    bool open(const std::shared_ptr<Mixer>& mixer, const std::shared_ptr<StreamPlayQueue>& queue, bool paused,
        bool& alreadyOpen);
    // Picks the part, makes the reader and opens the decoder, which may wait for the network: call it
    // with no lock held. A close() meanwhile ends the wait and makes it fail.
    bool openSource(const std::shared_ptr<StreamPlayQueue>& queue, bool paused, bool& alreadyOpen);
    // Joins the opened source to the mixer through a gapless stream; quick. False when dying or not opened.
    bool attachToMixer(const std::shared_ptr<Mixer>& mixer);
    void close();
    void setDying(bool dying);
    bool isDying() const override { return m_dying; }
    // True once per run of the track (until it springs to life again): the last-byte notice and the end
    // notice reach the handler on different threads, and whichever comes first reports the last byte.
    bool claimLastByteReport() { return !m_lastByteReported.exchange(true); }
    // Seconds from the display offset. fromPull: the rewind of a looping track inside the mixer's pull,
    // which must not log.
    bool seekTime(double seconds, bool fromPull = false) override;

    // Bytes read, 0 while the source has nothing ready, -1 when it has no more audio.
    int readData(void* buffer, unsigned length) override;
    // Like readData, but the bytes stay to be read again.
    int peekData(void* buffer, unsigned length);

    void setRate(float rate);
    float rate() const;
    void setDynamicBoost(bool on);
    bool dynamicBoost() const { return m_effects.dynamicBoost(); }
    void setLimiter(bool on);
    bool limiter() const { return m_effects.limiter(); }
    void setSilenceCompression(bool on);
    bool silenceCompression() const;
    void setLooping(bool looping);
    bool isLooping() const;
    void setPlaybackIntent(bool playing);
    // A seek to the start needs no network, no reader thread and no new tempo stream (the source reads its
    // file by path, at rate 1).
    bool rewindsWithoutWaiting() const override;

    void setSpeedLimit(int mbps, bool limitInitialBuffer);
    void onNetworkSwitch(int networkType);
    bool localStream() const;

    // Seconds of media time from the display offset; the argument is not used on this platform.
    double position(bool exact = true) const;
    double duration() const { return m_trackSource.duration(); }
    double progress() const;
    double buffered() const { return m_trackSource.buffered(); }
    int overlapDuration() const;
    int rampInDuration() const;
    int bitrate() const { return m_trackSource.bitrate(); }
    std::string container() const { return m_trackSource.container(); }
    std::string codec() const { return m_trackSource.codec(); }
    // dB applied to the samples (0 when none).
    float gain() const { return m_effects.gain(); }

    void setMixerState(bool playing) { m_channel.setMixerState(playing); }
    // The gapless channel is in the mixer, not ended and without the mixer's pause flag.
    bool isActiveInMixer() const { return m_channel.isActiveInMixer(); }
    bool isMixerPaused() const { return m_channel.isMixerPaused(); }
    bool hasMixerChannelStarted() const { return m_channel.hasStarted(); }
    // Back to the first sample: the gapless channel, and with the source, the decoder too.
    void rewindChannels(bool source);
    bool isSourcePaused() const;
    bool isSourceMp3() const;
    void setMixerStartOffset(double mixerSeconds);
    void resetMixerOffsets(double position);
    // Where the stream started in the mixer's time and at which of its own positions: one pair, read as one.
    struct StartOffsets {
        double mixer = -1.0;
        double stream = 0.0;
    };
    StartOffsets startOffsets() const;
    double mixerEndOffset() const { return m_mixerEndOffset; }
    void setMixerEndOffset(double mixerSeconds) { m_mixerEndOffset = mixerSeconds; }
    bool isMixerFormatCompatible(bool log) const;
    bool isStreamCompatible(const std::shared_ptr<CachingAudioStream>& other) const;
    bool connectGaplessly(const std::shared_ptr<CachingAudioStream>& next) { return m_channel.connect(next); }
    void disconnectGaplessly(const std::shared_ptr<CachingAudioStream>& next) { m_channel.disconnect(next); }

    // GaplessTrack.
    std::shared_ptr<GaplessStream> leaveGaplessStream(std::shared_ptr<Mixer>& mixer) override
    {
        return m_channel.leave(mixer);
    }
    bool joinGaplessStream(const std::shared_ptr<GaplessStream>& gapless, const std::shared_ptr<Mixer>& mixer) override
    {
        return m_channel.join(gapless, mixer);
    }
    void onGaplessSprangToLife() override;
    void onGaplessGaveLastByte() override;
    void onGaplessHandedOver() override;

    // CachingFileReaderObserver and CachingFileReaderOwner.
    void onBuffering(bool buffering) override;
    void onCachingComplete(const std::string& path) override;
    void setErrored() override { m_errored = true; }

    const std::string& identifier() const override;
    const std::shared_ptr<MediaItem>& item() const { return m_item; }
    std::shared_ptr<MediaPart> part() const { return m_trackSource.part(); }
    bool isTranscoded() const { return m_trackSource.isTranscoded(); }
    // The mixer channel (the gapless stream's), 0 before the stream is open.
    HSTREAM channel() const override { return m_channel.channel(); }
    // The decoding channel of the source.
    HSTREAM sourceChannel() const override { return m_effects.channel(); }
    std::shared_ptr<GaplessStream> gaplessStream() const { return m_channel.stream(); }
    std::shared_ptr<CachingFileReader> reader() const { return m_trackSource.reader(); }
    bool isOpening() const { return m_opening; }
    // A seek asked for while the stream opened, to be made once it is open (negative: none).
    double takePendingSeek();
    bool openFailed() const { return m_openFailed; }
    bool isBuffering() const { return m_buffering; }
    bool isCachingComplete() const { return m_cachingComplete; }
    bool isErrored() const { return m_errored; }
    // Kept here for the player's scheduling.
    void setPausedByPlayer(bool paused) { m_pausedByPlayer = paused; }
    bool isPausedByPlayer() const { return m_pausedByPlayer; }
    void setNextOpened(bool opened) { m_nextOpened = opened; }
    bool nextOpened() const { return m_nextOpened; }

    static void OnChannelEnded(HSYNC handle, DWORD channel, DWORD data, void* user);

private:
    void createGaplessStream(const std::shared_ptr<Mixer>& mixer);
    void notify(void (CachingAudioStreamHandler::*call)(const std::shared_ptr<CachingAudioStream>&));

    std::shared_ptr<Settings> m_settings;
    std::shared_ptr<MediaItem> m_item;
    std::atomic<bool> m_dying {false};
    std::atomic<bool> m_lastByteReported {false};
    std::atomic<bool> m_openFailed {false};
    std::atomic<bool> m_errored {false};
    std::weak_ptr<CachingAudioStreamHandler> m_handler;
    std::atomic<bool> m_opening {true};
    std::atomic<bool> m_buffering {false};
    bool m_pausedIntent = false;
    bool m_pendingLooping = false;
    std::atomic<double> m_pendingSeek {-1.0};
    std::atomic<double> m_mixerEndOffset {-1.0};
    void setStartOffsets(double mixer, double stream);
    StartOffsets m_startOffsets;
    mutable RankedMutex m_offsetsMutex {LockRank::StreamOffsets, "stream.offsets"};
    std::atomic<bool> m_cachingComplete {false};
    std::atomic<bool> m_pausedByPlayer {false};
    std::atomic<bool> m_nextOpened {false};
    TrackSource m_trackSource;
    // owns the decoding channel
    StreamEffects m_effects;
    PeekableReader m_peekReader;
    GaplessChannel m_channel;

    // opening, dying, looping, paused intent, pending seek
    mutable RankedMutex m_stateMutex {LockRank::StreamState, "stream.state"};
    RankedMutex m_closeMutex {LockRank::StreamClose, "stream.close"};
};
