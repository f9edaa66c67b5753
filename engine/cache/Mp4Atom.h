#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One box of an ISO base media file as far as a parse saw it.
struct Mp4Atom {
    std::string type; // the four type bytes, cut at the first NUL
    uint64_t size = 0; // from the 32-bit size field, header included
    uint64_t offset = 0; // file position of the size field
    std::vector<std::shared_ptr<Mp4Atom>> children; // only for "moov"

    std::shared_ptr<Mp4Atom> child(const std::string& childType) const;
};
