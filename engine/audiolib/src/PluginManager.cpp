/*
 * Keeps the loaded decoder plug-ins and turns a file into a stream by offering it to them. The
 * table handed to plug-ins gives them file access, stream creation and error setting, each casting
 * the opaque file back to a FileSource. createStream probes the file once with an FfmpegDecoder;
 * when a plug-in lists the stream type found, only the first such entry gets the file, built-in
 * first. The probed decoder is parked in a thread-local slot during the create call, so a plug-in
 * can take it through the table instead of probing again. load, free and info hold the manager's
 * mutex, while createStream copies the list under it and calls plug-ins without it.
 */
#include "PluginManager.h"

#include "Channel.h"
#include "ErrorState.h"
#include "FileSource.h"
#include "ProcStream.h"
#include "Registry.h"
#include "StreamFactory.h"

#include "FfmpegDecoder.h"
#include "StreamType.h"

#include <dlfcn.h>

#include <memory>

namespace audiolib {

const void* BuiltinPluginProc(DWORD face);

namespace {

void TableSetError(int code)
{
    ErrorState::Set(code);
}
DWORD TableFileRead(BASSFILE file, void* buffer, DWORD length)
{
    return static_cast<FileSource*>(file)->read(buffer, length);
}
BOOL TableFileSeek(BASSFILE file, QWORD offset)
{
    return static_cast<FileSource*>(file)->seek(offset);
}
QWORD TableFileTell(BASSFILE file)
{
    return static_cast<FileSource*>(file)->tell();
}
QWORD TableFileSize(BASSFILE file)
{
    return static_cast<FileSource*>(file)->size();
}
const char* TableFileName(BASSFILE file)
{
    return static_cast<FileSource*>(file)->name();
}
DWORD TableFileFlags(BASSFILE file)
{
    return static_cast<FileSource*>(file)->flags();
}
HSTREAM TableCreateStream(DWORD freq, DWORD chans, DWORD flags, STREAMPROC* proc, void* inst,
    const ADDON_FUNCTIONS* funcs)
{
    if (!proc || freq == 0 || chans == 0)
        return Fail(BASS_ERROR_ILLPARAM, HSTREAM(0));
    auto stream =
        std::make_shared<ProcStream>(freq, chans, flags | BASS_SAMPLE_FLOAT, BASS_CTYPE_STREAM, proc, inst, funcs);
    return RegisterChannel(stream);
}
void TableSetStreamFile(HSTREAM handle, BASSFILE file)
{
    auto stream = std::dynamic_pointer_cast<ProcStream>(Registry::Shared().channel(handle));
    if (stream)
        stream->attachFile(static_cast<FileSource*>(file));
}
BOOL TableChannelLock(DWORD handle, BOOL lock)
{
    return BASS_ChannelLock(handle, lock);
}

// The probe of the file being offered, on the thread that offers it.
struct PendingProbe {
    FileSource* file = nullptr;
    std::unique_ptr<FfmpegDecoder> decoder;
};
// Thread-local because the create call runs on the thread that offered the file; createStream sets
// it only around that call, so other threads and later calls find it empty.
thread_local PendingProbe t_probe;

// Hands over the parked decoder only when asked about the very file being offered, and the caller
// then owns it, so createStream's reset frees nothing. When probing placed nothing, probed is
// still true with a null decoder, which lets a plug-in on the same decoder refuse without probing
// again.
void* TableTakeProbe(BASSFILE file, BOOL* probed)
{
    bool ours = t_probe.file && t_probe.file == file;
    if (probed)
        *probed = ours;
    return ours ? t_probe.decoder.release() : nullptr;
}

const BASS_ADDON_TABLE kTable {sizeof(BASS_ADDON_TABLE), TableSetError, TableFileRead, TableFileSeek, TableFileTell,
    TableFileSize, TableFileName, TableFileFlags, TableCreateStream, TableSetStreamFile, TableChannelLock,
    TableTakeProbe};

// Opens the file's container once: the decoder, with the stream type it found (0 if none).
std::unique_ptr<FfmpegDecoder> ProbeFile(FileSource* file, DWORD& ctype)
{
    // Cleared first so that every null return leaves the type at 0.
    ctype = 0;
    auto decoder = std::make_unique<FfmpegDecoder>();
    DecoderIo io;
    io.read = [file](uint8_t* buffer, int size) { return int(file->read(buffer, DWORD(size))); };
    io.seek = [file](int64_t offset) { return file->seek(QWORD(offset)); };
    io.size = [file]() { return int64_t(file->size()); };
    const char* name = file->name();
    // A file without a name is probed with an empty name rather than a null pointer.
    if (!decoder->probe(name ? name : "", io))
        return nullptr;
    ctype = StreamTypeFor(decoder->codecId(), decoder->formatName());
    return decoder;
}

// True only when the plug-in's info lists ctype among its formats; a plug-in that gives no info
// lists nothing.
bool Lists(BASSPLUGINPROC* proc, DWORD ctype)
{
    auto* info = static_cast<const BASS_PLUGININFO*>(proc(BASSPLUGIN_INFO));
    if (!info)
        return false;
    for (DWORD i = 0; i < info->formatc; ++i)
        if (info->formats[i].ctype == ctype)
            return true;
    return false;
}

} // namespace

PluginManager& PluginManager::Shared()
{
    // Never deleted, so it stays usable while static objects are destroyed.
    static PluginManager* manager = new PluginManager();
    return *manager;
}

const BASS_ADDON_TABLE* PluginManager::AddonTable()
{
    return &kTable;
}

HPLUGIN PluginManager::load(const char* file, DWORD flags)
{
    if (!file)
        return Fail(BASS_ERROR_FILEOPEN, HPLUGIN(0));
    std::lock_guard<std::mutex> lock(m_mutex);
    Plugin plugin {0, "", nullptr, nullptr};
    // With BASS_PLUGIN_PROC the argument is the plug-in's proc itself, not a path, and duplicates
    // are matched by proc; otherwise by path string. A duplicate fails with BASS_ERROR_ALREADY but
    // still returns the existing handle.
    if (flags & BASS_PLUGIN_PROC) {
        plugin.proc = reinterpret_cast<BASSPLUGINPROC*>(const_cast<char*>(file));
        for (auto& p : m_plugins)
            if (p.proc == plugin.proc)
                return Fail(BASS_ERROR_ALREADY, p.handle);
    } else {
        plugin.path = file;
        for (auto& p : m_plugins)
            if (p.path == plugin.path)
                return Fail(BASS_ERROR_ALREADY, p.handle);
        // RTLD_NOW resolves every symbol now, so an incomplete library fails here rather than at
        // its first call; RTLD_LOCAL keeps its symbols from serving later libraries.
        plugin.library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
        if (!plugin.library)
            return Fail(BASS_ERROR_FILEOPEN, HPLUGIN(0));
        plugin.proc = reinterpret_cast<BASSPLUGINPROC*>(dlsym(plugin.library, "BASSplugin"));
        if (!plugin.proc) {
            dlclose(plugin.library);
            return Fail(BASS_ERROR_FILEFORM, HPLUGIN(0));
        }
    }
    // A plug-in must answer both queries; on failure a dlopened library is closed again, while a
    // proc given directly has nothing to close.
    if (!plugin.proc(BASSPLUGIN_INFO) || !plugin.proc(BASSPLUGIN_CREATE)) {
        if (plugin.library)
            dlclose(plugin.library);
        return Fail(BASS_ERROR_FILEFORM, HPLUGIN(0));
    }
    plugin.handle = Registry::Shared().newHandle();
    m_plugins.push_back(plugin);
    return Succeed(plugin.handle);
}

bool PluginManager::free(HPLUGIN handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_plugins.begin(); it != m_plugins.end(); ++it) {
        if (it->handle != handle)
            continue;
        // The code stays mapped: streams it created may still be alive.
        m_plugins.erase(it);
        return Succeed(true);
    }
    return Fail(BASS_ERROR_HANDLE, false);
}

const BASS_PLUGININFO* PluginManager::info(HPLUGIN handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& p : m_plugins)
        if (p.handle == handle)
            return Succeed(static_cast<const BASS_PLUGININFO*>(p.proc(BASSPLUGIN_INFO)));
    return Fail(BASS_ERROR_HANDLE, static_cast<const BASS_PLUGININFO*>(nullptr));
}

HSTREAM PluginManager::createStream(FileSource* file, DWORD flags)
{
    // The built-in proc always comes first, with handle 0, so it wins any type it lists. The list
    // is copied under the lock so plug-ins are called with the mutex released.
    std::vector<std::pair<HPLUGIN, BASSPLUGINPROC*>> procs {{0, &BuiltinPluginProc}};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& p : m_plugins)
            procs.emplace_back(p.handle, p.proc);
    }
    // One probe, by content and name; the file then goes to the one plug-in that lists the
    // format it found. Only a file that the probe did not place is offered to every
    // plug-in, and those built on the same decoder then refuse it without probing again.
    DWORD ctype = 0;
    // A failed rewind skips probing, and the file then goes to every plug-in.
    auto decoder = file->seek(0) ? ProbeFile(file, ctype) : nullptr;
    decltype(procs) chosen;
    if (decoder && ctype) {
        for (auto& entry : procs)
            if (Lists(entry.second, ctype)) {
                chosen.push_back(entry);
                break;
            }
    }
    // Probing failed, found no type, or no plug-in lists it: every plug-in is offered the file,
    // and the parked decoder is null.
    if (chosen.empty()) {
        chosen = procs;
        decoder.reset();
    }

    int error = BASS_ERROR_FILEFORM;
    for (auto& [handle, proc] : chosen) {
        // A probed decoder goes on from where its own reads left the file.
        if (!decoder && !file->seek(0))
            break;
        auto create = reinterpret_cast<BASSPLUGINCREATEPROC*>(const_cast<void*>(proc(BASSPLUGIN_CREATE)));
        // Cleared so a code left by an earlier call is not taken for this plug-in's.
        ErrorState::Set(0);
        // The slot is filled just for the duration of the create call.
        t_probe.file = file;
        t_probe.decoder = std::move(decoder);
        HSTREAM stream = create(file, flags);
        t_probe.file = nullptr;
        t_probe.decoder.reset(); // a plug-in that did not take it
        // On success a ProcStream takes over the file and records which plug-in made it, for its
        // channel info.
        if (stream) {
            auto channel = std::dynamic_pointer_cast<ProcStream>(Registry::Shared().channel(stream));
            if (channel) {
                channel->attachFile(file);
                channel->setPlugin(handle);
            }
            return Succeed(stream);
        }
        // No code or FILEFORM means only that the format was not recognised and leaves the
        // default; any other code replaces an earlier one, so the last specific error is reported.
        int code = ErrorState::Get();
        if (code != 0 && code != BASS_ERROR_FILEFORM)
            error = code;
    }
    // No plug-in made a stream: the file is owned here and deleted, also after a failed rewind.
    delete file;
    return Fail(error, HSTREAM(0));
}

} // namespace audiolib
