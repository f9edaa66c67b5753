#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Mp4TrackLength.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVIOContext;
struct AVPacket;
struct AVFrame;
struct SwrContext;

namespace audiolib {

// Byte source for a decoder that does not read a path itself.
struct DecoderIo {
    std::function<int(uint8_t* buffer, int size)> read; // bytes, 0 at the end, <0 on error
    std::function<bool(int64_t offset)> seek; // absolute
    std::function<int64_t()> size; // <=0 when unknown
};

// Decodes one audio stream of a file with FFmpeg into interleaved float frames,
// honouring gapless metadata so that exactly the source's samples come out.
class FfmpegDecoder {
public:
    FfmpegDecoder();
    ~FfmpegDecoder();
    FfmpegDecoder(const FfmpegDecoder&) = delete;
    FfmpegDecoder& operator=(const FfmpegDecoder&) = delete;

    // Reads the container header through io (name: the file's name, a hint for the format, or
    // empty); afterwards codecName()/formatName() are known.
    bool probe(const std::string& name, DecoderIo io);
    // Opens the codec and works out the exact length.
    bool start();

    const std::string& codecName() const { return m_codecName; }
    const std::string& formatName() const { return m_formatName; }
    int codecId() const { return m_codecId; }
    int sampleRate() const { return m_rate; }
    int channels() const { return m_channels; }
    int bitsPerSample() const { return m_bits; }
    int64_t lengthFrames() const { return m_length; } // -1 when not known
    int64_t positionFrames() const { return m_position; }
    double bitrateKbps() const;

    // Fills up to frames frames; answers how many, 0 at the end.
    int64_t read(float* out, int64_t frames);
    bool seek(int64_t frame);

private:
    bool openInput();
    void readMp4Length();
    void closeInput();
    bool openCodec();
    bool decodeMore();
    void convertFrame(AVFrame* frame);
    int64_t framePts(AVFrame* frame) const;

    std::string m_path;
    DecoderIo m_io;
    AVFormatContext* m_format = nullptr;
    AVIOContext* m_avio = nullptr;
    AVCodecContext* m_codec = nullptr;
    SwrContext* m_swr = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    int m_stream = -1;
    int m_codecId = 0;
    std::string m_codecName;
    std::string m_formatName;
    int m_rate = 0;
    int m_channels = 0;
    int m_bits = 0;
    int64_t m_length = -1;
    bool m_trimToLength = false;
    int64_t m_position = 0;
    int64_t m_skipFrames = 0; // still to drop after a seek
    int64_t m_ptsOrigin = INT64_MIN;
    bool m_inputEnded = false;
    bool m_decoderDrained = false;
    std::vector<float> m_pending;
    size_t m_pendingOffset = 0; // in floats
    int64_t m_bytesRead = 0;
    std::optional<Mp4TrackLength> m_mp4Length;
    int64_t m_dsdLength = -1;
};

} // namespace audiolib
