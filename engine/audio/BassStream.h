#pragma once

#include "audio/AudioStream.h"

class BassFileContext;

// A source stream that the audio library decodes itself (MP3, FLAC, AAC/ALAC in MP4, APE, MPC, DSD
// through the plug-ins, Ogg Opus through OpusStreamPlugin). A fully cached or local file is read
// from disk by path; otherwise the bytes come from the caching reader through BassFileContext.
//
// Usage: BassStream stream(reader, durationSeconds); HSTREAM h = stream.open(startMs, endMs);
class BassStream : public AudioStream {
public:
    BassStream(const std::shared_ptr<CachingFileReader>& reader, double durationSeconds);
    ~BassStream() override;

    bool seek(double seconds) override;
    double duration() override;
    bool readsByPath() const override { return m_byPath; }

protected:
    HSTREAM doOpen(int startOffsetMs, int endOffsetMs) override;
    void doClose() override;

private:
    std::shared_ptr<BassFileContext> m_context;
    std::atomic<bool> m_byPath {false};
};
