#pragma once

#include <audiolib/audiolib.h>

#include <string>

// Loads the decoder plug-ins the player plays with and logs the versions of the libraries it uses.
class PluginLoader {
public:
    // The directory as the script gave it; answers it with a trailing "/" (or empty).
    static std::string NormalizeDirectory(const std::string& directory);

    // Re-opens the shared object that holds the engine with global symbol visibility, so plug-ins
    // loaded later resolve the audio library's symbols through it.
    static void ReloadForSymbolVisibility();

    // Every plug-in in the player's order, each from `directory` (the Opus decoder is built in).
    static void LoadAll(const std::string& directory, BASSPLUGINPROC* opusEntry);

    // One plug-in from a file, or registered through its entry with BASS_PLUGIN_PROC.
    static HPLUGIN LoadPlugin(const std::string& name, const void* file, DWORD flags);

    static void LogVersions();
};
