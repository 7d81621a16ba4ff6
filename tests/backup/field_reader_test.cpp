#include "backup/field_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "program/fatal.h"
#include "support/run_binary.h"

namespace mxk {
namespace {

// The fields of `content` up to the end of the file; true in `ended_fatally`
// when one more field was asked for and the file had no characters left.
std::vector<std::string> read_all_fields(const std::string& content, std::size_t count, bool& ended_fatally) {
    test::TempDir dir;
    test::write_file(dir / "f", content);
    const int fd = ::open((dir / "f").c_str(), O_RDONLY);
    FieldReader reader(fd, "f");
    std::vector<std::string> fields;
    ended_fatally = false;
    try {
        while (fields.size() < count) fields.push_back(reader.read_field());
    } catch (const FatalFileError& error) {
        EXPECT_EQ(error.file, "f");
        EXPECT_EQ(error.error, 0);
        ended_fatally = true;
    }
    ::close(fd);
    return fields;
}

TEST(FieldReader, SplitsAndCleansFields) {
    struct Case {
        std::string content;
        std::vector<std::string> fields;
    };
    const Case cases[] = {
        {"MX-kelv\r\n128\r\n", {"MX-kelv", "128"}},
        {"   lead\r\n", {"lead"}},                       // leading spaces skipped
        {" \t x y \r\n", {"x y "}},                        // inner and trailing ones kept
        {"a\tb\nc\r\n", {"abc"}},                          // TAB and LF dropped
        {"a,b\r\n", {"a", "b"}},                           // a comma ends a field
        {"a\rb", {"a", "b"}},                              // CR alone; the end of file ends the last
        {"a\r\n\r\n", {"a", ""}},
        {"a,\n", {"a", ""}},                               // only CR takes the LF after it
        {"unix\nlines\n", {"unixlines"}},
    };
    for (const Case& c : cases) {
        bool fatal = false;
        EXPECT_EQ(read_all_fields(c.content, c.fields.size() + 1, fatal), c.fields) << c.content;
        EXPECT_TRUE(fatal) << "one field more than the file holds must be a fatal error: " << c.content;
    }
}

TEST(FieldReader, KeepsOnlyTheHeadOfALongField) {
    bool fatal = false;
    const auto fields = read_all_fields(std::string(100000, 'x') + "\r\nnext\r\n", 2, fatal);
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0], std::string(kKeptFieldLength, 'x'));
    EXPECT_EQ(fields[1], "next");
    EXPECT_FALSE(fatal);
}

}  // namespace
}  // namespace mxk
