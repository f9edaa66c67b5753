/*
 * Keeps a process-wide registry of BassFileContext objects keyed by their address, which is the
 * user value the library hands back to the four file callbacks. Create registers a context and
 * Destroy removes it. Each callback looks its context up through Find, so a context already
 * removed yields a zero length, a failed read or a failed seek. The reader is closed only when the
 * last shared owner of its context lets go.
 */
#include "audio/BassFileContext.h"

#include "cache/CachingFileReader.h"
#include "util/Logger.h"

#include <map>

namespace {

RankedMutex& RegistryLock()
{
    // Heap-allocated and never freed, so this lock and the registry below outlive static
    // destruction and stay usable from a late callback.
    static auto* lock = new RankedMutex(LockRank::BassFileRegistry, "bassFileContext.registry");
    return *lock;
}

std::map<void*, std::shared_ptr<BassFileContext>>& Registry()
{
    static auto* registry = new std::map<void*, std::shared_ptr<BassFileContext>>();
    return *registry;
}

} // namespace

BassFileContext::BassFileContext(const std::shared_ptr<CachingFileReader>& reader)
    : m_reader(reader)
{
}

BassFileContext::~BassFileContext()
{
    std::shared_ptr<CachingFileReader> reader;
    {
        std::lock_guard<RankedMutex> lock(m_mutex);
        // Moved out under the lock so reader() returns null from here on; close() then runs with
        // this lock released.
        reader = std::move(m_reader);
    }
    if (reader)
        reader->close();
    m_closed = true;
}

std::shared_ptr<BassFileContext> BassFileContext::Create(const std::shared_ptr<CachingFileReader>& reader)
{
    auto context = std::make_shared<BassFileContext>(reader);
    size_t live = 0;
    {
        std::lock_guard<RankedMutex> lock(RegistryLock());
        // The registry's own shared_ptr keeps the context alive until Destroy, whatever the caller
        // does with its copy.
        Registry()[context.get()] = context;
        live = Registry().size();
    }
    Logger::Log(LogDebug, "BASS: Created file context (%d live).", static_cast<int>(live));
    return context;
}

void BassFileContext::Destroy(void* address)
{
    std::shared_ptr<BassFileContext> context;
    size_t live = 0;
    {
        std::lock_guard<RankedMutex> lock(RegistryLock());
        auto it = Registry().find(address);
        if (it == Registry().end())
            return;
        // Moved out so that, if this is the last owner, the destructor and the reader's close run
        // after the registry lock is released.
        context = std::move(it->second);
        Registry().erase(it);
        live = Registry().size();
    }
    Logger::Log(LogDebug, "BASS: Destroyed file context (%d live).", static_cast<int>(live));
    // The last owner (here, or a caller still holding it) closes the reader.
}

std::shared_ptr<BassFileContext> BassFileContext::Find(void* address)
{
    std::lock_guard<RankedMutex> lock(RegistryLock());
    auto it = Registry().find(address);
    // Returns a copy, so the context stays alive while the caller uses it even if Destroy runs
    // meanwhile.
    return it == Registry().end() ? nullptr : it->second;
}

int BassFileContext::NumberLive()
{
    std::lock_guard<RankedMutex> lock(RegistryLock());
    return static_cast<int>(Registry().size());
}

std::shared_ptr<CachingFileReader> BassFileContext::reader()
{
    std::lock_guard<RankedMutex> lock(m_mutex);
    return m_reader;
}

std::shared_ptr<CachingFileReader> BassFileContext::ReaderOf(void* user)
{
    // Only the reader is held during the call: destroying the context meanwhile closes the
    // reader, which wakes a read waiting for data.
    auto context = Find(user);
    return context ? context->reader() : nullptr;
}

const BASS_FILEPROCS& BassFileContext::FileProcs()
{
    // A static, so the pointer given to the library stays valid for the whole process; the order
    // is close, length, read, seek.
    static const BASS_FILEPROCS procs {&BassCachingNetworkFileClose, &BassCachingNetworkLen, &BassCachingNetworkRead,
        &BassCachingNetworkSeek};
    return procs;
}

void BassFileContext::BassCachingNetworkFileClose(void* user)
{
    Destroy(user);
}

QWORD BassFileContext::BassCachingNetworkLen(void* user)
{
    auto reader = ReaderOf(user);
    return reader ? reader->length() : 0;
}

DWORD BassFileContext::BassCachingNetworkRead(void* buffer, DWORD length, void* user)
{
    auto reader = ReaderOf(user);
    if (!reader)
        return 0xFFFFFFFF;
    const int64_t count = reader->read(length, buffer);
    return count < 0 ? 0xFFFFFFFF : static_cast<DWORD>(count);
}

BOOL BassFileContext::BassCachingNetworkSeek(QWORD offset, void* user)
{
    auto reader = ReaderOf(user);
    return reader && reader->seek(offset) ? TRUE : FALSE;
}
