/*
 * Builds a paused decoding stream of zeros at the mixer's rate and channel count and adds it to
 * the mixer; destruction takes it out and frees it, and does nothing if creation failed.
 */
#include "audio/SilentStream.h"

#include "audio/LibraryCall.h"

#include <cstring>

SilentStream::SilentStream(HSTREAM mixer)
{
    BASS_CHANNELINFO info {};
    if (!LIBRARY_CHECK(BASS_ChannelGetInfo(mixer, &info)))
        return;
    m_stream = LIBRARY_CHECK(
        BASS_StreamCreate(info.freq, info.chans, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, StreamProc, nullptr));
    if (!m_stream)
        return;
    Logger::Log(LogDebug, "BASS: Adding silent stream to the mixer.");
    LIBRARY_CHECK(BASS_Mixer_StreamAddChannel(mixer, m_stream, BASS_MIXER_PAUSE));
    LIBRARY_CHECK(BASS_ChannelSetDevice(m_stream, BASS_NODEVICE));
}

SilentStream::~SilentStream()
{
    if (!m_stream)
        return;
    BASS_Mixer_ChannelRemove(m_stream);
    LIBRARY_CHECK(BASS_StreamFree(m_stream));
}

DWORD SilentStream::StreamProc(HSTREAM, void* buffer, DWORD length, void*)
{
    // Every byte requested is zero and all are reported delivered, so it never ends.
    std::memset(buffer, 0, length);
    return length;
}
