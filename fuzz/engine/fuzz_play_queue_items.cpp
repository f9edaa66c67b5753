// A play-queue answer from a media server: JSON text to the queue's items.
#include "player/PlayQueue.h"
#include "util/JsonDocument.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto json = JsonDocument::Parse(std::string(reinterpret_cast<const char*>(data), size));
    if (!json)
        return 0;
    const auto items = PlayQueue::ParseItems(json->document(), "server");
    for (const auto& item : items) {
        if (!item)
            __builtin_trap();
    }
    return 0;
}
