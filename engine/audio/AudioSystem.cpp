/*
 * Wraps the audio library's global configuration and its output start, pause and activity queries
 * in static calls.
 */
#include "audio/AudioSystem.h"

#include "audio/LibraryCall.h"

void AudioSystem::ConfigureDefaults()
{
    BASS_SetConfig(BASS_CONFIG_DEV_DEFAULT, 1);
}

// Sets library-wide options; the DSD gain is 0 here until SetDsdGain changes it.
void AudioSystem::ConfigureAfterPlugins()
{
    BASS_SetConfig(BASS_CONFIG_UNICODE, 1);
    BASS_SetConfig(BASS_CONFIG_DSD_GAIN, 0);
    BASS_SetConfig(BASS_CONFIG_UPDATETHREADS, 3);
    // 0x40000 bytes is a 256 KiB buffer for asynchronous file reading.
    BASS_SetConfig(BASS_CONFIG_ASYNCFILE_BUFFER, 0x40000);
    BASS_SetConfig(BASS_CONFIG_SESSION_OPTION, 0);
}

void AudioSystem::SetDsdGain(int gain)
{
    BASS_SetConfig(BASS_CONFIG_DSD_GAIN, static_cast<DWORD>(gain));
}

void AudioSystem::SetResamplingQuality(int quality)
{
    BASS_SetConfig(BASS_CONFIG_SRC, static_cast<DWORD>(quality));
}

int AudioSystem::HandleCount()
{
    return static_cast<int>(BASS_GetConfig(BASS_CONFIG_HANDLES));
}

bool AudioSystem::Start()
{
    return BASS_Start() != 0;
}

// With logFailure false, a failure is kept out of the log; the result is still false.
bool AudioSystem::Pause(bool logFailure)
{
    if (BASS_Pause())
        return true;
    if (logFailure)
        LogLibraryError("BASS_Pause()");
    return false;
}

AudioSystem::Activity AudioSystem::OutputActivity()
{
    // Any other answer, not started included, maps to Stopped.
    switch (BASS_IsStarted()) {
    case BASS_ACTIVE_PLAYING:
        return Activity::Playing;
    case BASS_ACTIVE_PAUSED:
        return Activity::Paused;
    default:
        return Activity::Stopped;
    }
}
