#pragma once

#include "Channel.h"

#include <memory>
#include <string>
#include <vector>

namespace audiolib {

class DecodeAhead;
class FileSource;

// A stream fed by a STREAMPROC: the user's engine-fed streams, and the streams of
// decoder plug-ins, whose queries go through their ADDON_FUNCTIONS.
class ProcStream : public Channel {
public:
    ProcStream(DWORD freq, DWORD chans, DWORD flags, DWORD ctype, STREAMPROC* proc, void* user,
        const ADDON_FUNCTIONS* funcs);
    ~ProcStream() override;

    void attachFile(FileSource* file);
    // After the first pull (which decodes on the caller's thread, so that a seek made before it
    // meets an untouched decoder and a warm-up read gets audio), a thread of the stream's own
    // decodes ahead into capacityBytes of PCM, and pulls take what is there without waiting for
    // the file. Seeks and the end stay exact.
    void startReadAhead(size_t capacityBytes);
    void setPlugin(HPLUGIN plugin) { m_plugin = plugin; }
    void fillInfo(BASS_CHANNELINFO* info) override;
    int64_t length() override;
    bool getAttribute(DWORD attrib, float* value) override;

protected:
    int64_t produce(float* out, int64_t frames, bool& ended) override;
    bool seekSource(int64_t frame) override;
    void release() override;
    bool pullWaitsForLock() const override { return !m_aheadRunning; }

private:
    int64_t produceDirect(float* out, int64_t frames, bool& ended);
    bool seekDecoder(int64_t frame);

    STREAMPROC* m_proc;
    void* m_user;
    const ADDON_FUNCTIONS* m_funcs;
    FileSource* m_file = nullptr;
    HPLUGIN m_plugin = 0;
    // What the plug-in says of its stream, asked once: queries must not wait for decoding.
    int64_t m_length = -1;
    int m_lengthError = BASS_ERROR_NOTAVAIL;
    DWORD m_pluginCtype = 0;
    DWORD m_origres = 32;
    std::string m_fileName;
    bool m_procEnded = false;
    std::vector<uint8_t> m_partial; // bytes of an incomplete frame the proc gave
    size_t m_aheadBytes = 0;
    std::unique_ptr<DecodeAhead> m_ahead;
    std::atomic<bool> m_aheadRunning {false};
};

} // namespace audiolib
