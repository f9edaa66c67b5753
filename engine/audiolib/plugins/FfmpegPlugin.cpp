// One FFmpeg-backed decoder plug-in, built once per format family. PLUGIN_FAMILY names
// the family; AUDIOLIB_BUILTIN builds the core's own decoder (MP3, WAV, AIFF, Ogg Vorbis).
#include "FfmpegDecoder.h"
#include "StreamType.h"
#include "audiolib/audiolib.h"

#include <cmath>
#include <memory>
#include <string>

namespace {

using audiolib::FfmpegDecoder;

struct Family {
    const BASS_PLUGINFORM* formats;
    DWORD count;
};

#define FAMILY_FORMATS(...)                                                                                            \
    const BASS_PLUGINFORM kFormats[] = {__VA_ARGS__};                                                                  \
    const Family kFamily {kFormats, sizeof(kFormats) / sizeof(kFormats[0])};

#if defined(AUDIOLIB_BUILTIN)
FAMILY_FORMATS({BASS_CTYPE_STREAM_MP3, "MPEG layer 1/2/3", "*.mp3;*.mp2;*.mp1"},
    {BASS_CTYPE_STREAM_WAV_PCM, "WAVE", "*.wav"}, {BASS_CTYPE_STREAM_WAV_FLOAT, "WAVE float", "*.wav"},
    {BASS_CTYPE_STREAM_AIFF, "AIFF", "*.aif;*.aiff"}, {BASS_CTYPE_STREAM_OGG, "Ogg Vorbis", "*.ogg;*.oga"})
#elif PLUGIN_FAMILY_AAC
FAMILY_FORMATS({BASS_CTYPE_STREAM_MP4, "AAC in MP4", "*.m4a;*.mp4;*.m4b"}, {BASS_CTYPE_STREAM_AAC, "AAC", "*.aac"})
#elif PLUGIN_FAMILY_ALAC
FAMILY_FORMATS({BASS_CTYPE_STREAM_ALAC, "Apple Lossless", "*.m4a;*.mp4"})
#elif PLUGIN_FAMILY_FLAC
FAMILY_FORMATS({BASS_CTYPE_STREAM_FLAC, "FLAC", "*.flac"}, {BASS_CTYPE_STREAM_FLAC_OGG, "Ogg FLAC", "*.oga;*.ogg"})
#elif PLUGIN_FAMILY_APE
FAMILY_FORMATS({BASS_CTYPE_STREAM_APE, "Monkey's Audio", "*.ape"})
#elif PLUGIN_FAMILY_MPC
FAMILY_FORMATS({BASS_CTYPE_STREAM_MPC, "Musepack", "*.mpc;*.mpp;*.mp+"})
#elif PLUGIN_FAMILY_DSD
FAMILY_FORMATS({BASS_CTYPE_STREAM_DSD, "DSD", "*.dsf;*.dff"})
#elif PLUGIN_FAMILY_WV
FAMILY_FORMATS({BASS_CTYPE_STREAM_WV, "WavPack", "*.wv"})
#elif PLUGIN_FAMILY_OPUS
FAMILY_FORMATS({BASS_CTYPE_STREAM_OPUS, "Opus", "*.opus"})
#else
#error "PLUGIN_FAMILY_* not set"
#endif

const BASS_PLUGININFO kInfo {AUDIOLIB_VERSION, kFamily.count, kFamily.formats};

const BASS_ADDON_TABLE* Table()
{
    return static_cast<const BASS_ADDON_TABLE*>(BASS_GetConfigPtr(BASS_CONFIG_ADDON));
}

bool Accepts(DWORD ctype)
{
    for (DWORD i = 0; i < kFamily.count; ++i)
        if (kFamily.formats[i].ctype == ctype)
            return true;
    return false;
}

struct Instance {
    std::unique_ptr<FfmpegDecoder> owned;
    FfmpegDecoder& decoder;
    Instance()
        : owned(std::make_unique<FfmpegDecoder>())
        , decoder(*owned)
    {
    }
    explicit Instance(FfmpegDecoder* probed)
        : owned(probed)
        , decoder(*owned)
    {
    }
    DWORD ctype = 0;
    DWORD frameBytes = 0;
    float gain = 1.0f;
};

DWORD DecodeProc(HSTREAM, void* buffer, DWORD length, void* user)
{
    auto* inst = static_cast<Instance*>(user);
    int64_t frames = length / inst->frameBytes;
    auto* out = static_cast<float*>(buffer);
    int64_t n = inst->decoder.read(out, frames);
    if (inst->gain != 1.0f) {
        int64_t count = n * (inst->frameBytes / 4);
        for (int64_t i = 0; i < count; ++i)
            out[i] *= inst->gain;
    }
    DWORD bytes = DWORD(n * inst->frameBytes);
    return n < frames ? bytes | BASS_STREAMPROC_END : bytes;
}

void FreeInstance(void* user)
{
    delete static_cast<Instance*>(user);
}

QWORD GetLength(void* user, DWORD mode)
{
    auto* inst = static_cast<Instance*>(user);
    int64_t frames = inst->decoder.lengthFrames();
    if ((mode & BASS_POS_MODE_MASK) != BASS_POS_BYTE || frames < 0) {
        Table()->SetError(BASS_ERROR_NOTAVAIL);
        return QWORD(-1);
    }
    return QWORD(frames) * inst->frameBytes;
}

void GetInfo(void* user, BASS_CHANNELINFO* info)
{
    auto* inst = static_cast<Instance*>(user);
    info->ctype = inst->ctype;
    info->origres = DWORD(inst->decoder.bitsPerSample());
}

BOOL CanSetPosition(void* user, QWORD pos, DWORD mode)
{
    auto* inst = static_cast<Instance*>(user);
    int64_t length = inst->decoder.lengthFrames();
    if ((mode & BASS_POS_MODE_MASK) != BASS_POS_BYTE) {
        Table()->SetError(BASS_ERROR_NOTAVAIL);
        return FALSE;
    }
    if (length >= 0 && int64_t(pos / inst->frameBytes) > length) {
        Table()->SetError(BASS_ERROR_POSITION);
        return FALSE;
    }
    return TRUE;
}

QWORD SetPosition(void* user, QWORD pos, DWORD mode)
{
    auto* inst = static_cast<Instance*>(user);
    if (!CanSetPosition(user, pos, mode))
        return QWORD(-1);
    if (!inst->decoder.seek(int64_t(pos / inst->frameBytes))) {
        Table()->SetError(BASS_ERROR_POSITION);
        return QWORD(-1);
    }
    return pos;
}

BOOL Attribute(void* user, DWORD attrib, float* value, BOOL set)
{
    auto* inst = static_cast<Instance*>(user);
    if (attrib != BASS_ATTRIB_BITRATE || set)
        return FALSE;
    *value = float(inst->decoder.bitrateKbps());
    return TRUE;
}

const ADDON_FUNCTIONS kFunctions {0, FreeInstance, GetLength, GetInfo, CanSetPosition, SetPosition, Attribute};

HSTREAM CreateStream(BASSFILE file, DWORD flags)
{
    const BASS_ADDON_TABLE* table = Table();
    if (!table)
        return 0;
    // The library has usually probed the file already; then the decoder it made is used as is.
    BOOL probed = FALSE;
    auto* ready = table->TakeProbe ? static_cast<FfmpegDecoder*>(table->TakeProbe(file, &probed)) : nullptr;
    if (!ready && probed) {
        table->SetError(BASS_ERROR_FILEFORM); // the same decoder did not recognise it
        return 0;
    }
    auto* inst = ready ? new Instance(ready) : new Instance();
    if (!ready) {
        audiolib::DecoderIo io;
        io.read = [table, file](uint8_t* buffer, int size) { return int(table->FileRead(file, buffer, DWORD(size))); };
        io.seek = [table, file](int64_t offset) { return table->FileSeek(file, QWORD(offset)) != 0; };
        io.size = [table, file]() { return int64_t(table->FileSize(file)); };
        const char* name = table->FileName(file);
        if (!inst->decoder.probe(name ? name : "", io)) {
            delete inst;
            table->SetError(BASS_ERROR_FILEFORM);
            return 0;
        }
    }
    inst->ctype = audiolib::StreamTypeFor(inst->decoder.codecId(), inst->decoder.formatName());
    if (!Accepts(inst->ctype)) {
        delete inst;
        table->SetError(BASS_ERROR_FILEFORM);
        return 0;
    }
    if (!inst->decoder.start()) {
        delete inst;
        table->SetError(BASS_ERROR_CODEC);
        return 0;
    }
    if (inst->ctype == BASS_CTYPE_STREAM_DSD) {
        int gainDb = int(BASS_GetConfig(BASS_CONFIG_DSD_GAIN));
        inst->gain = float(std::pow(10.0, gainDb / 20.0));
    }
    inst->frameBytes = DWORD(inst->decoder.channels()) * 4;
    DWORD streamFlags = (flags & (BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE | BASS_STREAM_AUTOFREE)) | BASS_SAMPLE_FLOAT;
    HSTREAM handle = table->CreateStream(DWORD(inst->decoder.sampleRate()), DWORD(inst->decoder.channels()),
        streamFlags, DecodeProc, inst, &kFunctions);
    if (!handle) {
        delete inst;
        return 0;
    }
    table->SetStreamFile(handle, file);
    table->SetError(BASS_OK);
    return handle;
}

} // namespace

#if defined(AUDIOLIB_BUILTIN)
namespace audiolib {
const void* BuiltinPluginProc(DWORD face)
{
#else
extern "C" __attribute__((visibility("default"))) const void* BASSplugin(DWORD face)
{
#endif
    switch (face) {
    case BASSPLUGIN_INFO:
        return &kInfo;
    case BASSPLUGIN_CREATE:
        return reinterpret_cast<const void*>(&CreateStream);
    default:
        return nullptr;
    }
}
#if defined(AUDIOLIB_BUILTIN)
} // namespace audiolib
#endif
