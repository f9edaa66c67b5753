/*
 * Walks a byte buffer as a chain of size-prefixed boxes, each header being a big-endian 32-bit
 * size followed by four type bytes. parse runs parseAtoms over the whole buffer and keeps the
 * result for atoms and topLevel. parseAtoms resets the shared m_count, so the kMaxAtoms cap counts
 * every atom of one run across all levels. parseLevel steps from box to box by each box's size and
 * recurses only into moov, passing the file offset along so each atom records its absolute
 * position.
 */
#include "cache/Mp4AtomParser.h"

#include "util/Logger.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint64_t kHeaderSize = 8;

} // namespace

Mp4AtomParser::Mp4AtomParser(const uint8_t* data, size_t size)
    : m_data(data)
    , m_size(size)
{
}

const Mp4AtomParser::Atoms& Mp4AtomParser::parse()
{
    m_atoms = parseAtoms(m_data, m_size, 0);
    return m_atoms;
}

Mp4AtomParser::Atoms Mp4AtomParser::parseAtoms(const uint8_t* data, size_t size, uint64_t offset)
{
    // Reset here, not in parseLevel, so the recursive calls add to one running total.
    m_count = 0;
    Atoms atoms = parseLevel(data, size, offset, 0);
    if (offset == 0 && atoms.size() >= 2)
        Logger::Log(LogInfo, "Atom: Parsed %zu top-level atoms in %zu bytes.", atoms.size(), m_size);
    return atoms;
}

Mp4AtomParser::Atoms Mp4AtomParser::parseLevel(const uint8_t* data, size_t size, uint64_t offset, int depth)
{
    // Every byte is looked at once per level: children stay inside their parent's bytes, and
    // nesting deeper or atoms more numerous than in any real file header are not followed.
    Atoms atoms;
    uint64_t remaining = size;
    while (remaining > kHeaderSize && m_count < kMaxAtoms) {
        ++m_count;
        auto atom = std::make_shared<Mp4Atom>();
        // Big-endian size: bytes 00 00 00 18 give 24.
        atom->size = (uint64_t(data[0]) << 24) | (uint64_t(data[1]) << 16) | (uint64_t(data[2]) << 8) | data[3];
        const char* type = reinterpret_cast<const char*>(data + 4);
        atom->type.assign(type, strnlen(type, 4));
        atom->offset = offset;
        if (atom->type == "moov" && depth < kMaxDepth && atom->size > kHeaderSize) {
            // The child walk is held to the parent's bytes and the bytes left in the buffer: a
            // moov of size 100 with only 40 bytes left gets 32 bytes inside its header.
            const uint64_t inside = std::min(atom->size, remaining) - kHeaderSize;
            atom->children = parseLevel(data + kHeaderSize, inside, offset + kHeaderSize, depth + 1);
        }
        atoms.push_back(atom);

        // A size of 0, or one that reaches the buffer's end or past it, ends this level after the
        // atom is kept.
        if (atom->size >= remaining || atom->size == 0)
            break;
        data += atom->size;
        offset += atom->size;
        remaining -= atom->size;
    }
    return atoms;
}

std::shared_ptr<Mp4Atom> Mp4AtomParser::topLevel(const std::string& type) const
{
    for (const auto& atom : m_atoms) {
        if (atom->type == type)
            return atom;
    }
    return nullptr;
}
