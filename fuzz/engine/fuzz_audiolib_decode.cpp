// A media file from a server, decoded by the audio library from memory through user file
// callbacks (as the engine's caching reader feeds it): FLAC, MP3, MP4 (AAC, ALAC), Ogg, WAV,
// AIFF and DSF. The probe places a file by its bytes, so one target covers every format.
#include "audiolib/audiolib.h"

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct MemoryFile {
    const uint8_t* data;
    size_t size;
    size_t position;
};

const BASS_FILEPROCS kProcs {
    [](void*) {},
    [](void* user) -> QWORD { return static_cast<MemoryFile*>(user)->size; },
    [](void* buffer, DWORD length, void* user) -> DWORD {
        auto* file = static_cast<MemoryFile*>(user);
        const size_t n = std::min<size_t>(length, file->size - file->position);
        std::memcpy(buffer, file->data + file->position, n);
        file->position += n;
        return static_cast<DWORD>(n);
    },
    [](QWORD offset, void* user) -> BOOL {
        auto* file = static_cast<MemoryFile*>(user);
        if (offset > file->size)
            return FALSE;
        file->position = static_cast<size_t>(offset);
        return TRUE;
    },
};

// Decodes at most limit bytes of samples; a decoder error or the end stops it.
void Pull(HSTREAM stream, size_t limit)
{
    static std::vector<float> samples(8192);
    size_t total = 0;
    while (total < limit) {
        const DWORD got = BASS_ChannelGetData(stream, samples.data(), samples.size() * sizeof(float));
        if (got == DWORD(-1) || got == 0)
            break;
        total += got;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(FUZZ_PLUGIN_DIR)) {
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
                names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names)
        BASS_PluginLoad((std::string(FUZZ_PLUGIN_DIR) + "/" + name).c_str(), 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MemoryFile file {data, size, 0};
    const HSTREAM stream =
        BASS_StreamCreateFileUser(STREAMFILE_NOBUFFER, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, &kProcs, &file);
    if (!stream)
        return 0;
    BASS_CHANNELINFO info;
    BASS_ChannelGetInfo(stream, &info);
    const QWORD length = BASS_ChannelGetLength(stream, BASS_POS_BYTE);
    Pull(stream, 256 * 1024);
    if (length != QWORD(-1) && length > 0) {
        BASS_ChannelSetPosition(stream, length / 2, BASS_POS_BYTE);
        Pull(stream, 64 * 1024);
    }
    BASS_ChannelSetPosition(stream, 0, BASS_POS_BYTE);
    Pull(stream, 16 * 1024);
    BASS_StreamFree(stream);
    return 0;
}
