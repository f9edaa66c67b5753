/*
 * Tests Mp4AtomParser by building byte buffers of atom headers with AddAtom and checking the tree
 * that parse returns: order, offsets, declared sizes, children and types. Types, CountAll and
 * Depth flatten that tree into plain values so each test can compare them directly. The cases
 * cover buffers too short to yield anything, children kept inside their parent's declared size, a
 * buffer that ends inside a parent, a zero size, sizes smaller than a header, and crafted inputs
 * that run into kMaxDepth and kMaxAtoms.
 */
#include "cache/Mp4AtomParser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Appends an atom header (declared size, type) and payloadBytes bytes of payload.
void AddAtom(std::vector<uint8_t>& buffer, uint32_t size, const char type[4], size_t payloadBytes)
{
    // The size is written big-endian, most significant byte first, so a size of 24 becomes the
    // bytes 00 00 00 18.
    const uint8_t header[8] = {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size),
        uint8_t(type[0]), uint8_t(type[1]), uint8_t(type[2]), uint8_t(type[3])};
    buffer.insert(buffer.end(), header, header + 8);
    // The payload is zero-filled and is not tied to the declared size, so a test can write a
    // header that claims more or fewer bytes than follow it.
    buffer.insert(buffer.end(), payloadBytes, 0);
}

std::vector<std::string> Types(const Mp4AtomParser::Atoms& atoms)
{
    std::vector<std::string> types;
    for (const auto& atom : atoms)
        types.push_back(atom->type);
    return types;
}

// Atoms in the whole tree.
size_t CountAll(const Mp4AtomParser::Atoms& atoms)
{
    size_t count = atoms.size();
    for (const auto& atom : atoms)
        count += CountAll(atom->children);
    return count;
}

// An empty list gives 0 and a list of childless atoms gives 1, so the depth counts levels
// including the top one.
int Depth(const Mp4AtomParser::Atoms& atoms)
{
    int deepest = 0;
    for (const auto& atom : atoms)
        deepest = std::max(deepest, 1 + Depth(atom->children));
    return deepest;
}

Mp4AtomParser::Atoms Parse(const std::vector<uint8_t>& buffer)
{
    Mp4AtomParser parser(buffer.data(), buffer.size());
    return parser.parse();
}

} // namespace

TEST(Mp4AtomParser, SmallBuffersYieldNothing)
{
    // A buffer exactly eight bytes long, the length of one header, still yields no atoms.
    for (size_t size : {0, 1, 8}) {
        std::vector<uint8_t> buffer(size, 0x10);
        EXPECT_TRUE(Parse(buffer).empty()) << size;
    }
}

TEST(Mp4AtomParser, MoovChildrenStayInsideTheMoov)
{
    std::vector<uint8_t> buffer;
    AddAtom(buffer, 24, "ftyp", 16);
    // The moov's 5000 bytes cover its own 8-byte header, mvhd (108) and udta (5000 - 8 - 108 =
    // 4884), so mdat starts at 24 + 5000 = 5024.
    AddAtom(buffer, 5000, "moov", 0);
    AddAtom(buffer, 108, "mvhd", 100);
    AddAtom(buffer, 5000 - 8 - 108, "udta", 5000 - 8 - 108 - 8);
    AddAtom(buffer, 1000, "mdat", 992);

    const auto atoms = Parse(buffer);
    ASSERT_EQ(Types(atoms), (std::vector<std::string> {"ftyp", "moov", "mdat"}));
    EXPECT_EQ(atoms[0]->offset, 0u);
    EXPECT_EQ(atoms[1]->offset, 24u);
    EXPECT_EQ(atoms[2]->offset, 5024u);
    EXPECT_EQ(Types(atoms[1]->children), (std::vector<std::string> {"mvhd", "udta"}));
    // udta follows the moov header and mvhd: 24 + 8 + 108 = 140.
    EXPECT_EQ(atoms[1]->child("udta")->offset, 24u + 8 + 108);
    EXPECT_TRUE(atoms[0]->children.empty());
    EXPECT_TRUE(atoms[2]->children.empty());
}

TEST(Mp4AtomParser, BufferEndingInsideMoovStopsAfterIt)
{
    std::vector<uint8_t> buffer;
    AddAtom(buffer, 24, "ftyp", 16);
    // The moov claims 3000000 bytes but the buffer ends 50 bytes into udta; the declared sizes are
    // still reported as written.
    AddAtom(buffer, 3000000, "moov", 0);
    AddAtom(buffer, 108, "mvhd", 100);
    AddAtom(buffer, 2000000, "udta", 50);

    const auto atoms = Parse(buffer);
    ASSERT_EQ(Types(atoms), (std::vector<std::string> {"ftyp", "moov"}));
    EXPECT_EQ(atoms[1]->size, 3000000u);
    EXPECT_EQ(Types(atoms[1]->children), (std::vector<std::string> {"mvhd", "udta"}));
    EXPECT_EQ(atoms[1]->children[1]->size, 2000000u);
}

TEST(Mp4AtomParser, SizeZeroEndsTheParseAndTypesStopAtNul)
{
    std::vector<uint8_t> buffer;
    // The embedded NUL ends the type, which leaves "ab".
    AddAtom(buffer, 16, "ab\0d", 8);
    // The size-0 atom is reported, and the skip atom after it is not.
    AddAtom(buffer, 0, "free", 8);
    AddAtom(buffer, 16, "skip", 8);

    const auto atoms = Parse(buffer);
    ASSERT_EQ(Types(atoms), (std::vector<std::string> {"ab", "free"}));
    EXPECT_EQ(atoms[1]->size, 0u);
}

TEST(Mp4AtomParser, SizesBelowTheHeaderAdvanceByThatMuch)
{
    // A size field of 1 (the 64-bit form) is not understood: the parse moves on one byte.
    std::vector<uint8_t> buffer;
    // A declared size of 1 followed by 16 zero bytes: the first atom sits at offset 0 and the next
    // one at offset 1.
    AddAtom(buffer, 1, "wide", 0);
    buffer.insert(buffer.end(), 16, 0);
    const auto atoms = Parse(buffer);
    ASSERT_GE(atoms.size(), 2u);
    EXPECT_EQ(atoms[0]->size, 1u);
    EXPECT_EQ(atoms[1]->offset, 1u);
}

TEST(Mp4AtomParser, HostileHeadersCostOneLookPerByte)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> buffer;
        size_t atoms;
        int depth;
    };
    // Empty "moov" headers one after the other: each is one atom, never a parent of the rest.
    auto flat = [](size_t count) {
        std::vector<uint8_t> buffer;
        for (size_t i = 0; i < count; ++i)
            AddAtom(buffer, 8, "moov", 0);
        AddAtom(buffer, 16, "free", 8);
        return buffer;
    };
    // Each "moov" holds the next one: nesting beyond the limit is not followed.
    std::vector<uint8_t> nested;
    for (uint32_t i = 0; i < 40; ++i)
        AddAtom(nested, 8 * (40 - i) + 8, "moov", 0);
    AddAtom(nested, 8, "free", 0);
    // Four-byte atoms all the way: the count stops at the limit.
    std::vector<uint8_t> tiny;
    for (int i = 0; i < 16384; ++i)
        tiny.insert(tiny.end(), {0, 0, 0, 4});

    // A flat case counts each moov plus the trailing free atom, so 16 moov give 17 atoms at depth
    // 1.
    const Case cases[] = {
        {"16 empty moov", flat(16), 17, 1},
        {"41 empty moov (330 bytes)", flat(41), 42, 1},
        {"40 nested moov", nested, Mp4AtomParser::kMaxDepth + 1, Mp4AtomParser::kMaxDepth + 1},
        {"16384 four-byte atoms", tiny, Mp4AtomParser::kMaxAtoms, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto atoms = Parse(c.buffer);
        // CountAll walks the whole tree, so the nested case is checked against the limit across
        // every level.
        ASSERT_EQ(CountAll(atoms), c.atoms);
        EXPECT_EQ(Depth(atoms), c.depth);
    }
}
