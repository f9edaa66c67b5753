#pragma once

#include "cache/Mp4Atom.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Lists the atoms of the first bytes of an MP4 file, descending only into "moov". It only
// reads the buffer, which the caller owns; atoms keep no pointers into it.
class Mp4AtomParser {
public:
    using Atoms = std::vector<std::shared_ptr<Mp4Atom>>;

    Mp4AtomParser(const uint8_t* data, size_t size);

    // Parses size bytes at data, whose first byte lies at file position offset.
    Atoms parseAtoms(const uint8_t* data, size_t size, uint64_t offset);
    // Parses the whole buffer from file position 0 and keeps the result.
    const Atoms& parse();

    const Atoms& atoms() const { return m_atoms; }
    std::shared_ptr<Mp4Atom> topLevel(const std::string& type) const;

private:
    Atoms m_atoms;
    const uint8_t* m_data;
    size_t m_size;
};
