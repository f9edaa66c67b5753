#pragma once

#include "audiolib/audiolib.h"

#include <mutex>
#include <string>
#include <vector>

namespace audiolib {

class FileSource;

// Decoder plug-ins: the built-in one first, then the loaded ones in load order.
class PluginManager {
public:
    static PluginManager& Shared();

    HPLUGIN load(const char* file, DWORD flags);
    bool free(HPLUGIN plugin);
    const BASS_PLUGININFO* info(HPLUGIN plugin);
    // Offers the file to each plug-in; takes the file over (freed on failure).
    HSTREAM createStream(FileSource* file, DWORD flags);

    static const BASS_ADDON_TABLE* AddonTable();

private:
    struct Plugin {
        HPLUGIN handle;
        std::string path;
        void* library;
        BASSPLUGINPROC* proc;
    };
    std::mutex m_mutex;
    std::vector<Plugin> m_plugins;
};

} // namespace audiolib
