// Code page 437 text for a terminal or stream that may expect UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace mxk {

// from_locale: not looked up yet.
enum class TextCoding { cp437, utf8, from_locale };

// UTF-8 when the locale's character set (LC_ALL, LC_CTYPE, LANG) is UTF-8.
TextCoding coding_of_locale();

// The coding for `text`: from_locale is looked up at the first text that
// needs it, since loading the locale costs more than the rest of a short run.
TextCoding resolve_coding(TextCoding coding, std::string_view text);

// Appends `text` to `out`: bytes 7Fh-FFh become their Unicode characters in
// UTF-8 when `coding` is utf8; every other byte is copied as it is.
void append_text(std::string& out, std::string_view text, TextCoding coding);

}  // namespace mxk
