// A play-queue answer from a media server: JSON text to the queue's items. Every object of
// MediaContainer.Metadata becomes one item, in order, with one part per object of its Media
// list; whatever else the server sends is skipped.
#include "player/PlayQueue.h"
#include "util/JsonDocument.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

const rapidjson::Value* ArrayMember(const rapidjson::Value& object, const char* name)
{
    if (!object.IsObject())
        return nullptr;
    const auto found = object.FindMember(name);
    return found != object.MemberEnd() && found->value.IsArray() ? &found->value : nullptr;
}

// Part counts of the items the answer holds.
std::vector<size_t> ExpectedParts(const rapidjson::Value& json)
{
    std::vector<size_t> parts;
    const auto* container = json.IsObject() && json.HasMember("MediaContainer") ? &json["MediaContainer"] : nullptr;
    const auto* metadata = container ? ArrayMember(*container, "Metadata") : nullptr;
    if (!metadata)
        return parts;
    for (const auto& element : metadata->GetArray()) {
        if (!element.IsObject())
            continue;
        size_t count = 0;
        if (const auto* media = ArrayMember(element, "Media")) {
            for (const auto& entry : media->GetArray())
                count += entry.IsObject() ? 1 : 0;
        }
        parts.push_back(count);
    }
    return parts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto json = JsonDocument::Parse(std::string(reinterpret_cast<const char*>(data), size));
    if (!json)
        return 0;
    const auto items = PlayQueue::ParseItems(json->document(), "server");
    const std::vector<size_t> expected = ExpectedParts(json->document());
    if (items.size() != expected.size())
        __builtin_trap();
    for (size_t i = 0; i < items.size(); ++i) {
        if (!items[i]->source || items[i]->parts.size() != expected[i])
            __builtin_trap();
        for (const auto& part : items[i]->parts) {
            // Bitrates are unknown (0) rather than negative.
            if (!part || part->bitrate < 0)
                __builtin_trap();
        }
    }
    return 0;
}
