/*
 * Checks how code page 437 text is turned into output bytes, and how the locale variables choose
 * the coding. The conversion tests pass text through one helper and compare the result with the
 * system's iconv or with expected strings written out here. The locale tests change the process
 * environment through a guard object that puts it back when its scope ends. A coding and an output
 * kind go into nearly every call, because the same byte may come out differently on a stream and
 * on a terminal.
 */
#include "services/console/cp437.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace mxk {
namespace {

// append_text adds to a string the caller owns, so each call starts from an empty one and the
// result holds this text alone.
std::string coded(std::string_view text, TextCoding coding, TextOutput output = TextOutput::stream) {
    std::string out;
    append_text(out, text, coding, output);
    return out;
}

std::string every_byte() {
    std::string all;
    // The counter is an int, as an 8-bit one would wrap at FFh and never end the loop. Each byte's
    // index equals its value, which the substr offsets below rely on.
    for (int byte = 0; byte <= 0xFF; ++byte) all += static_cast<char>(byte);
    return all;
}

// The system's own converter, for comparison.
std::string iconv_cp437(const std::string& text) {
    iconv_t converter = iconv_open("UTF-8", "IBM437");
    EXPECT_NE(converter, reinterpret_cast<iconv_t>(-1));
    std::string in = text;
    // A code page 437 character takes at most three bytes in UTF-8, so four per input byte is
    // always room enough.
    std::string out(text.size() * 4, '\0');
    char* in_at = in.data();
    char* out_at = out.data();
    std::size_t in_left = in.size(), out_left = out.size();
    EXPECT_NE(iconv(converter, &in_at, &in_left, &out_at, &out_left), static_cast<std::size_t>(-1));
    iconv_close(converter);
    // iconv lowers out_left by what it writes; the remainder is unused tail, cut off here.
    out.resize(out.size() - out_left);
    return out;
}

TEST(Cp437, UpperHalfMatchesTheSystemConverter) {
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        const std::string one(1, static_cast<char>(byte));
        EXPECT_EQ(coded(one, TextCoding::utf8), iconv_cp437(one)) << std::hex << byte;
        EXPECT_EQ(coded(one, TextCoding::utf8, TextOutput::terminal), iconv_cp437(one)) << std::hex << byte;
    }
}

TEST(Cp437, HouseAndLowBytes) {
    EXPECT_EQ(coded("\x7F", TextCoding::utf8), "\u2302");
    EXPECT_EQ(coded("\xB3", TextCoding::utf8), "\u2502");
    // Below 7Fh nothing changes on a stream, control bytes included.
    std::string low;
    for (int byte = 0; byte < 0x7F; ++byte) low += static_cast<char>(byte);
    // The text begins with a NUL byte, so it must travel with its length and not as a C string.
    EXPECT_EQ(coded(low, TextCoding::utf8), low);
}

TEST(Cp437, RawCodingKeepsEveryByteOnAStream) {
    EXPECT_EQ(coded(every_byte(), TextCoding::cp437), every_byte());
}

// A terminal obeys bytes below 20h, 7Fh (DEL) and 80h-9Fh (C1; 9Bh is CSI):
// none of them may reach it as it is, whatever the locale.
TEST(Cp437, ATerminalGetsNoControlByte) {
    for (const TextCoding coding : {TextCoding::utf8, TextCoding::ascii}) {
        const std::string shown = coded(every_byte(), coding, TextOutput::terminal);
        EXPECT_EQ(shown.substr(0, 0x20), std::string(0x20, '.'));
        // 5Fh characters from 20h on are 20h to 7Eh, the printable ASCII range.
        EXPECT_EQ(shown.substr(0x20, 0x5F), every_byte().substr(0x20, 0x5F));
        if (coding == TextCoding::ascii) {
            EXPECT_EQ(shown.size(), 256u);
            for (std::size_t i = 0x7F; i < shown.size(); ++i) {
                // One character per byte in this coding, so i is also the byte value: index B3h
                // gives '|', its neighbour B4h gives '.'.
                EXPECT_EQ(shown[i], i == 0xB3 ? '|' : '.') << std::hex << i;
            }
        } else {
            // The first 7Fh bytes give one character each, so the offset still holds here; after
            // it the output grows to several bytes per character.
            EXPECT_EQ(shown.substr(0x7F), iconv_cp437(every_byte().substr(0x80)).insert(0, "\u2302"));
        }
    }
    // A file name holding ESC shows it, never obeys it.
    EXPECT_EQ(coded("NAME\x1b[2J.128", TextCoding::ascii, TextOutput::terminal), "NAME.[2J.128");
}

// Sets the locale variables for one test and puts them back.
class LocaleVariables {
public:
    // A null pointer removes the variable, while "" leaves it set but empty; the cases below need
    // both.
    LocaleVariables(const char* lc_all, const char* lc_ctype, const char* lang) {
        set("LC_ALL", lc_all);
        set("LC_CTYPE", lc_ctype);
        set("LANG", lang);
    }
    ~LocaleVariables() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        // The old value is copied, because setenv may invalidate the pointer getenv gave. nullopt
        // records that the variable was not set, so the destructor removes it again.
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(Cp437, LocaleDecidesTheCodingAlsoWhenItIsNotInstalled) {
    struct Case {
        const char* lc_all;
        const char* lc_ctype;
        const char* lang;
        bool utf8;
    };
    const Case cases[] = {
        {nullptr, nullptr, "C.UTF-8", true},
        {"C.utf8", nullptr, nullptr, true},
        // Named, not installed: still UTF-8, as the terminal surely is.
        {nullptr, nullptr, "xx_NOWHERE.UTF-8", true},
        {nullptr, "xx_NOWHERE.utf8@euro", nullptr, true},
        {"", "", "xx_NOWHERE.UTF-8", true},  // empty variables do not count
        {nullptr, nullptr, nullptr, false},
        {nullptr, nullptr, "C", false},
        {nullptr, nullptr, "POSIX", false},
        {nullptr, nullptr, "xx_NOWHERE.ISO-8859-1", false},
        {nullptr, nullptr, "xx_NOWHERE", false},
        {"C", nullptr, "C.UTF-8", false},  // LC_ALL is the one in force
        {nullptr, "C", "C.UTF-8", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lc_all ? c.lc_all : "-") + " " + (c.lc_ctype ? c.lc_ctype : "-") + " " +
                     (c.lang ? c.lang : "-"));
        // Built inside the loop, so one case's variables are put back before the next case sets
        // its own.
        LocaleVariables variables(c.lc_all, c.lc_ctype, c.lang);
        EXPECT_EQ(coding_of_locale(TextOutput::terminal), c.utf8 ? TextCoding::utf8 : TextCoding::ascii);
        EXPECT_EQ(coding_of_locale(TextOutput::stream), c.utf8 ? TextCoding::utf8 : TextCoding::cp437);
    }
}

TEST(Cp437, TheLocaleIsLookedUpOnlyForTextThatNeedsIt) {
    LocaleVariables variables(nullptr, nullptr, "C.UTF-8");
    // An unchanged from_locale means the question is still open: ESC is below 80h and does not
    // settle it.
    EXPECT_EQ(resolve_coding(TextCoding::from_locale, "plain ASCII\x1b", TextOutput::terminal), TextCoding::from_locale);
    EXPECT_EQ(resolve_coding(TextCoding::from_locale, "\xB3", TextOutput::terminal), TextCoding::utf8);
    // A coding already chosen stays, even though LANG names UTF-8 here.
    EXPECT_EQ(resolve_coding(TextCoding::ascii, "\xB3", TextOutput::terminal), TextCoding::ascii);
    // Control bytes need no locale to be shown on a terminal.
    EXPECT_EQ(coded("a\x07" "b", TextCoding::from_locale, TextOutput::terminal), "a.b");
}

}  // namespace
}  // namespace mxk
