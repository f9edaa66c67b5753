#include "cache/Mp4AtomParser.h"

#include "util/Logger.h"

#include <cstring>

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
    Atoms atoms;
    const bool fromStart = offset == 0;
    uint64_t remaining = size;
    while (remaining > 8) {
        auto atom = std::make_shared<Mp4Atom>();
        atom->size = (uint64_t(data[0]) << 24) | (uint64_t(data[1]) << 16) | (uint64_t(data[2]) << 8) | data[3];
        const char* type = reinterpret_cast<const char*>(data + 4);
        atom->type.assign(type, strnlen(type, 4));
        atom->offset = offset;
        // The children's region runs to the end of the buffer, not of the atom.
        if (atom->type == "moov")
            atom->children = parseAtoms(data + 8, remaining - 8, offset + 8);
        atoms.push_back(atom);

        if (atom->size >= remaining || atom->size == 0)
            break;
        data += atom->size;
        offset += atom->size;
        remaining -= atom->size;
    }
    if (fromStart && atoms.size() >= 2)
        Logger::Log(LogInfo, "Atom: Parsed %zu top-level atoms in %zu bytes.", atoms.size(), m_size);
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
