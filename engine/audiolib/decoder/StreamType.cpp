/*
 * Maps an FFmpeg codec id and demuxer name to the library's stream type constant. Compressed
 * codecs are mapped by id, with AAC and FLAC split further by container, and PCM codecs only
 * inside AIFF, WAV or W64 containers; anything else gives 0.
 */
#include "StreamType.h"

#include "audiolib/audiolib.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace audiolib {

uint32_t StreamTypeFor(int codecId, const std::string& formatName)
{
    auto id = AVCodecID(codecId);
    // A substring test, so a comma-separated demuxer name that lists mov or mp4 also counts.
    bool mp4 = formatName.find("mp4") != std::string::npos || formatName.find("mov") != std::string::npos;
    switch (id) {
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
        return BASS_CTYPE_STREAM_MP3;
    case AV_CODEC_ID_VORBIS:
        return BASS_CTYPE_STREAM_OGG;
    case AV_CODEC_ID_AAC:
        return mp4 ? BASS_CTYPE_STREAM_MP4 : BASS_CTYPE_STREAM_AAC;
    case AV_CODEC_ID_ALAC:
        return BASS_CTYPE_STREAM_ALAC;
    case AV_CODEC_ID_FLAC:
        return formatName == "ogg" ? BASS_CTYPE_STREAM_FLAC_OGG : BASS_CTYPE_STREAM_FLAC;
    case AV_CODEC_ID_APE:
        return BASS_CTYPE_STREAM_APE;
    case AV_CODEC_ID_MUSEPACK7:
    case AV_CODEC_ID_MUSEPACK8:
        return BASS_CTYPE_STREAM_MPC;
    case AV_CODEC_ID_DSD_LSBF:
    case AV_CODEC_ID_DSD_MSBF:
    case AV_CODEC_ID_DSD_LSBF_PLANAR:
    case AV_CODEC_ID_DSD_MSBF_PLANAR:
        return BASS_CTYPE_STREAM_DSD;
    case AV_CODEC_ID_WAVPACK:
        return BASS_CTYPE_STREAM_WV;
    case AV_CODEC_ID_OPUS:
        return BASS_CTYPE_STREAM_OPUS;
    default:
        break;
    }
    const AVCodecDescriptor* desc = avcodec_descriptor_get(id);
    // rfind at position 0 is a prefix test on the codec's short name.
    bool pcm = desc && std::string(desc->name).rfind("pcm_", 0) == 0;
    if (!pcm)
        return 0;
    if (formatName == "aiff")
        return BASS_CTYPE_STREAM_AIFF;
    if (formatName == "wav" || formatName == "w64") {
        // Only little-endian 32- and 64-bit float count as float WAV; every other PCM codec in
        // these containers is reported as integer PCM.
        return (id == AV_CODEC_ID_PCM_F32LE || id == AV_CODEC_ID_PCM_F64LE) ? BASS_CTYPE_STREAM_WAV_FLOAT
                                                                            : BASS_CTYPE_STREAM_WAV_PCM;
    }
    return 0;
}

} // namespace audiolib
