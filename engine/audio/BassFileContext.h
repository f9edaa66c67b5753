#pragma once

#include "audiolib/audiolib.h"
#include "util/RankedMutex.h"

#include <atomic>
#include <memory>

class CachingFileReader;

// The user value behind the four file callbacks of a library stream that reads through a caching
// reader. Live contexts sit in a process-wide registry keyed by address; every callback looks its
// address up first, so a callback that arrives after the context was destroyed finds nothing.
//
// Usage:
//     auto context = BassFileContext::Create(reader);          // registered
//     BASS_StreamCreateFileUser(STREAMFILE_NOBUFFER, flags, &BassFileContext::FileProcs(), context.get());
//     ...
//     BassFileContext::Destroy(context.get()); context.reset(); // closes the reader once unused
class BassFileContext {
public:
    explicit BassFileContext(const std::shared_ptr<CachingFileReader>& reader);
    ~BassFileContext();
    BassFileContext(const BassFileContext&) = delete;
    BassFileContext& operator=(const BassFileContext&) = delete;

    static std::shared_ptr<BassFileContext> Create(const std::shared_ptr<CachingFileReader>& reader);
    // Removes the context at `address` from the registry; unknown addresses are ignored.
    static void Destroy(void* address);
    static std::shared_ptr<BassFileContext> Find(void* address);
    static int NumberLive();

    static const BASS_FILEPROCS& FileProcs();
    static void BassCachingNetworkFileClose(void* user);
    static QWORD BassCachingNetworkLen(void* user);
    static DWORD BassCachingNetworkRead(void* buffer, DWORD length, void* user);
    static BOOL BassCachingNetworkSeek(QWORD offset, void* user);

    std::shared_ptr<CachingFileReader> reader();
    bool isClosed() const { return m_closed; }

private:
    static std::shared_ptr<CachingFileReader> ReaderOf(void* user);

    std::shared_ptr<CachingFileReader> m_reader;
    std::atomic<bool> m_closed {false};
    RankedMutex m_mutex {LockRank::BassFileContext, "bassFileContext"};
};
