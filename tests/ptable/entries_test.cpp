/*
 * Checks the conversions between the three forms of a partition table that Program holds: the raw
 * sector, the 16-byte entry images and the numeric fields. decode_entries fills images and fields
 * from the sector, encode_entries rebuilds the images from the fields, and store_entries copies
 * the images into the sector. An edited field therefore reaches the sector only through encode and
 * then store. Fixed entries pin down the layout, and random ones check the round trips.
 */
#include "ptable/entries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "services/disk/disk.h"
#include "support/transcript_console.h"

namespace mxk {
namespace {

using Fields = std::array<std::uint32_t, kFieldCount>;

// Byte lists shorter than 16 are filled up with zeros. The sector is in bits 5-0 of its byte, and
// bits 7-6 are cylinder bits 9-8: 0x81 0x02 is sector 1 and cylinder 512 + 2 = 514.
struct EntryCase {
    const char* what;
    EntryImage bytes;
    Fields fields;  // Active, StartHead, StartSector, StartCyl, Type, EndHead, EndSector, EndCyl, LBA start, LBA length
};

// Each row holds in both directions: decoding the bytes gives the fields and
// encoding the fields gives the bytes.
const EntryCase kCases[] = {
    {"empty entry", {}, {}},
    {"typical first partition",
     {0x80, 0x01, 0x01, 0x00, 0x07, 0xFE, 0xFF, 0xFF, 0x3F, 0x00, 0x00, 0x00, 0xC1, 0x5F, 0x7D, 0x02},
     {128, 1, 1, 0, 7, 254, 63, 1023, 63, 41770945}},
    {"cylinder bits 9-8 without sector", {0, 0, 0xC0, 0x00}, {0, 0, 0, 768}},
    {"sector 63, cylinder low byte only", {0, 0, 0x3F, 0xFF}, {0, 0, 63, 255}},
    {"start 1023/63", {0, 0, 0xFF, 0xFF}, {0, 0, 63, 1023}},
    {"start cylinder 256, sector 1", {0, 0, 0x41, 0x00}, {0, 0, 1, 256}},
    {"start cylinder 768, sector 1", {0, 0, 0xC1, 0x00}, {0, 0, 1, 768}},
    {"end CHS uses its own byte pair", {0, 0, 0, 0, 0, 0, 0x81, 0x02}, {0, 0, 0, 0, 0, 0, 1, 514}},
    {"LBA values with the top bit set stay unsigned",
     {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80},
     {0, 0, 0, 0, 0, 0, 0, 0, 4294967295u, 2147483648u}},
    {"LBA bytes are little-endian",
     {0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x02, 0x03, 0x04, 0x0A, 0x0B, 0x0C, 0x0D},
     {0, 0, 0, 0, 0, 0, 0, 0, 0x04030201u, 0x0D0C0B0Au}},
    {"any byte value for active and type", {0x5A, 0xFF, 0, 0, 0xEE}, {0x5A, 255, 0, 0, 0xEE}},
};

// Members are built in the order of declaration, so console and disk have to stand before program,
// which is built from them.
class EntriesTest : public ::testing::Test {
protected:
    test::TranscriptConsole console;
    Disk disk;
    Program program{console, disk};
};

TEST_F(EntriesTest, DecodeAndEncodeFollowTheEntryLayout) {
    for (const EntryCase& c : kCases) {
        for (std::size_t k = 0; k < kEntryCount; ++k) {
            SCOPED_TRACE(std::string(c.what) + ", entry " + std::to_string(k + 1));
            // The filler makes a read at a wrong offset visible. Entry k starts at 446 + 16 * k,
            // so the last one, k = 3, starts at 494.
            program.sector.fill(0xEE);
            std::ranges::copy(c.bytes, program.sector.begin() + kTableOffset + kEntrySize * k);
            decode_entries(program);
            EXPECT_EQ(program.fields[k], c.fields);
            EXPECT_EQ(program.entry_images[k], c.bytes);

            program.fields[k] = c.fields;
            // Decoding has just left the right bytes here, so they are overwritten first;
            // otherwise an encode that skipped a byte would still pass.
            program.entry_images[k].fill(0x99);
            encode_entries(program);
            EXPECT_EQ(program.entry_images[k], c.bytes);
        }
    }
}

// The fixed seed gives the same sectors on each run, so a failing round number can be reproduced.
// Random bytes reach all bit patterns of the packed sector and cylinder pairs.
TEST_F(EntriesTest, DecodeThenEncodeGivesBackEveryEntry) {
    std::mt19937 random(4711);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 5000; ++round) {
        std::ranges::generate(program.sector, [&] { return static_cast<std::uint8_t>(byte(random)); });
        const Sector before = program.sector;
        decode_entries(program);
        EXPECT_EQ(program.sector, before);
        const auto decoded = program.entry_images;
        // Cleared, so that the encoding can draw on the fields alone.
        program.entry_images = {};
        encode_entries(program);
        ASSERT_EQ(program.entry_images, decoded) << "round " << round;
        store_entries(program);
        ASSERT_EQ(program.sector, before) << "round " << round;
    }
}

TEST_F(EntriesTest, EncodeThenDecodeGivesBackFieldsInRange) {
    std::mt19937 random(815);
    // The limits are inclusive and follow the width of each field: 6 bits for a sector, 10 for a
    // cylinder, 8 for the other small ones and 32 for the LBA values. Anything larger would lose
    // bits and not come back.
    const std::uint32_t limits[kFieldCount] = {255, 255, 63, 1023, 255, 255, 63, 1023, 0xFFFFFFFFu, 0xFFFFFFFFu};
    for (int round = 0; round < 2000; ++round) {
        for (auto& entry : program.fields) {
            for (std::size_t f = 0; f < kFieldCount; ++f) {
                entry[f] = std::uniform_int_distribution<std::uint32_t>(0, limits[f])(random);
            }
        }
        const FieldTable fields = program.fields;
        encode_entries(program);
        store_entries(program);
        decode_entries(program);
        ASSERT_EQ(program.fields, fields) << "round " << round;
    }
}

TEST_F(EntriesTest, FieldsOutOfRangeKeepOnlyTheBitsThatFit) {
    // Sector 0x7F keeps 0x3F and cylinder 0x7FF keeps 0x3FF, which together give FF FF. Sector
    // 0x40 and cylinder 0x400 have only bits that do not fit, so they give 00 00 and do not spill
    // into each other.
    program.fields[0] = {0x1FF, 0x100, 0x7F, 0x7FF, 0x183, 0x2FE, 0x40, 0x400, 0, 0};
    encode_entries(program);
    const EntryImage expected{0xFF, 0x00, 0xFF, 0xFF, 0x83, 0xFE, 0x00, 0x00};
    EXPECT_EQ(program.entry_images[0], expected);
}

TEST_F(EntriesTest, StoreReplacesOnlyThePartitionTable) {
    program.sector.fill(0xA5);
    // These differ from the usual 55 AA, so a store that wrote a signature of its own would be
    // noticed.
    program.sector[510] = 0x12;
    program.sector[511] = 0x34;
    decode_entries(program);
    program.fields = {};  // as the editor's blank command leaves them
    encode_entries(program);
    store_entries(program);
    for (std::size_t i = 0; i < kSectorSize; ++i) {
        const std::uint8_t expected = i < kTableOffset ? 0xA5 : i < 510 ? 0x00 : i == 510 ? 0x12 : 0x34;
        ASSERT_EQ(program.sector[i], expected) << "offset " << i;
    }
}

TEST_F(EntriesTest, DecodingAgainRestoresEditedFields) {
    std::ranges::copy(kCases[1].bytes, program.sector.begin() + kTableOffset + kEntrySize * 2);
    decode_entries(program);
    const FieldTable as_read = program.fields;
    program.fields[2][3] = 5;
    program.fields[0][8] = 99;
    // Encoding changes the images but not the sector, since nothing is stored. The second decode
    // must therefore read the sector and overwrite both the edited fields and the images.
    encode_entries(program);
    decode_entries(program);
    EXPECT_EQ(program.fields, as_read);
    EXPECT_EQ(program.entry_images[2], kCases[1].bytes);
}

}  // namespace
}  // namespace mxk
