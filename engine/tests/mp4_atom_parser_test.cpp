#include "cache/Mp4AtomParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Appends an atom header (declared size, type) and payloadBytes bytes of payload.
void AddAtom(std::vector<uint8_t>& buffer, uint32_t size, const char type[4], size_t payloadBytes)
{
    const uint8_t header[8] = {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size),
        uint8_t(type[0]), uint8_t(type[1]), uint8_t(type[2]), uint8_t(type[3])};
    buffer.insert(buffer.end(), header, header + 8);
    buffer.insert(buffer.end(), payloadBytes, 0);
}

std::vector<std::string> Types(const Mp4AtomParser::Atoms& atoms)
{
    std::vector<std::string> types;
    for (const auto& atom : atoms)
        types.push_back(atom->type);
    return types;
}

Mp4AtomParser::Atoms Parse(const std::vector<uint8_t>& buffer)
{
    Mp4AtomParser parser(buffer.data(), buffer.size());
    return parser.parse();
}

} // namespace

TEST(Mp4AtomParser, SmallBuffersYieldNothing)
{
    for (size_t size : {0, 1, 8}) {
        std::vector<uint8_t> buffer(size, 0x10);
        EXPECT_TRUE(Parse(buffer).empty()) << size;
    }
}

TEST(Mp4AtomParser, MoovChildrenRunToTheEndOfTheBuffer)
{
    std::vector<uint8_t> buffer;
    AddAtom(buffer, 24, "ftyp", 16);
    AddAtom(buffer, 5000, "moov", 0);
    AddAtom(buffer, 108, "mvhd", 100);
    AddAtom(buffer, 5000 - 8 - 108, "udta", 5000 - 8 - 108 - 8);
    AddAtom(buffer, 1000, "mdat", 992);

    const auto atoms = Parse(buffer);
    ASSERT_EQ(Types(atoms), (std::vector<std::string> {"ftyp", "moov", "mdat"}));
    EXPECT_EQ(atoms[0]->offset, 0u);
    EXPECT_EQ(atoms[1]->offset, 24u);
    EXPECT_EQ(atoms[2]->offset, 5024u);
    EXPECT_EQ(Types(atoms[1]->children), (std::vector<std::string> {"mvhd", "udta", "mdat"}));
    EXPECT_EQ(atoms[1]->child("udta")->offset, 24u + 8 + 108);
    EXPECT_TRUE(atoms[0]->children.empty());
}

TEST(Mp4AtomParser, BufferEndingInsideMoovStopsAfterIt)
{
    std::vector<uint8_t> buffer;
    AddAtom(buffer, 24, "ftyp", 16);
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
    AddAtom(buffer, 16, "ab\0d", 8);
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
    AddAtom(buffer, 1, "wide", 0);
    buffer.insert(buffer.end(), 16, 0);
    const auto atoms = Parse(buffer);
    ASSERT_GE(atoms.size(), 2u);
    EXPECT_EQ(atoms[0]->size, 1u);
    EXPECT_EQ(atoms[1]->offset, 1u);
}
