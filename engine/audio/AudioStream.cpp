/*
 * Implements the shared part of a decoding source. open() calls the subclass's doOpen with no lock
 * held, then settles the result against a close() that may have come meanwhile, using the opening
 * and closed flags under m_mutex. The channel handle is read atomically, so position, bitrate and
 * format queries answer 0 or empty strings until a channel exists. How much is buffered comes from
 * the caching reader, not the channel.
 */
#include "audio/AudioStream.h"

#include "cache/CachingFileReader.h"
#include "util/Logger.h"

namespace {

// Maps a library stream type to the names formatAndCodec reports; a type not in the table yields
// empty strings.
struct StreamKind {
    DWORD ctype;
    const char* container;
    const char* codec;
};

// MP4 appears twice because that container carries either AAC or ALAC, each with its own stream
// type.
const StreamKind kStreamKinds[] = {
    {BASS_CTYPE_STREAM_MP3, "mp3", "mp3"},
    {BASS_CTYPE_STREAM_FLAC, "flac", "flac"},
    {BASS_CTYPE_STREAM_MP4, "mp4", "aac"},
    {BASS_CTYPE_STREAM_ALAC, "mp4", "alac"},
    {BASS_CTYPE_STREAM_OPUS, "ogg", "opus"},
};

} // namespace

AudioStream::AudioStream(const std::shared_ptr<CachingFileReader>& reader, double durationSeconds)
    : m_reader(reader)
    , m_durationHint(durationSeconds)
{
}

AudioStream::~AudioStream() = default;

void AudioStream::LogBassError(const char* call)
{
    Logger::Log(LogError, "BASS: Error [%s] - %d", call, BASS_ErrorGetCode());
}

HSTREAM AudioStream::open(int startOffsetMs, int endOffsetMs)
{
    {
        std::lock_guard<RankedRecursiveMutex> lock(m_mutex);
        // A second open, one while another is in progress, or one after close answers 0 without
        // reaching the decoder.
        if (m_closed || m_opening || m_stream)
            return 0;
        m_opening = true;
    }
    if (m_reader) {
        // Opening counts as a use of the cached copy.
        const_cast<DiskCacheFile&>(m_reader->diskCacheFile()).touch();
    }
    // The decoder's probe may wait for the network: no lock is held meanwhile.
    HSTREAM handle = doOpen(startOffsetMs, endOffsetMs);
    // A failure here is only logged; the handle is still kept and returned.
    if (handle != 0 && !BASS_ChannelSetDevice(handle, BASS_NODEVICE))
        LogBassError("BASS_ChannelSetDevice(handle, BASS_NODEVICE)");
    bool closedMeanwhile = false;
    {
        std::lock_guard<RankedRecursiveMutex> lock(m_mutex);
        m_opening = false;
        // Read under the same lock that clears m_opening. A close() either saw m_opening and left
        // the clean-up to this call, or it runs after m_stream is set and does the clean-up
        // itself.
        closedMeanwhile = m_closed;
        if (!closedMeanwhile)
            m_stream = handle;
    }
    if (closedMeanwhile) {
        // close() left the clean-up to us: nobody else knows the handle.
        if (handle != 0)
            BASS_StreamFree(handle);
        // The lock is taken again because close() also runs doClose under m_mutex.
        std::lock_guard<RankedRecursiveMutex> lock(m_mutex);
        doClose();
        return 0;
    }
    return handle;
}

void AudioStream::close()
{
    std::lock_guard<RankedRecursiveMutex> lock(m_mutex);
    m_closed = true;
    // An open in progress cleans up when it returns; the owner has closed the reader, which ends its waits.
    if (m_opening)
        return;
    doClose();
    // Zeroed so that later queries report no channel.
    m_stream = 0;
}

// Nothing to release by default; an override runs with m_mutex held, from close() or from an open
// that found the stream closed.
void AudioStream::doClose()
{
}

HSTREAM AudioStream::getStream()
{
    return m_stream.load();
}

double AudioStream::position()
{
    const HSTREAM stream = getStream();
    if (stream == 0)
        return 0;
    QWORD bytes = BASS_ChannelGetPosition(stream, BASS_POS_BYTE);
    // -1 is the library's failure value and is reported as position 0.
    if (bytes == static_cast<QWORD>(-1))
        bytes = 0;
    const double seconds = BASS_ChannelBytes2Seconds(stream, bytes);
    // A negative conversion result, the library's error value, is also clamped to 0.
    return seconds < 0 ? 0 : seconds;
}

double AudioStream::buffered()
{
    if (!m_reader)
        return 0;
    // A fully cached file counts as 100 even when its length is unknown; an unknown or zero length
    // gives 0, which also avoids a division by zero.
    if (m_reader->isFullyCached())
        return 100;
    if (!m_reader->isLengthKnown())
        return 0;
    const uint64_t total = m_reader->length();
    if (total == 0)
        return 0;
    // For example, 3 MB cached of a 12 MB file gives 25.
    return static_cast<double>(m_reader->cachedLength()) / static_cast<double>(total) * 100.0;
}

bool AudioStream::transcoding() const
{
    return false;
}

int AudioStream::bitrate()
{
    const HSTREAM stream = getStream();
    if (stream == 0)
        return 0;
    float value = 0;
    if (!BASS_ChannelGetAttribute(stream, BASS_ATTRIB_BITRATE, &value)) {
        LogBassError("BASS_ChannelGetAttribute(m_stream, BASS_ATTRIB_BITRATE, &bitrate)");
        return 0;
    }
    return static_cast<int>(value);
}

std::pair<std::string, std::string> AudioStream::formatAndCodec()
{
    const HSTREAM stream = getStream();
    BASS_CHANNELINFO info {};
    if (stream == 0 || !BASS_ChannelGetInfo(stream, &info))
        return {};
    for (const auto& kind : kStreamKinds) {
        if (kind.ctype == info.ctype)
            return {kind.container, kind.codec};
    }
    return {};
}

std::string AudioStream::codec()
{
    return formatAndCodec().second;
}

std::string AudioStream::container()
{
    return formatAndCodec().first;
}
