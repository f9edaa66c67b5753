/*
 * Decodes an audio file to interleaved float frames through FFmpeg, reading every byte through
 * caller-supplied DecoderIo callbacks wrapped in a custom AVIOContext. probe must come first: it
 * reads the head for MP3, MP4 and DSF length data, opens the demuxer and picks the audio stream.
 * start then opens the codec, settles rate, channels and the exact length, and decodes the first
 * frame. read serves frames from m_pending, which decodeMore refills one decoded frame at a time,
 * and cuts at m_length where the container is known to pad. seek either reopens from the start or
 * seeks the demuxer and drops samples up to the target.
 */
#include "FfmpegDecoder.h"

#include "Mp3GaplessInfo.h"
#include "Mp4TrackLength.h"

#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace audiolib {

namespace {

// Buffer handed to avio_alloc_context; closeInput frees it through m_avio->buffer.
constexpr int kIoBufferSize = 65536;
constexpr size_t kHeadSize = 65536;

// One per open input, held as the AVIO opaque and deleted in closeInput. position mirrors the
// offset of m_io so that SEEK_CUR can be resolved.
struct IoState {
    DecoderIo* io;
    int64_t position;
};

// Maps the callback's results onto FFmpeg's codes: a negative count becomes EIO, and 0 becomes
// AVERROR_EOF because FFmpeg does not take 0 as end of file.
int IoRead(void* opaque, uint8_t* buffer, int size)
{
    auto* state = static_cast<IoState*>(opaque);
    int n = state->io->read(buffer, size);
    if (n < 0)
        return AVERROR(EIO);
    if (n == 0)
        return AVERROR_EOF;
    state->position += n;
    return n;
}

int64_t IoSeek(void* opaque, int64_t offset, int whence)
{
    auto* state = static_cast<IoState*>(opaque);
    // The size is asked for only where it is needed: finding it may cost the source a seek.
    auto size = [state]() { return state->io->size ? state->io->size() : int64_t(-1); };
    // AVSEEK_FORCE is masked off. AVSEEK_SIZE only reports the size and does not move. Example:
    // SEEK_CUR with position 1000 and offset -200 lands at 800.
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: {
        int64_t total = size();
        return total > 0 ? total : AVERROR(ENOSYS);
    }
    case SEEK_SET:
        break;
    case SEEK_CUR:
        offset += state->position;
        break;
    case SEEK_END: {
        int64_t total = size();
        if (total <= 0)
            return AVERROR(ENOSYS);
        offset += total;
        break;
    }
    default:
        return AVERROR(EINVAL);
    }
    // A negative target or a failed seek returns EIO and leaves position unchanged.
    if (offset < 0 || !state->io->seek(offset))
        return AVERROR(EIO);
    state->position = offset;
    return offset;
}

// Installed as io_open, so every nested open the demuxer tries fails with EPERM.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    return AVERROR(EPERM);
}

// Scales each sample format to floats around zero. Unsigned 8-bit is centred on 128, so 0 gives
// -1.0 and 192 gives 0.5. Signed integers are divided by 2 to the power of their bits minus one.
template <typename T>
float ToFloat(T v);
template <>
float ToFloat<uint8_t>(uint8_t v)
{
    return (int(v) - 128) * (1.0f / 128.0f);
}
template <>
float ToFloat<int16_t>(int16_t v)
{
    return v * (1.0f / 32768.0f);
}
template <>
float ToFloat<int32_t>(int32_t v)
{
    return v * (1.0f / 2147483648.0f);
}
template <>
float ToFloat<int64_t>(int64_t v)
{
    return float(v * (1.0 / 9223372036854775808.0));
}
template <>
float ToFloat<float>(float v)
{
    return v;
}
template <>
float ToFloat<double>(double v)
{
    return float(v);
}

// Writes nb_samples minus skip frames, interleaved, starting skip frames in. A planar frame has
// one plane per channel; a packed one starts at skip times channels, so 2 channels with skip 3
// start at sample 6. `out` must hold n times channels floats.
template <typename T>
void Interleave(AVFrame* frame, int channels, bool planar, float* out, int skip)
{
    int n = frame->nb_samples - skip;
    if (planar) {
        for (int c = 0; c < channels; ++c) {
            const T* in = reinterpret_cast<const T*>(frame->extended_data[c]) + skip;
            for (int i = 0; i < n; ++i)
                out[size_t(i) * channels + c] = ToFloat<T>(in[i]);
        }
    } else {
        const T* in = reinterpret_cast<const T*>(frame->extended_data[0]) + size_t(skip) * channels;
        size_t count = size_t(n) * channels;
        for (size_t i = 0; i < count; ++i)
            out[i] = ToFloat<T>(in[i]);
    }
}

} // namespace

FfmpegDecoder::FfmpegDecoder() = default;

FfmpegDecoder::~FfmpegDecoder()
{
    closeInput();
}

bool FfmpegDecoder::probe(const std::string& name, DecoderIo io)
{
    // Everything is read through io: the file is never opened again, and the name only
    // helps FFmpeg tell the format.
    m_path = name;
    // read and seek are required; size is optional everywhere it is used.
    m_io = std::move(io);
    if (!m_io.read || !m_io.seek)
        return false;
    // The head is read once, before FFmpeg, for the MP3 length tag.
    std::vector<uint8_t> head(kHeadSize);
    size_t got = 0;
    // Reads can come back short, so the loop runs until the head is full or read gives 0 or less;
    // got may end below kHeadSize.
    while (got < head.size()) {
        int n = m_io.read(head.data() + got, int(head.size() - got));
        if (n <= 0)
            break;
        got += size_t(n);
    }
    // Rewinds so FFmpeg sees the file from byte 0.
    if (!m_io.seek(0))
        return false;
    Mp3GaplessInfo mp3;
    // Kept only if the stream turns out to be MP3 (see the reset below).
    if (mp3.parse(head.data(), got))
        m_length = mp3.lengthFrames();
    // "ftyp" at byte 4 marks an MP4-family file.
    if (got >= 8 && std::memcmp(head.data() + 4, "ftyp", 4) == 0)
        readMp4Length();
    // DSF: the per-channel count of 1-bit samples; PCM comes out at an eighth of the rate.
    if (got >= 72 && std::memcmp(head.data(), "DSD ", 4) == 0 && std::memcmp(head.data() + 28, "fmt ", 4) == 0) {
        // Bytes 64 to 71 are read as a little-endian 64-bit count: 8000 gives 1000 frames.
        uint64_t bits = 0;
        for (int i = 7; i >= 0; --i)
            bits = (bits << 8) | head[64 + size_t(i)];
        m_dsdLength = int64_t(bits / 8);
    }
    if (!openInput())
        return false;
    // openInput succeeded, so m_stream is a valid audio stream index.
    AVCodecParameters* par = m_format->streams[m_stream]->codecpar;
    m_codecId = par->codec_id;
    m_codecName = avcodec_get_name(par->codec_id);
    m_formatName = m_format->iformat->name;
    if (par->codec_id != AV_CODEC_ID_MP3)
        m_length = -1;
    return true;
}

void FfmpegDecoder::readMp4Length()
{
    Mp4TrackLength mp4;
    // Seeks and then reads until full, returning the bytes read, or 0 when the seek fails.
    auto readAt = [this](uint64_t offset, uint8_t* buffer, size_t size) -> size_t {
        if (!m_io.seek(int64_t(offset)))
            return 0;
        size_t got = 0;
        while (got < size) {
            int n = m_io.read(buffer + got, int(size - got));
            if (n <= 0)
                break;
            got += size_t(n);
        }
        return got;
    };
    // An unknown size is passed as 0.
    int64_t size = m_io.size ? m_io.size() : 0;
    // m_mp4Length is set only when the parse succeeds.
    if (mp4.parse(readAt, uint64_t(size > 0 ? size : 0)))
        m_mp4Length = mp4;
    // Rewinds whatever the parse did.
    m_io.seek(0);
}

bool FfmpegDecoder::openInput()
{
    m_format = avformat_alloc_context();
    if (!m_format)
        return false;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    // Points at the member m_io, so reads through FFmpeg use the same callbacks as probe.
    auto* state = new IoState {&m_io, 0};
    m_avio = buffer ? avio_alloc_context(buffer, kIoBufferSize, 0, state, IoRead, nullptr, IoSeek) : nullptr;
    // On failure everything made so far is freed, so closeInput finds nothing half-built.
    if (!m_avio) {
        av_free(buffer);
        delete state;
        avformat_free_context(m_format);
        m_format = nullptr;
        return false;
    }
    m_format->pb = m_avio;
    // With this flag avformat_close_input leaves pb alone; closeInput frees it itself.
    m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // A media file never makes the demuxer open other files or URLs (playlists, references).
    m_format->io_open = RefuseNestedOpen;
    // With our own I/O the name is only a hint for telling the format.
    if (avformat_open_input(&m_format, m_path.empty() ? nullptr : m_path.c_str(), nullptr, nullptr) < 0) {
        // closeInput then frees m_avio and its IoState.
        m_format = nullptr; // freed by FFmpeg on failure
        closeInput();
        return false;
    }
    m_stream = av_find_best_stream(m_format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    // avformat_find_stream_info reads and decodes packets, so it runs only when the first pick has
    // no usable rate or channel count.
    if (m_stream < 0 || m_format->streams[m_stream]->codecpar->sample_rate <= 0
        || m_format->streams[m_stream]->codecpar->ch_layout.nb_channels <= 0) {
        avformat_find_stream_info(m_format, nullptr);
        m_stream = av_find_best_stream(m_format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    }
    if (m_stream < 0) {
        closeInput();
        return false;
    }
    // Discarding the other streams keeps av_read_frame from returning their packets.
    for (unsigned i = 0; i < m_format->nb_streams; ++i)
        if (int(i) != m_stream)
            m_format->streams[i]->discard = AVDISCARD_ALL;
    return true;
}

void FfmpegDecoder::closeInput()
{
    // Can run more than once: each free nulls its pointer. The AVIO context goes last because the
    // format context's pb refers to it.
    if (m_codec)
        avcodec_free_context(&m_codec);
    if (m_packet)
        av_packet_free(&m_packet);
    if (m_frame)
        av_frame_free(&m_frame);
    if (m_format)
        avformat_close_input(&m_format);
    if (m_avio) {
        delete static_cast<IoState*>(m_avio->opaque);
        av_freep(&m_avio->buffer);
        avio_context_free(&m_avio);
    }
    m_stream = -1;
}

bool FfmpegDecoder::openCodec()
{
    AVStream* st = m_format->streams[m_stream];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec)
        return false;
    m_codec = avcodec_alloc_context3(codec);
    if (!m_codec || avcodec_parameters_to_context(m_codec, st->codecpar) < 0)
        return false;
    m_codec->pkt_timebase = st->time_base;
    // Decodes on the calling thread only.
    m_codec->thread_count = 1;
    if (avcodec_open2(m_codec, codec, nullptr) < 0)
        return false;
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    // Resets all decoding state, so a reopened codec starts as if new; m_ptsOrigin is not reset
    // here.
    m_inputEnded = false;
    m_decoderDrained = false;
    m_pending.clear();
    m_pendingOffset = 0;
    m_position = 0;
    m_skipFrames = 0;
    return m_packet && m_frame;
}

bool FfmpegDecoder::start()
{
    if (!m_format || !openCodec())
        return false;
    AVStream* st = m_format->streams[m_stream];
    // The codec's rate wins; the stream's is the fallback.
    m_rate = m_codec->sample_rate > 0 ? m_codec->sample_rate : st->codecpar->sample_rate;
    m_channels = m_codec->ch_layout.nb_channels;
    m_bits =
        st->codecpar->bits_per_raw_sample ? st->codecpar->bits_per_raw_sample : st->codecpar->bits_per_coded_sample;
    if (m_rate <= 0 || m_channels <= 0)
        return false;
    // Example: a duration of 441000 in time base 1/44100 at rate 44100 gives 441000 frames. Opus
    // then drops its initial padding from the count.
    if (m_codecId != AV_CODEC_ID_MP3 && st->duration != AV_NOPTS_VALUE && st->duration > 0) {
        m_length = av_rescale_q(st->duration, st->time_base, AVRational {1, m_rate});
        if (m_codecId == AV_CODEC_ID_OPUS)
            m_length -= st->codecpar->initial_padding;
    }
    if (m_dsdLength > 0) {
        m_length = m_dsdLength;
        m_trimToLength = true;
    }
    // Applied last, so an exact MP4 count, when positive, overrides both lengths above.
    if (m_mp4Length) {
        int64_t exact = m_mp4Length->frames(m_rate);
        if (exact > 0)
            m_length = exact;
    }
    // FFmpeg leaves AAC's end padding in MP4 files: cut at the track's length.
    std::string fmt = m_formatName;
    // Recomputed from scratch, so trimming applies only to DSD, or to a known length with an
    // mp4/mov demuxer or the Opus codec.
    m_trimToLength = m_dsdLength > 0
        || (m_length > 0
            && (fmt.find("mp4") != std::string::npos || fmt.find("mov") != std::string::npos
                || m_codecId == AV_CODEC_ID_OPUS));
    // Decode the first frame now: it fixes the time origin used by seeks.
    decodeMore();
    return true;
}

double FfmpegDecoder::bitrateKbps() const
{
    if (!m_format)
        return 0;
    int64_t bits = m_format->streams[m_stream]->codecpar->bit_rate;
    if (bits <= 0)
        bits = m_format->bit_rate;
    // Example: a 5,000,000-byte file at 44100 Hz with 4,410,000 frames gives 400,000 bits, so
    // 400.0 kbps.
    if (bits <= 0 && m_length > 0 && m_format->pb) {
        int64_t size = avio_size(m_format->pb);
        if (size > 0)
            bits = int64_t(size * 8.0 * m_rate / double(m_length));
    }
    return bits > 0 ? bits / 1000.0 : 0;
}

int64_t FfmpegDecoder::framePts(AVFrame* frame) const
{
    // Can still be AV_NOPTS_VALUE when the frame carries neither timestamp.
    int64_t pts = frame->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE)
        pts = frame->pts;
    return pts;
}

void FfmpegDecoder::convertFrame(AVFrame* frame)
{
    int64_t pts = framePts(frame);
    // The first timestamp seen is kept as the origin for all later seeks.
    if (m_ptsOrigin == INT64_MIN && pts != AV_NOPTS_VALUE)
        m_ptsOrigin = pts;
    int skip = 0;
    // Skipping carries across frames: with m_skipFrames 1500 and 1024-sample frames, the first
    // frame is dropped whole and the next loses 476.
    if (m_skipFrames > 0) {
        skip = int(m_skipFrames < frame->nb_samples ? m_skipFrames : frame->nb_samples);
        m_skipFrames -= skip;
    }
    int n = frame->nb_samples - skip;
    m_pendingOffset = 0;
    // A frame whose channel count differs from the stream's (a damaged or crafted file) holds too
    // few samples for the stream's layout: it is dropped rather than read past its end.
    if (frame->ch_layout.nb_channels != m_channels) {
        m_pending.clear();
        return;
    }
    m_pending.resize(size_t(n) * m_channels);
    // A frame skipped whole leaves m_pending empty, and decodeMore moves on to the next one.
    if (n <= 0)
        return;
    auto fmt = AVSampleFormat(frame->format);
    bool planar = av_sample_fmt_is_planar(fmt);
    float* out = m_pending.data();
    switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_U8:
        Interleave<uint8_t>(frame, m_channels, planar, out, skip);
        break;
    case AV_SAMPLE_FMT_S16:
        Interleave<int16_t>(frame, m_channels, planar, out, skip);
        break;
    case AV_SAMPLE_FMT_S32:
        Interleave<int32_t>(frame, m_channels, planar, out, skip);
        break;
    case AV_SAMPLE_FMT_S64:
        Interleave<int64_t>(frame, m_channels, planar, out, skip);
        break;
    case AV_SAMPLE_FMT_FLT:
        Interleave<float>(frame, m_channels, planar, out, skip);
        break;
    case AV_SAMPLE_FMT_DBL:
        Interleave<double>(frame, m_channels, planar, out, skip);
        break;
    // Any other sample format yields no samples.
    default:
        m_pending.clear();
        break;
    }
}

bool FfmpegDecoder::decodeMore()
{
    while (true) {
        // Frames are drained before new packets are sent. EAGAIN means the codec needs input. Once
        // the demuxer ends, a null packet flushes the codec until it reports EOF.
        int ret = avcodec_receive_frame(m_codec, m_frame);
        if (ret == 0) {
            convertFrame(m_frame);
            av_frame_unref(m_frame);
            if (m_pending.empty())
                continue;
            // Returns true only with samples in m_pending; false at the end or on a decode error.
            return true;
        }
        if (ret == AVERROR_EOF) {
            m_decoderDrained = true;
            return false;
        }
        if (ret != AVERROR(EAGAIN))
            return false;
        if (m_inputEnded)
            return false;
        ret = av_read_frame(m_format, m_packet);
        if (ret < 0) {
            m_inputEnded = true;
            avcodec_send_packet(m_codec, nullptr);
            continue;
        }
        // Packets of other streams are only released.
        if (m_packet->stream_index == m_stream) {
            m_bytesRead += m_packet->size;
            avcodec_send_packet(m_codec, m_packet); // a corrupt packet is skipped
        }
        av_packet_unref(m_packet);
    }
}

int64_t FfmpegDecoder::read(float* out, int64_t frames)
{
    if (!m_codec)
        return 0;
    // Example: m_length 1000, m_position 900 and a request for 256 serve 100 frames.
    if (m_trimToLength && m_length >= 0) {
        int64_t left = m_length - m_position;
        if (left <= 0)
            return 0;
        if (frames > left)
            frames = left;
    }
    int64_t done = 0;
    while (done < frames) {
        // Counted in frames: floats left divided by channels.
        size_t available = (m_pending.size() - m_pendingOffset) / size_t(m_channels);
        if (available == 0) {
            if (!decodeMore())
                break;
            continue;
        }
        size_t take = size_t(frames - done) < available ? size_t(frames - done) : available;
        std::memcpy(out + size_t(done) * m_channels, m_pending.data() + m_pendingOffset,
            take * m_channels * sizeof(float));
        m_pendingOffset += take * m_channels;
        done += int64_t(take);
    }
    // Counts frames delivered, which is what the length trim compares against.
    m_position += done;
    return done;
}

bool FfmpegDecoder::seek(int64_t frame)
{
    if (!m_codec || frame < 0)
        return false;
    // A target equal to m_length is accepted. With an unknown length (-1) there is no upper check.
    if (m_length >= 0 && frame > m_length)
        return false;
    // Also taken when no origin is known. convertFrame then drops the first `frame` frames after
    // the reopen.
    if (frame == 0 || m_ptsOrigin == INT64_MIN) {
        // From the start: reopen, so that the start padding is dropped exactly as at first.
        closeInput();
        if (!m_io.seek(0))
            return false;
        if (!openInput() || !openCodec())
            return false;
        m_skipFrames = frame;
        m_position = frame;
        return true;
    }
    AVStream* st = m_format->streams[m_stream];
    // Example: rate 48000, time base 1/1000 and origin 0 put frame 96000 at 2000.
    int64_t target = m_ptsOrigin + av_rescale_q(frame, AVRational {1, m_rate}, st->time_base);
    // BACKWARD lands on a point at or before the target.
    if (av_seek_frame(m_format, m_stream, target, AVSEEK_FLAG_BACKWARD) < 0)
        return false;
    avcodec_flush_buffers(m_codec);
    m_inputEnded = false;
    m_decoderDrained = false;
    m_pending.clear();
    m_pendingOffset = 0;
    // Decode up to the frame holding the target and drop what lies before it.
    m_skipFrames = 0;
    while (true) {
        int ret = avcodec_receive_frame(m_codec, m_frame);
        if (ret == 0) {
            int64_t pts = framePts(m_frame);
            // Frames ending before the target are dropped. Example: first 95000 with 1024 samples
            // and target 96000 gives skip 1000, so only the last 24 samples are kept.
            int64_t first =
                pts == AV_NOPTS_VALUE ? frame : av_rescale_q(pts - m_ptsOrigin, st->time_base, AVRational {1, m_rate});
            int64_t skip = frame - first;
            if (skip >= m_frame->nb_samples) {
                av_frame_unref(m_frame);
                continue;
            }
            m_skipFrames = skip > 0 ? skip : 0;
            convertFrame(m_frame);
            av_frame_unref(m_frame);
            break;
        }
        // On an error or at the end the loop stops; the seek still succeeds, with m_pending
        // possibly empty.
        if (ret != AVERROR(EAGAIN) || m_inputEnded)
            break;
        ret = av_read_frame(m_format, m_packet);
        if (ret < 0) {
            m_inputEnded = true;
            avcodec_send_packet(m_codec, nullptr);
            continue;
        }
        if (m_packet->stream_index == m_stream)
            avcodec_send_packet(m_codec, m_packet);
        av_packet_unref(m_packet);
    }
    m_position = frame;
    return true;
}

} // namespace audiolib
