/*
 * Exposes OpusStream as a BASS add-on so that BASS can open Ogg Opus files itself. BASSOpusplugin
 * answers BASS's plug-in queries and stores the add-on table in g_table, which CreateStream and
 * the file callbacks need. CreateStream checks for an Ogg header and builds an object that decodes
 * inline without a thread. That object reads through BASS's file functions via the overridden
 * readBytes, seekBytes and tellBytes. AddOnFuncs then serves length, info, position and bitrate
 * queries, and Free deletes the object when BASS is done with it.
 */
#include "audio/OpusStreamPlugin.h"

#include "util/Logger.h"
#include "util/RingBuffer.h"

#include <opusfile.h>

#include <cstdio>
#include <cstring>

namespace {

// Set by BASSOpusplugin and used by the file callbacks and add-on functions below.
const BASS_ADDON_TABLE* g_table = nullptr;

const BASS_PLUGINFORM kFormats[] = {{BASS_CTYPE_STREAM_OPUS, "Opus", "*.opus"}};
const BASS_PLUGININFO kInfo {0x01000000, 1, kFormats};

} // namespace

// Callbacks BASS uses for a stream made by CreateStream; each receives the registered OpusStream
// pointer as inst.
const ADDON_FUNCTIONS OpusStreamPlugin::AddOnFuncs {8, &OpusStreamPlugin::Free, &OpusStreamPlugin::GetLength,
    &OpusStreamPlugin::GetInfo, &OpusStreamPlugin::CanSetPosition, &OpusStreamPlugin::SetPosition,
    &OpusStreamPlugin::Attribute};

// No reader, no duration, bitrate 128 and no decode-ahead: bytes come from the BASS file, and
// decoding happens inside read.
OpusStreamPlugin::OpusStreamPlugin(BASSFILE file, uint64_t fileSize)
    : OpusStream(nullptr, 0, 128, false)
    , m_file(file)
    , m_fileSize(fileSize)
{
    Logger::Log(LogDebug, "Opus: Creating stream plugin.");
}

OpusStreamPlugin::~OpusStreamPlugin()
{
    // Stops tracking here as well, so that StreamProc no longer finds this object while it is
    // being destroyed.
    stopTracking();
}

const void* OpusStreamPlugin::BASSOpusplugin(DWORD face)
{
    g_table = static_cast<const BASS_ADDON_TABLE*>(BASS_GetConfigPtr(BASS_CONFIG_ADDON));
    switch (face) {
    case BASSPLUGIN_INFO:
        return &kInfo;
    case BASSPLUGIN_CREATE:
        return reinterpret_cast<const void*>(&OpusStreamPlugin::CreateStream);
    default:
        Logger::Log(LogInfo, "Opus: BASS plugin requested unknown xface %d.", static_cast<int>(face));
        return nullptr;
    }
}

HSTREAM OpusStreamPlugin::CreateStream(BASSFILE file, DWORD flags)
{
    const BASS_ADDON_TABLE* table = g_table;
    if (!table)
        return 0;
    // Other formats are declined at once: the decoder would search a whole file for an Ogg page.
    // The library may hand the file over where its own probe left it: start from the top.
    char magic[4] = {};
    const bool ogg =
        table->FileSeek(file, 0) && table->FileRead(file, magic, 4) == 4 && std::memcmp(magic, "OggS", 4) == 0;
    // The file is rewound even when the header matches, so the decoder starts at byte 0.
    if (!table->FileSeek(file, 0) || !ogg) {
        table->SetError(BASS_ERROR_FILEFORM);
        return 0;
    }
    Logger::Log(LogDebug, "Opus: Creating a new stream for file 0x%08x",
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(file)));
    auto* plugin = new OpusStreamPlugin(file, table->FileSize(file));
    HSTREAM handle = 0;
    // Opened seekable at once because BASS's file can seek; with no reader, initializeOpusFile
    // also takes the total sample count here.
    if (plugin->openOpusFile(true) && plugin->initializeOpusFile(true)) {
        const DWORD streamFlags =
            (flags & (BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE | BASS_STREAM_AUTOFREE)) | BASS_SAMPLE_FLOAT;
        // The user pointer is the OpusStream base, which From casts back.
        OpusStream* user = plugin;
        handle = table->CreateStream(kSampleRate, static_cast<DWORD>(plugin->m_channels), streamFlags,
            &OpusStream::StreamProc, user, &AddOnFuncs);
    }
    // The object is deleted here because no BASS stream took it.
    if (handle == 0) {
        Logger::Log(LogError, "Opus: Failed to initialize the stream (Opus error %d)", plugin->m_openError);
        delete plugin;
        table->SetError(BASS_ERROR_FILEFORM);
        return 0;
    }
    table->SetStreamFile(handle, file);
    table->ChannelLock(handle, FALSE);
    table->SetError(BASS_OK);
    return handle;
}

bool OpusStreamPlugin::transcoding() const
{
    return false;
}

int OpusStreamPlugin::readBytes(unsigned char* buffer, int count)
{
    if (count <= 0)
        return 0;
    // Reads straight from BASS's file; unlike the base form, it never waits for data.
    return static_cast<int>(g_table->FileRead(m_file, buffer, static_cast<DWORD>(count)));
}

int OpusStreamPlugin::seekBytes(int64_t offset, int whence)
{
    int64_t target = offset;
    if (whence == SEEK_CUR)
        target = offset + static_cast<int64_t>(g_table->FileTell(m_file));
    else if (whence == SEEK_END)
        target = offset + static_cast<int64_t>(m_fileSize);
    if (target < 0 || !g_table->FileSeek(m_file, static_cast<QWORD>(target))) {
        Logger::Log(LogError, "Opus: Failed to seek to %lld bytes.", static_cast<long long>(target));
        return -1;
    }
    return 0;
}

int64_t OpusStreamPlugin::tellBytes()
{
    return static_cast<int64_t>(g_table->FileTell(m_file));
}

OpusStreamPlugin* OpusStreamPlugin::From(void* inst)
{
    // inst was registered as an OpusStream pointer, so it is cast to that type before the downcast
    // to keep the address right.
    return static_cast<OpusStreamPlugin*>(static_cast<OpusStream*>(inst));
}

void OpusStreamPlugin::Free(void* inst)
{
    Logger::Log(LogDebug, "Opus: Destroying stream plugin.");
    delete From(inst);
}

// Decoded length is samples × channels × 4 bytes per float, for example 480000 × 2 × 4 =
// 3,840,000; it is -1 when the total is unknown.
QWORD OpusStreamPlugin::lengthBytes() const
{
    const int64_t total = m_totalSamples;
    return total > 0 ? static_cast<QWORD>(total) * static_cast<QWORD>(m_channels) * 4 : static_cast<QWORD>(-1);
}

QWORD OpusStreamPlugin::GetLength(void* inst, DWORD mode)
{
    // Only byte lengths are given; the inexact flag is ignored.
    if ((mode & ~static_cast<DWORD>(BASS_POS_INEXACT)) != BASS_POS_BYTE) {
        g_table->SetError(BASS_ERROR_NOTAVAIL);
        return static_cast<QWORD>(-1);
    }
    // An unknown length is reported as unknown, never as the compressed file's size.
    const QWORD length = From(inst)->lengthBytes();
    if (length == static_cast<QWORD>(-1))
        g_table->SetError(BASS_ERROR_NOTAVAIL);
    return length;
}

void OpusStreamPlugin::GetInfo(void* inst, BASS_CHANNELINFO* info)
{
    info->freq = kSampleRate;
    info->chans = static_cast<DWORD>(From(inst)->m_channels);
    info->ctype = BASS_CTYPE_STREAM_OPUS;
}

BOOL OpusStreamPlugin::CanSetPosition(void* inst, QWORD position, DWORD mode)
{
    if ((mode & ~static_cast<DWORD>(BASS_POS_INEXACT)) != BASS_POS_BYTE) {
        g_table->SetError(BASS_ERROR_NOTAVAIL);
        return FALSE;
    }
    const QWORD length = From(inst)->lengthBytes();
    // With an unknown length, any position is accepted and the decoder's seek decides.
    if (length != static_cast<QWORD>(-1) && position >= length) {
        g_table->SetError(BASS_ERROR_POSITION);
        return FALSE;
    }
    return TRUE;
}

QWORD OpusStreamPlugin::SetPosition(void* inst, QWORD position, DWORD mode)
{
    if (!CanSetPosition(inst, position, mode))
        return static_cast<QWORD>(-1);
    OpusStreamPlugin* plugin = From(inst);
    std::lock_guard<RankedMutex> decode(plugin->m_decodeMutex);
    if (plugin->m_channels < 1 || !plugin->m_opusFile) {
        g_table->SetError(BASS_ERROR_NOTAVAIL);
        return static_cast<QWORD>(-1);
    }
    // A byte position converts back to a sample, for example 3,840,000 / 2 / 4 = 480000.
    const int64_t sample = static_cast<int64_t>(position / static_cast<QWORD>(plugin->m_channels) / 4);
    if (op_pcm_seek(plugin->m_opusFile, sample) != 0) {
        Logger::Log(LogDebug, "Opus: Failed to seek to %lld samples", static_cast<long long>(sample));
        g_table->SetError(BASS_ERROR_NOTAVAIL);
        return static_cast<QWORD>(-1);
    }
    // The counters and ring are reset as in OpusStream::seek, so read continues from the new
    // sample.
    plugin->m_samplesOutput = sample;
    plugin->m_reading = true;
    plugin->clearRing();
    Logger::Log(LogDebug, "Opus: Successfully seeked to %lld samples.", static_cast<long long>(sample));
    return position;
}

BOOL OpusStreamPlugin::Attribute(void* inst, DWORD attrib, float* value, BOOL set)
{
    OpusStreamPlugin* plugin = From(inst);
    // Only reading the bitrate is supported.
    if (attrib != BASS_ATTRIB_BITRATE || set) {
        Logger::Log(LogDebug, "Opus: Attribute %d not supported.", static_cast<int>(attrib));
        return FALSE;
    }
    std::lock_guard<RankedMutex> decode(plugin->m_decodeMutex);
    const opus_int32 bitrate = plugin->m_opusFile ? op_bitrate(plugin->m_opusFile, -1) : -1;
    if (bitrate < 0)
        return FALSE;
    *value = static_cast<float>(bitrate / 1000);
    Logger::Log(LogDebug, "Opus: Bitrate is %d", static_cast<int>(bitrate / 1000));
    return TRUE;
}
