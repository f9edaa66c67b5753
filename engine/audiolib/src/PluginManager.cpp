#include "PluginManager.h"

#include "Channel.h"
#include "ErrorState.h"
#include "FileSource.h"
#include "ProcStream.h"
#include "Registry.h"
#include "StreamFactory.h"

#include <dlfcn.h>

namespace audiolib {

const void* BuiltinPluginProc(DWORD face);

namespace {

void TableSetError(int code) {
  ErrorState::Set(code);
}
DWORD TableFileRead(BASSFILE file, void* buffer, DWORD length) {
  return static_cast<FileSource*>(file)->read(buffer, length);
}
BOOL TableFileSeek(BASSFILE file, QWORD offset) {
  return static_cast<FileSource*>(file)->seek(offset);
}
QWORD TableFileTell(BASSFILE file) {
  return static_cast<FileSource*>(file)->tell();
}
QWORD TableFileSize(BASSFILE file) {
  return static_cast<FileSource*>(file)->size();
}
const char* TableFileName(BASSFILE file) {
  return static_cast<FileSource*>(file)->name();
}
DWORD TableFileFlags(BASSFILE file) {
  return static_cast<FileSource*>(file)->flags();
}
HSTREAM TableCreateStream(DWORD freq, DWORD chans, DWORD flags, STREAMPROC* proc, void* inst,
                          const ADDON_FUNCTIONS* funcs) {
  if (!proc || freq == 0 || chans == 0) return Fail(BASS_ERROR_ILLPARAM, HSTREAM(0));
  auto stream = std::make_shared<ProcStream>(freq, chans, flags | BASS_SAMPLE_FLOAT, BASS_CTYPE_STREAM, proc, inst, funcs);
  return RegisterChannel(stream);
}
void TableSetStreamFile(HSTREAM handle, BASSFILE file) {
  auto stream = std::dynamic_pointer_cast<ProcStream>(Registry::Shared().channel(handle));
  if (stream) stream->attachFile(static_cast<FileSource*>(file));
}
BOOL TableChannelLock(DWORD handle, BOOL lock) {
  return BASS_ChannelLock(handle, lock);
}

const BASS_ADDON_TABLE kTable{sizeof(BASS_ADDON_TABLE), TableSetError,     TableFileRead,      TableFileSeek,
                              TableFileTell,            TableFileSize,     TableFileName,      TableFileFlags,
                              TableCreateStream,        TableSetStreamFile, TableChannelLock};

}  // namespace

PluginManager& PluginManager::Shared() {
  static PluginManager* manager = new PluginManager();
  return *manager;
}

const BASS_ADDON_TABLE* PluginManager::AddonTable() {
  return &kTable;
}

HPLUGIN PluginManager::load(const char* file, DWORD flags) {
  if (!file) return Fail(BASS_ERROR_FILEOPEN, HPLUGIN(0));
  std::lock_guard<std::mutex> lock(m_mutex);
  Plugin plugin{0, "", nullptr, nullptr};
  if (flags & BASS_PLUGIN_PROC) {
    plugin.proc = reinterpret_cast<BASSPLUGINPROC*>(const_cast<char*>(file));
    for (auto& p : m_plugins)
      if (p.proc == plugin.proc) return Fail(BASS_ERROR_ALREADY, p.handle);
  } else {
    plugin.path = file;
    for (auto& p : m_plugins)
      if (p.path == plugin.path) return Fail(BASS_ERROR_ALREADY, p.handle);
    plugin.library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!plugin.library) return Fail(BASS_ERROR_FILEOPEN, HPLUGIN(0));
    plugin.proc = reinterpret_cast<BASSPLUGINPROC*>(dlsym(plugin.library, "BASSplugin"));
    if (!plugin.proc) {
      dlclose(plugin.library);
      return Fail(BASS_ERROR_FILEFORM, HPLUGIN(0));
    }
  }
  if (!plugin.proc(BASSPLUGIN_INFO) || !plugin.proc(BASSPLUGIN_CREATE)) {
    if (plugin.library) dlclose(plugin.library);
    return Fail(BASS_ERROR_FILEFORM, HPLUGIN(0));
  }
  plugin.handle = Registry::Shared().newHandle();
  m_plugins.push_back(plugin);
  return Succeed(plugin.handle);
}

bool PluginManager::free(HPLUGIN handle) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto it = m_plugins.begin(); it != m_plugins.end(); ++it) {
    if (it->handle != handle) continue;
    // The code stays mapped: streams it created may still be alive.
    m_plugins.erase(it);
    return Succeed(true);
  }
  return Fail(BASS_ERROR_HANDLE, false);
}

const BASS_PLUGININFO* PluginManager::info(HPLUGIN handle) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& p : m_plugins)
    if (p.handle == handle) return Succeed(static_cast<const BASS_PLUGININFO*>(p.proc(BASSPLUGIN_INFO)));
  return Fail(BASS_ERROR_HANDLE, static_cast<const BASS_PLUGININFO*>(nullptr));
}

HSTREAM PluginManager::createStream(FileSource* file, DWORD flags) {
  std::vector<std::pair<HPLUGIN, BASSPLUGINPROC*>> procs{{0, &BuiltinPluginProc}};
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& p : m_plugins) procs.emplace_back(p.handle, p.proc);
  }
  int error = BASS_ERROR_FILEFORM;
  for (auto& [handle, proc] : procs) {
    if (!file->seek(0)) break;
    auto create = reinterpret_cast<BASSPLUGINCREATEPROC*>(const_cast<void*>(proc(BASSPLUGIN_CREATE)));
    ErrorState::Set(0);
    HSTREAM stream = create(file, flags);
    if (stream) {
      auto channel = std::dynamic_pointer_cast<ProcStream>(Registry::Shared().channel(stream));
      if (channel) {
        channel->attachFile(file);
        channel->setPlugin(handle);
      }
      return Succeed(stream);
    }
    int code = ErrorState::Get();
    if (code != 0 && code != BASS_ERROR_FILEFORM) error = code;
  }
  delete file;
  return Fail(error, HSTREAM(0));
}

}  // namespace audiolib
