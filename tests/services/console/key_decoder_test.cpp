#include "services/console/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/console/key_sequences.h"

namespace mxk {
namespace {

std::string name(const Key& key) {
    if (key.kind == Key::Kind::special) return "*";
    if (key.character == '\x1b') return "esc";
    return std::string(1, key.character);
}

// The keys that `bytes` give, and then the key settled by the end or a pause.
std::vector<std::string> decode(const std::string& bytes) {
    KeyDecoder decoder;
    std::vector<std::string> keys;
    for (const char c : bytes) {
        if (auto key = decoder.feed(static_cast<unsigned char>(c))) keys.push_back(name(*key));
    }
    if (auto key = decoder.settle()) keys.push_back(name(*key) + " (settled)");
    return keys;
}

TEST(KeyDecoder, SequencesAreWholeKeysByTheTerminalsGrammar) {
    for (const test::KeySequence& row : test::key_sequences()) {
        EXPECT_EQ(decode(row.bytes), row.keys) << row.name << ": " << testing::PrintToString(row.bytes);
    }
}

// Every byte value a sequence may hold between its introducer and its end.
TEST(KeyDecoder, EveryParameterAndIntermediateByteKeepsTheSequenceOpen) {
    for (const char* introducer : {"\x1b[", "\x1bO"}) {
        for (int byte = 0x20; byte <= 0x3F; ++byte) {
            const std::string bytes = std::string(introducer) + static_cast<char>(byte) + "S";
            EXPECT_EQ(decode(bytes), std::vector<std::string>{"*"}) << testing::PrintToString(bytes);
        }
        for (int byte = 0x40; byte <= 0x7E; ++byte) {
            const std::string bytes = std::string(introducer) + (byte == '[' ? "1" : "") + static_cast<char>(byte) + "q";
            EXPECT_EQ(decode(bytes), (std::vector<std::string>{"*", "q"})) << testing::PrintToString(bytes);
        }
    }
}

TEST(KeyDecoder, PendingTellsALoneEscapeFromASequenceBegun) {
    KeyDecoder decoder;
    decoder.feed(0x1B);
    EXPECT_TRUE(decoder.pending());
    EXPECT_TRUE(decoder.lone_escape());
    decoder.feed('[');
    EXPECT_TRUE(decoder.pending());
    EXPECT_FALSE(decoder.lone_escape()) << "a sequence begun waits for its end, not for a pause";
    decoder.feed('1');
    EXPECT_FALSE(decoder.lone_escape());
    EXPECT_EQ(decoder.feed('S')->kind, Key::Kind::special);
    EXPECT_FALSE(decoder.pending());
    decoder.feed(0x1B);
    decoder.settle();
    EXPECT_FALSE(decoder.pending());
    EXPECT_EQ(name(*decoder.feed('B')), "B");
}

}  // namespace
}  // namespace mxk
