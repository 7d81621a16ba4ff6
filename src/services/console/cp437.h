// Code page 437 text for a terminal or stream that may expect UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace mxk {

// How bytes 7Fh-FFh go out: as they are, as their Unicode characters in
// UTF-8, or as an ASCII stand-in. from_locale: not looked up yet.
enum class TextCoding { cp437, utf8, ascii, from_locale };

// Where the text goes. A terminal takes 7Fh (DEL), 80h-9Fh (C1) and the
// bytes below 20h as controls, so they never reach one as they are.
enum class TextOutput { stream, terminal };

// UTF-8 when the locale's character set is UTF-8, or when the locale
// variable in force (LC_ALL, LC_CTYPE, LANG) names UTF-8 although that locale
// is not installed; otherwise raw bytes on a stream, stand-ins on a terminal.
TextCoding coding_of_locale(TextOutput output);

// The coding for `text`: from_locale is looked up at the first text that
// needs it, since loading the locale costs more than the rest of a short run.
TextCoding resolve_coding(TextCoding coding, std::string_view text, TextOutput output);

// Appends `text` to `out`, one character for each byte. For a terminal,
// bytes below 20h become "."; the ascii coding writes B3h (the light
// vertical line) as "|" and the other bytes 7Fh-FFh as ".".
void append_text(std::string& out, std::string_view text, TextCoding coding, TextOutput output);

}  // namespace mxk
