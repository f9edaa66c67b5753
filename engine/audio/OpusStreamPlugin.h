#pragma once

#include "audio/OpusStream.h"

// The engine's Ogg Opus decoder as an audio-library format plug-in, so that the library opens Ogg
// Opus files (a cached transcode, read by a BassStream) by itself.
//
// Usage, once at start (between the FLAC and APE plug-ins):
//     BASS_PluginLoad(reinterpret_cast<const char*>(&OpusStreamPlugin::BASSOpusplugin), BASS_PLUGIN_PROC);
class OpusStreamPlugin : public OpusStream {
public:
    OpusStreamPlugin(BASSFILE file, uint64_t fileSize);
    ~OpusStreamPlugin() override;

    static const void* BASSOpusplugin(DWORD face);
    static HSTREAM CreateStream(BASSFILE file, DWORD flags);
    static const ADDON_FUNCTIONS AddOnFuncs;

    bool transcoding() const override;

protected:
    int readBytes(unsigned char* buffer, int count) override;
    int seekBytes(int64_t offset, int whence) override;
    int64_t tellBytes() override;

private:
    static OpusStreamPlugin* From(void* inst);
    static void Free(void* inst);
    static QWORD GetLength(void* inst, DWORD mode);
    static void GetInfo(void* inst, BASS_CHANNELINFO* info);
    static BOOL CanSetPosition(void* inst, QWORD position, DWORD mode);
    static QWORD SetPosition(void* inst, QWORD position, DWORD mode);
    static BOOL Attribute(void* inst, DWORD attrib, float* value, BOOL set);

    QWORD lengthBytes() const;

    BASSFILE m_file;
    uint64_t m_fileSize;
};
