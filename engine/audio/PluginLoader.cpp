/*
 * Loads the audio library's decoder plug-ins in a fixed order, each from a file in one directory
 * except Opus, which is registered through an entry function the caller passes. Each load logs the
 * plug-in's version and formats, or the error code on failure, and a failure never stops the rest.
 * It also logs the core, mixer and FX versions and the features of the linked curl.
 */
#include "audio/PluginLoader.h"

#include "util/Logger.h"
#include "util/Utils.h"

#include <curl/curl.h>
#include <dlfcn.h>

namespace {

struct PluginFile {
    const char* name;
    const char* file; // null: the built-in Opus decoder
};

// The order matters: a file goes to the first plug-in that takes it.
const PluginFile kPlugins[] = {
    {"AAC", "libbass_aac.so"},
    {"ALAC", "libbassalac.so"},
    {"FLAC", "libbassflac.so"},
    {"OPUS", nullptr},
    {"APE", "libbassape.so"},
    {"MPC", "libbass_mpc.so"},
    {"DSD", "libbassdsd.so"},
};

// Versions are packed one byte per part, high byte first: 0x02041100 prints as 2.4.17.0.
void LogVersion(const char* format, DWORD version)
{
    Logger::Log(LogInfo, format, (version >> 24) & 0xff, (version >> 16) & 0xff, (version >> 8) & 0xff, version & 0xff);
}

} // namespace

std::string PluginLoader::NormalizeDirectory(const std::string& directory)
{
    // Only a non-empty directory gets the slash: "plugins" becomes "plugins/", while an empty one
    // stays empty so the bare file names are used.
    std::string normalized = directory;
    if (!normalized.empty() && !Utils::EndsWith(normalized, "/"))
        normalized += "/";
    return normalized;
}

void PluginLoader::ReloadForSymbolVisibility()
{
    Dl_info info {};
    // Finds the shared object that holds this very function; without a file name there is nothing
    // to re-open.
    if (!dladdr(reinterpret_cast<void*>(&PluginLoader::ReloadForSymbolVisibility), &info) || !info.dli_fname)
        return;
    // The object is already loaded, so dlopen only raises its reference count and makes its
    // symbols global; dlclose lowers the count again and the object stays loaded.
    if (void* self = dlopen(info.dli_fname, RTLD_NOW | RTLD_GLOBAL)) {
        Logger::Log(LogDebug, "BASS: Reloading ourselves for symbol visibility.");
        dlclose(self);
    }
}

HPLUGIN PluginLoader::LoadPlugin(const std::string& name, const void* file, DWORD flags)
{
    HPLUGIN plugin = BASS_PluginLoad(static_cast<const char*>(file), flags);
    if (!plugin) {
        Logger::Log(LogError, "BASS: Error [%s] - %d", "plugin = BASS_PluginLoad(file, flags)", BASS_ErrorGetCode());
        return 0;
    }
    std::string formats;
    DWORD version = 0;
    if (const BASS_PLUGININFO* info = BASS_PluginGetInfo(plugin)) {
        version = info->version;
        for (DWORD i = 0; i < info->formatc; ++i) {
            if (!formats.empty())
                formats += ", ";
            formats += info->formats[i].name ? info->formats[i].name : "";
        }
    }
    Logger::Log(LogInfo, "BASS: Loaded %s plug-in version %d.%d.%d.%d (%s)", name, (version >> 24) & 0xff,
        (version >> 16) & 0xff, (version >> 8) & 0xff, version & 0xff, formats);
    return plugin;
}

void PluginLoader::LoadAll(const std::string& directory, BASSPLUGINPROC* opusEntry)
{
    for (const PluginFile& plugin : kPlugins) {
        if (!plugin.file) {
            // With BASS_PLUGIN_PROC the library takes the pointer as the plug-in's entry function,
            // not as a file name.
            LoadPlugin(plugin.name, reinterpret_cast<const void*>(opusEntry), BASS_PLUGIN_PROC);
            continue;
        }
        const std::string path = directory + plugin.file;
        LoadPlugin(plugin.name, path.c_str(), 0);
    }
}

void PluginLoader::LogVersions()
{
    LogVersion("BASS: Core version %d.%d.%d.%d", BASS_GetVersion());
    LogVersion("BASS: Mixer version %d.%d.%d.%d", BASS_Mixer_GetVersion());
    LogVersion("BASS: FX version %d.%d.%d.%d", BASS_FX_GetVersion());

    const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
    std::string protocols;
    // The protocol list is null-terminated; each name gets a leading space so the log reads
    // "protocols: http https".
    for (const char* const* protocol = curl->protocols; protocol && *protocol; ++protocol)
        protocols += std::string(" ") + *protocol;
    Logger::Log(LogInfo, "BASS: Curl version is %s (protocols:%s; ssl: %s; libz: %s; DNS: %s).", curl->version,
        protocols, curl->ssl_version ? curl->ssl_version : "not available",
        curl->libz_version ? curl->libz_version : "not available",
        (curl->features & CURL_VERSION_ASYNCHDNS) ? "threaded" : "simple");
    Logger::Log(LogInfo, "BASS: Thread pool library is version %s", "v3.0.0 (2022-05-30)");
}
