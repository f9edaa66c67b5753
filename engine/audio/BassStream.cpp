/*
 * Opens a library decoding stream for one caching reader and maps seeks and duration onto the
 * library channel. doOpen picks the source. A fully cached or local file is opened by its
 * disk-cache path. Otherwise a BassFileContext is registered and the library pulls bytes through
 * its callbacks, and doClose unregisters that context. Start and end offsets arrive in
 * milliseconds and go through seconds to byte positions.
 */
#include "audio/BassStream.h"

#include "audio/BassFileContext.h"
#include "cache/CachingFileReader.h"
#include "util/Logger.h"

namespace {

constexpr DWORD kStreamFlags = BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE | BASS_ASYNCFILE;

} // namespace

BassStream::BassStream(const std::shared_ptr<CachingFileReader>& reader, double durationSeconds)
    : AudioStream(reader, durationSeconds)
{
}

BassStream::~BassStream()
{
    doClose();
}

HSTREAM BassStream::doOpen(int startOffset, int endOffset)
{
    if (!m_reader)
        return 0;
    HSTREAM ret = 0;
    const DWORD flags = kStreamFlags;
    if (m_reader->isFullyCached() || m_reader->isFile()) {
        const std::string path = m_reader->diskCacheFile().path();
        ret = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, flags);
        // Set only on success, so readsByPath stays false when the file could not be opened.
        m_byPath = ret != 0;
        Logger::Log(LogInfo, "Cache: Media was fully cached, just reading from disk.");
        if (ret == 0)
            LogBassError("ret = BASS_StreamCreateFile(FALSE, m_reader->path().c_str(), 0, 0, (DWORD)flags)");
    } else {
        m_reader->open(0);
        m_context = BassFileContext::Create(m_reader);
        ret = BASS_StreamCreateFileUser(STREAMFILE_NOBUFFER, flags, &BassFileContext::FileProcs(), m_context.get());
        if (ret == 0) {
            LogBassError("ret = BASS_StreamCreateFileUser((DWORD)STREAMFILE_NOBUFFER, flags, &proc, m_context.get())");
            // Unregistered on failure so no later callback reaches it; the reset drops this
            // stream's share so the reader can be closed.
            BassFileContext::Destroy(m_context.get());
            m_context.reset();
        }
    }
    // Any nonzero start is converted: 1500 ms becomes 1.5 s, then a byte position. An end offset
    // is applied only when positive, and it is set as the stream's end.
    if (ret != 0 && startOffset != 0
        && !BASS_ChannelSetPosition(ret, BASS_ChannelSeconds2Bytes(ret, startOffset / 1000.0),
            BASS_POS_INEXACT | BASS_POS_BYTE))
        LogBassError("BASS_ChannelSetPosition(ret, BASS_ChannelSeconds2Bytes(ret, startOffset / 1000.0), "
                     "BASS_POS_INEXACT | BASS_POS_BYTE)");
    if (ret != 0 && endOffset > 0
        && !BASS_ChannelSetPosition(ret, BASS_ChannelSeconds2Bytes(ret, endOffset / 1000.0),
            BASS_POS_END | BASS_POS_BYTE))
        LogBassError("BASS_ChannelSetPosition(ret, BASS_ChannelSeconds2Bytes(ret, endOffset / 1000.0), BASS_POS_END | "
                     "BASS_POS_BYTE)");
    return ret;
}

void BassStream::doClose()
{
    std::lock_guard<RankedRecursiveMutex> lock(m_mutex);
    if (!m_context)
        return;
    // Callbacks arriving after this find no context; the reader closes once no callback still
    // holds the context.
    BassFileContext::Destroy(m_context.get());
    m_context.reset();
}

double BassStream::duration()
{
    const HSTREAM stream = getStream();
    if (stream == 0)
        return 0;
    const QWORD length = BASS_ChannelGetLength(stream, BASS_POS_BYTE);
    // An all-ones length is the library's error result; like a missing stream, it gives a duration
    // of 0.
    if (length == static_cast<QWORD>(-1))
        return 0;
    return BASS_ChannelBytes2Seconds(stream, length);
}

bool BassStream::seek(double seconds)
{
    const HSTREAM stream = getStream();
    if (stream == 0)
        return true;
    const QWORD length = BASS_ChannelGetLength(stream, BASS_POS_BYTE);
    const double total = duration();
    QWORD byteOffset = 0;
    // Maps the time as a share of the byte length: 50 s of a 200 s, 1,000,000-byte stream is 0.25,
    // so byte 250,000. A share of 1 or more lands on the last byte.
    if (length != static_cast<QWORD>(-1) && length > 0 && total > 0) {
        const double share = seconds <= 0 ? 0 : seconds / total;
        byteOffset = share >= 1 ? length - 1 : static_cast<QWORD>(share * static_cast<double>(length));
        if (byteOffset >= length)
            byteOffset = length - 1;
    } else {
        // Length unknown: convert the time itself.
        byteOffset = BASS_ChannelSeconds2Bytes(stream, seconds > 0 ? seconds : 0);
    }
    if (!BASS_ChannelSetPosition(stream, byteOffset, BASS_POS_BYTE | BASS_POS_INEXACT))
        LogBassError("BASS_ChannelSetPosition(m_stream, byteOffset, BASS_POS_BYTE | BASS_POS_INEXACT)");
    // Returns true even when there is no stream or the position could not be set.
    return true;
}
