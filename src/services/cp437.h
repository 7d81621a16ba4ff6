// Code page 437 text for a terminal or stream that may expect UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace mxk {

enum class TextCoding { cp437, utf8 };

// UTF-8 when the locale's character set (LC_ALL, LC_CTYPE, LANG) is UTF-8.
TextCoding coding_of_locale();

// Appends `text` to `out`: bytes 7Fh-FFh become their Unicode characters in
// UTF-8 when `coding` is utf8; every other byte is copied as it is.
void append_text(std::string& out, std::string_view text, TextCoding coding);

}  // namespace mxk
