// The head of an MP4 file from a media server, through the cache's box walker: every box it
// reports lies inside the bytes it was given and inside its parent.
#include "cache/Mp4AtomParser.h"

#include <cstddef>
#include <cstdint>

namespace {

void CheckLevel(const Mp4AtomParser::Atoms& atoms, uint64_t begin, uint64_t end, size_t& count)
{
    for (const auto& atom : atoms) {
        ++count;
        if (atom->offset < begin || atom->offset + 8 > end || atom->type.size() > 4)
            __builtin_trap();
        if (!atom->children.empty()) {
            if (atom->type != "moov")
                __builtin_trap();
            const uint64_t inside = atom->offset + 8;
            const uint64_t parentEnd = atom->offset + atom->size < end ? atom->offset + atom->size : end;
            CheckLevel(atom->children, inside, parentEnd, count);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Mp4AtomParser parser(data, size);
    const auto& atoms = parser.parse();
    size_t count = 0;
    CheckLevel(atoms, 0, size, count);
    if (count > Mp4AtomParser::kMaxAtoms)
        __builtin_trap();
    parser.topLevel("moov");
    parser.topLevel("mdat");
    return 0;
}
