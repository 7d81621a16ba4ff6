#include "services/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mxk {
namespace {

// Keys as text: a character as itself, ESC as "esc", a special key as "*".
std::string name(const Key& key) {
    if (key.kind == Key::Kind::special) return "*";
    if (key.character == '\x1b') return "esc";
    return std::string(1, key.character);
}

// The keys that `bytes` give, and then the key settled by a pause.
std::vector<std::string> decode(const std::string& bytes) {
    KeyDecoder decoder;
    std::vector<std::string> keys;
    for (const char c : bytes) {
        if (auto key = decoder.feed(static_cast<unsigned char>(c))) keys.push_back(name(*key));
    }
    if (auto key = decoder.settle()) keys.push_back(name(*key) + " (settled)");
    return keys;
}

TEST(KeyDecoder, MultiByteKeysAreOneSpecialKey) {
    struct Case {
        std::string bytes;
        std::vector<std::string> keys;
    };
    const std::vector<Case> cases = {
        {"\x1b[B", {"*"}},                    // Down: never a "B"
        {"\x1bOS", {"*"}},                    // F4 (SS3): never an "S"
        {"\x1b[A\x1b[D", {"*", "*"}},         // Up, Left
        {"\x1b[3~", {"*"}},                   // Delete
        {"\x1b[15;5~q", {"*", "q"}},          // Ctrl+F5, then q
        {"\x1b[1;2S", {"*"}},                 // Shift+F4
        {"\x1b[[A2", {"*", "2"}},             // Linux console F1, then 2
        {"\x1b" "b", {"*"}},                  // Alt+b
        {"1\x1b[Bs", {"1", "*", "s"}},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.bytes), c.keys) << testing::PrintToString(c.bytes);
}

TEST(KeyDecoder, LoneEscapeIsOneKeyOncePauseSettlesIt) {
    EXPECT_EQ(decode("\x1b"), std::vector<std::string>{"esc (settled)"});
    EXPECT_EQ(decode("\x1b\x1b[B"), (std::vector<std::string>{"esc", "*"}));
    // A sequence cut off by the pause is still one key, not its letters.
    EXPECT_EQ(decode("\x1b["), std::vector<std::string>{"* (settled)"});
    EXPECT_EQ(decode("\x1bO"), std::vector<std::string>{"* (settled)"});
    KeyDecoder decoder;
    decoder.feed(0x1B);
    EXPECT_TRUE(decoder.pending());
    decoder.settle();
    EXPECT_FALSE(decoder.pending());
    EXPECT_EQ(name(*decoder.feed('B')), "B");
}

TEST(KeyDecoder, EnterIsOneKeyAlsoAsCrLf) {
    EXPECT_EQ(decode("1\r\n2\n\n\r\r"), (std::vector<std::string>{"1", "\r", "2", "\r", "\r", "\r", "\r"}));
}

}  // namespace
}  // namespace mxk
