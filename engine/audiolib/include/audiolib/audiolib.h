// audiolib: decoding, engine-fed streams, tempo, mixing, effects and ALSA output.
//
// A C interface built around 32-bit handles. Every call sets the calling thread's
// error code (BASS_ErrorGetCode). All audio is interleaved 32-bit float.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AUDIOLIB_API __attribute__((visibility("default")))

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint64_t QWORD;
typedef int BOOL;
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

typedef DWORD HSTREAM;
typedef DWORD HCHANNEL;
typedef DWORD HSYNC;
typedef DWORD HFX;
typedef DWORD HPLUGIN;

// ---- error codes -------------------------------------------------------------------------
#define BASS_OK 0
#define BASS_ERROR_MEM 1
#define BASS_ERROR_FILEOPEN 2
#define BASS_ERROR_DRIVER 3
#define BASS_ERROR_HANDLE 5
#define BASS_ERROR_FORMAT 6
#define BASS_ERROR_POSITION 7
#define BASS_ERROR_INIT 8
#define BASS_ERROR_START 9
#define BASS_ERROR_ALREADY 14
#define BASS_ERROR_ILLTYPE 19
#define BASS_ERROR_ILLPARAM 20
#define BASS_ERROR_DEVICE 23
#define BASS_ERROR_NOPLAY 24
#define BASS_ERROR_NOTAVAIL 37
#define BASS_ERROR_DECODE 38
#define BASS_ERROR_FILEFORM 41
#define BASS_ERROR_CODEC 44
#define BASS_ERROR_ENDED 45
#define BASS_ERROR_UNKNOWN -1

// ---- configuration options (BASS_SetConfig / BASS_GetConfig) -----------------------------
#define BASS_CONFIG_BUFFER 0 // playback buffer of a device channel, ms
#define BASS_CONFIG_UPDATEPERIOD 1 // ms between output updates
#define BASS_CONFIG_UPDATETHREADS 24
#define BASS_CONFIG_DEV_PERIOD 53 // ALSA period, ms
#define BASS_CONFIG_DEV_BUFFER 27 // ALSA buffer, ms (0: four periods)
#define BASS_CONFIG_DEV_DEFAULT 36 // follow the default device
#define BASS_CONFIG_UNICODE 42
#define BASS_CONFIG_SRC 43 // resampling quality 0 (linear) .. 4
#define BASS_CONFIG_ASYNCFILE_BUFFER 45
#define BASS_CONFIG_HANDLES 41 // read only: live handles
#define BASS_CONFIG_DSD_GAIN 0x10401 // dB applied to DSD decoded to PCM
#define BASS_CONFIG_MIXER_BUFFER 0x10601
#define BASS_CONFIG_SESSION_OPTION 34 // platform audio-session option; stored, no effect on Linux
#define BASS_CONFIG_ADDON 0x8000 // BASS_GetConfigPtr: the plug-in function table

// ---- devices -----------------------------------------------------------------------------
#define BASS_DEVICE_ENABLED 1
#define BASS_DEVICE_DEFAULT 2
#define BASS_DEVICE_INIT 4
// The kind of output (flags & BASS_DEVICE_TYPE_MASK), where the PCM's name tells it; 0 otherwise.
#define BASS_DEVICE_TYPE_MASK 0xff000000
#define BASS_DEVICE_TYPE_SPEAKERS 0x01000000
#define BASS_DEVICE_TYPE_LINE 0x02000000
#define BASS_DEVICE_TYPE_HEADPHONES 0x03000000
#define BASS_DEVICE_TYPE_HEADSET 0x04000000
#define BASS_DEVICE_TYPE_HANDSET 0x05000000
#define BASS_DEVICE_TYPE_DIGITAL 0x06000000
#define BASS_DEVICE_TYPE_SPDIF 0x07000000
#define BASS_DEVICE_TYPE_HDMI 0x08000000
#define BASS_DEVICE_TYPE_DISPLAYPORT 0x09000000
// BASS_Init flags
#define BASS_DEVICE_FREQ 0x4000000
#define BASS_DEVICE_REINIT 0x80
#define BASS_NODEVICE 0x20000

typedef struct {
    const char* name; // description
    const char* driver; // ALSA PCM name, used as the device uuid
    DWORD flags;
} BASS_DEVICEINFO;

typedef struct {
    DWORD flags;
    DWORD minrate;
    DWORD maxrate;
    DWORD minbuf; // ms: the device period
    DWORD latency; // ms: the device buffer
    DWORD speakers;
    DWORD freq; // current output rate
} BASS_INFO;

// ---- channels ----------------------------------------------------------------------------
#define BASS_SAMPLE_FLOAT 0x100
#define BASS_SAMPLE_LOOP 4
#define BASS_STREAM_DECODE 0x200000
#define BASS_STREAM_AUTOFREE 0x40000
#define BASS_ASYNCFILE 0x40000000
#define BASS_UNICODE 0x80000000

typedef struct {
    DWORD freq;
    DWORD chans;
    DWORD flags;
    DWORD ctype;
    DWORD origres; // bits per sample of the source, 0 when not known
    HPLUGIN plugin;
    const char* filename;
} BASS_CHANNELINFO;

// stream types
#define BASS_CTYPE_STREAM 0x1f200
#define BASS_CTYPE_STREAM_OGG 0x10002
#define BASS_CTYPE_STREAM_MP3 0x10005
#define BASS_CTYPE_STREAM_WAV 0x40000
#define BASS_CTYPE_STREAM_WAV_PCM 0x50001
#define BASS_CTYPE_STREAM_WAV_FLOAT 0x50003
#define BASS_CTYPE_STREAM_AIFF 0x10006
#define BASS_CTYPE_STREAM_MIXER 0x10800
#define BASS_CTYPE_STREAM_TEMPO 0x1f201
#define BASS_CTYPE_STREAM_AAC 0x10b00
#define BASS_CTYPE_STREAM_MP4 0x10b01
#define BASS_CTYPE_STREAM_ALAC 0x10e00
#define BASS_CTYPE_STREAM_FLAC 0x10900
#define BASS_CTYPE_STREAM_FLAC_OGG 0x10901
#define BASS_CTYPE_STREAM_APE 0x10700
#define BASS_CTYPE_STREAM_MPC 0x10a00
#define BASS_CTYPE_STREAM_DSD 0x11700
#define BASS_CTYPE_STREAM_WV 0x10500
#define BASS_CTYPE_STREAM_OPUS 0x11200

// activity
#define BASS_ACTIVE_STOPPED 0
#define BASS_ACTIVE_PLAYING 1
#define BASS_ACTIVE_STALLED 2
#define BASS_ACTIVE_PAUSED 3

// positions
#define BASS_POS_BYTE 0
#define BASS_POS_INEXACT 0x8000000
#define BASS_POS_END 0x10 // set: the channel ends there; get: the end position
#define BASS_POS_MODE_MASK 0xff

// data
#define BASS_DATA_AVAILABLE 0
#define BASS_DATA_FLOAT 0x40000000
#define BASS_DATA_FFT512 0x80000001
#define BASS_DATA_FFT_REMOVEDC 0x40
#define BASS_DATA_LENGTH_MASK 0x0fffffff

// attributes
#define BASS_ATTRIB_FREQ 1
#define BASS_ATTRIB_VOL 2
#define BASS_ATTRIB_BITRATE 12
#define BASS_ATTRIB_TEMPO 0x10000
#define BASS_ATTRIB_TEMPO_OPTION_USE_QUICKALGO 0x10012
#define BASS_ATTRIB_TEMPO_OPTION_PREVENT_CLICK 0x10017
#define BASS_SLIDE_LOG 0x1000000

// syncs
#define BASS_SYNC_END 2
#define BASS_SYNC_SLIDE 5
#define BASS_SYNC_STALL 6
#define BASS_SYNC_DEV_FAIL 14
#define BASS_SYNC_FREE 12
#define BASS_SYNC_MIXTIME 0x40000000 // call on the mixing/decoding thread, at once
#define BASS_SYNC_ONETIME 0x80000000 // remove after the first call
#define BASS_SYNC_TYPE_MASK 0xffff

typedef void SYNCPROC(HSYNC handle, DWORD channel, DWORD data, void* user);

// engine-fed streams
#define BASS_STREAMPROC_END 0x80000000
typedef DWORD STREAMPROC(HSTREAM handle, void* buffer, DWORD length, void* user);

// user file streams
#define STREAMFILE_NOBUFFER 0
#define STREAMFILE_BUFFER 1
typedef void FILECLOSEPROC(void* user);
typedef QWORD FILELENPROC(void* user);
typedef DWORD FILEREADPROC(void* buffer, DWORD length, void* user);
typedef BOOL FILESEEKPROC(QWORD offset, void* user);
typedef struct {
    FILECLOSEPROC* close;
    FILELENPROC* length;
    FILEREADPROC* read;
    FILESEEKPROC* seek;
} BASS_FILEPROCS;

// ---- effects -----------------------------------------------------------------------------
#define BASS_FX_VOLUME 9
#define BASS_FX_BFX_PEAKEQ 0x10004
#define BASS_FX_BFX_COMPRESSOR2 0x10011
#define BASS_BFX_CHANALL -1

typedef struct {
    float fTarget; // volume to reach
    float fCurrent; // volume now (-1: keep)
    float fTime; // seconds to reach the target
    DWORD lCurve; // 0 linear, 1 logarithmic
} BASS_FX_VOLUME_PARAM;

typedef struct {
    int lBand; // band index; bands are added as they are first set
    float fBandwidth; // octaves; 0: use fQ
    float fQ;
    float fCenter; // Hz
    float fGain; // dB
    int lChannel; // BASS_BFX_CHANALL or a channel bit mask
} BASS_BFX_PEAKEQ;

typedef struct {
    float fGain; // output gain, dB
    float fThreshold; // dB
    float fRatio;
    float fAttack; // ms
    float fRelease; // ms
    int lChannel;
} BASS_BFX_COMPRESSOR2;

// ---- mixer -------------------------------------------------------------------------------
#define BASS_MIXER_NONSTOP 0x20000 // StreamCreate: output silence when no source plays
#define BASS_MIXER_END 0x10000 // StreamCreate: end when every source has ended
#define BASS_MIXER_PAUSE 0x20000 // source flag: paused
#define BASS_MIXER_DOWNMIX 0x400000 // source flag: remix to the mixer's channel count
#define BASS_MIXER_NORAMPIN 0x800000 // source flag: no fade-in at start and unpause
#define BASS_MIXER_RAMP_FRAMES 64

// ---- plug-ins ----------------------------------------------------------------------------
#define BASS_PLUGIN_PROC 1

typedef struct {
    DWORD ctype;
    const char* name;
    const char* exts;
} BASS_PLUGINFORM;

typedef struct {
    DWORD version; // 0xAABBCCDD: A.B.C.D
    DWORD formatc;
    const BASS_PLUGINFORM* formats;
} BASS_PLUGININFO;

// Plug-in interface. A plug-in exports (or, with BASS_PLUGIN_PROC, is registered as) a
// BASSPLUGINPROC entry. Face 0 answers the BASS_PLUGININFO, face 1 the stream creation
// function. The library function table comes from BASS_GetConfigPtr(BASS_CONFIG_ADDON).
typedef const void* BASSPLUGINPROC(DWORD face);
#define BASSPLUGIN_INFO 0
#define BASSPLUGIN_CREATE 1

typedef void* BASSFILE; // a file opened by the library for a plug-in

// Operations of a plug-in stream, called by the library with the plug-in's instance.
typedef struct {
    DWORD flags;
    void (*Free)(void* inst);
    QWORD (*GetLength)(void* inst, DWORD mode); // -1 with an error set when unknown
    void (*GetInfo)(void* inst, BASS_CHANNELINFO* info);
    BOOL (*CanSetPosition)(void* inst, QWORD pos, DWORD mode);
    QWORD (*SetPosition)(void* inst, QWORD pos, DWORD mode); // -1 on failure
    BOOL (*Attribute)(void* inst, DWORD attrib, float* value, BOOL set);
} ADDON_FUNCTIONS;

typedef HSTREAM BASSPLUGINCREATEPROC(BASSFILE file, DWORD flags);

// What the library offers plug-ins.
typedef struct {
    DWORD size; // sizeof(BASS_ADDON_TABLE)
    void (*SetError)(int code);
    DWORD (*FileRead)(BASSFILE file, void* buffer, DWORD length); // bytes, 0 at the end
    BOOL (*FileSeek)(BASSFILE file, QWORD offset);
    QWORD (*FileTell)(BASSFILE file);
    QWORD (*FileSize)(BASSFILE file); // 0 when unknown
    const char* (*FileName)(BASSFILE file); // path, or NULL for user files
    DWORD (*FileFlags)(BASSFILE file);
    // A decoding stream fed by proc(user=inst) whose queries go through funcs(inst).
    HSTREAM(*CreateStream)
    (DWORD freq, DWORD chans, DWORD flags, STREAMPROC* proc, void* inst, const ADDON_FUNCTIONS* funcs);
    void (*SetStreamFile)(HSTREAM handle, BASSFILE file); // the stream closes the file when freed
    BOOL (*ChannelLock)(DWORD handle, BOOL lock);
    // The library probes a file once before offering it: a plug-in takes the probed decoder
    // (ours to free, NULL if none is waiting for it); *probed says whether a probe was made,
    // so that a plug-in need not probe again a file the probe did not recognise.
    void* (*TakeProbe)(BASSFILE file, BOOL* probed);
} BASS_ADDON_TABLE;

// ---- version -----------------------------------------------------------------------------
#define AUDIOLIB_VERSION 0x01000000

// ---- calls -------------------------------------------------------------------------------
AUDIOLIB_API int BASS_ErrorGetCode(void);
AUDIOLIB_API DWORD BASS_GetVersion(void);
AUDIOLIB_API DWORD BASS_Mixer_GetVersion(void);
AUDIOLIB_API DWORD BASS_FX_GetVersion(void);

AUDIOLIB_API BOOL BASS_SetConfig(DWORD option, DWORD value);
AUDIOLIB_API DWORD BASS_GetConfig(DWORD option);
AUDIOLIB_API BOOL BASS_SetConfigPtr(DWORD option, const void* value);
AUDIOLIB_API const void* BASS_GetConfigPtr(DWORD option);

AUDIOLIB_API HPLUGIN BASS_PluginLoad(const char* file, DWORD flags);
AUDIOLIB_API BOOL BASS_PluginFree(HPLUGIN handle);
AUDIOLIB_API const BASS_PLUGININFO* BASS_PluginGetInfo(HPLUGIN handle);

AUDIOLIB_API BOOL BASS_GetDeviceInfo(DWORD device, BASS_DEVICEINFO* info);
// Adds an ALSA PCM (any name alsa-lib opens) to the device list; answers its index, or -1.
AUDIOLIB_API DWORD BASS_AddDevice(const char* alsaName, const char* description);
AUDIOLIB_API BOOL BASS_Init(int device, DWORD freq, DWORD flags, void* win, const void* clsid);
AUDIOLIB_API BOOL BASS_Free(void);
AUDIOLIB_API BOOL BASS_GetInfo(BASS_INFO* info);
AUDIOLIB_API DWORD BASS_GetDevice(void);
AUDIOLIB_API BOOL BASS_SetDevice(DWORD device);
AUDIOLIB_API BOOL BASS_Start(void);
AUDIOLIB_API BOOL BASS_Stop(void);
AUDIOLIB_API BOOL BASS_Pause(void);
AUDIOLIB_API DWORD BASS_IsStarted(void);

AUDIOLIB_API HSTREAM BASS_StreamCreate(DWORD freq, DWORD chans, DWORD flags, STREAMPROC* proc, void* user);
AUDIOLIB_API HSTREAM BASS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags);
AUDIOLIB_API HSTREAM BASS_StreamCreateFileUser(DWORD system, DWORD flags, const BASS_FILEPROCS* procs, void* user);
AUDIOLIB_API BOOL BASS_StreamFree(HSTREAM handle);

AUDIOLIB_API BOOL BASS_ChannelPlay(DWORD handle, BOOL restart);
AUDIOLIB_API BOOL BASS_ChannelStop(DWORD handle);
AUDIOLIB_API BOOL BASS_ChannelPause(DWORD handle);
AUDIOLIB_API DWORD BASS_ChannelIsActive(DWORD handle);
AUDIOLIB_API BOOL BASS_ChannelSetDevice(DWORD handle, DWORD device);
AUDIOLIB_API DWORD BASS_ChannelGetDevice(DWORD handle);
AUDIOLIB_API BOOL BASS_ChannelGetInfo(DWORD handle, BASS_CHANNELINFO* info);
AUDIOLIB_API DWORD BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length);
AUDIOLIB_API QWORD BASS_ChannelGetLength(DWORD handle, DWORD mode);
AUDIOLIB_API QWORD BASS_ChannelGetPosition(DWORD handle, DWORD mode);
AUDIOLIB_API BOOL BASS_ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode);
AUDIOLIB_API double BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos);
AUDIOLIB_API QWORD BASS_ChannelSeconds2Bytes(DWORD handle, double pos);
AUDIOLIB_API BOOL BASS_ChannelGetAttribute(DWORD handle, DWORD attrib, float* value);
AUDIOLIB_API BOOL BASS_ChannelSetAttribute(DWORD handle, DWORD attrib, float value);
AUDIOLIB_API BOOL BASS_ChannelSlideAttribute(DWORD handle, DWORD attrib, float value, DWORD time);
AUDIOLIB_API BOOL BASS_ChannelIsSliding(DWORD handle, DWORD attrib);
AUDIOLIB_API HSYNC BASS_ChannelSetSync(DWORD handle, DWORD type, QWORD param, SYNCPROC* proc, void* user);
AUDIOLIB_API BOOL BASS_ChannelRemoveSync(DWORD handle, HSYNC sync);
AUDIOLIB_API HFX BASS_ChannelSetFX(DWORD handle, DWORD type, int priority);
AUDIOLIB_API BOOL BASS_ChannelRemoveFX(DWORD handle, HFX fx);
AUDIOLIB_API BOOL BASS_FXSetParameters(HFX handle, const void* params);
AUDIOLIB_API BOOL BASS_FXGetParameters(HFX handle, void* params);
AUDIOLIB_API BOOL BASS_ChannelLock(DWORD handle, BOOL lock);

AUDIOLIB_API HSTREAM BASS_FX_TempoCreate(DWORD chan, DWORD flags);
AUDIOLIB_API DWORD BASS_FX_TempoGetSource(HSTREAM chan);

AUDIOLIB_API HSTREAM BASS_Mixer_StreamCreate(DWORD freq, DWORD chans, DWORD flags);
AUDIOLIB_API BOOL BASS_Mixer_StreamAddChannel(HSTREAM handle, DWORD channel, DWORD flags);
AUDIOLIB_API BOOL BASS_Mixer_StreamAddChannelEx(HSTREAM handle, DWORD channel, DWORD flags, QWORD start, QWORD length);
AUDIOLIB_API DWORD BASS_Mixer_StreamGetChannels(HSTREAM handle, DWORD* channels, DWORD count);
AUDIOLIB_API HSTREAM BASS_Mixer_ChannelGetMixer(DWORD handle);
AUDIOLIB_API DWORD BASS_Mixer_ChannelFlags(DWORD handle, DWORD flags, DWORD mask);
AUDIOLIB_API BOOL BASS_Mixer_ChannelRemove(DWORD handle);
AUDIOLIB_API HSYNC BASS_Mixer_ChannelSetSync(DWORD handle, DWORD type, QWORD param, SYNCPROC* proc, void* user);
AUDIOLIB_API BOOL BASS_Mixer_ChannelRemoveSync(DWORD handle, HSYNC sync);
// Starts `next`, a source of the same mixer waiting paused, at the output frame at which the source `handle`
// ends (resampled tail included), within the same mix, so that no silence lies between them; the link is
// used once. Until then the END sync of `handle` waits for that frame. `next` 0 removes the link.
AUDIOLIB_API BOOL BASS_Mixer_ChannelSetNext(DWORD handle, DWORD next);

#ifdef __cplusplus
}
#endif
