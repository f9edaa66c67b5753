#pragma once

#include "cache/Mp4Atom.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Lists the atoms of the first bytes of an MP4 file, descending only into "moov" (children
// within the moov's own bytes, at most kMaxDepth levels deep, at most kMaxAtoms atoms in all).
// It only reads the buffer, which the caller owns; atoms keep no pointers into it.
class Mp4AtomParser {
public:
    using Atoms = std::vector<std::shared_ptr<Mp4Atom>>;
    static constexpr int kMaxDepth = 4;
    static constexpr size_t kMaxAtoms = 4096;

    Mp4AtomParser(const uint8_t* data, size_t size);

    // Parses size bytes at data, whose first byte lies at file position offset.
    Atoms parseAtoms(const uint8_t* data, size_t size, uint64_t offset);
    // Parses the whole buffer from file position 0 and keeps the result.
    const Atoms& parse();

    const Atoms& atoms() const { return m_atoms; }
    std::shared_ptr<Mp4Atom> topLevel(const std::string& type) const;

private:
    Atoms parseLevel(const uint8_t* data, size_t size, uint64_t offset, int depth);

    Atoms m_atoms;
    size_t m_count = 0; // atoms made by the running parse
    const uint8_t* m_data;
    size_t m_size;
};
