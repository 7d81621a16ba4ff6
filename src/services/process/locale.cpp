#include "services/process/locale.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace mxk {
namespace {

// "de_DE.UTF-8", "C.utf8@euro": the codeset part of a locale name, in
// lower case; nothing when the name has none.
std::optional<std::string> codeset_of(std::string_view name) {
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string codeset(name.substr(dot + 1, name.find('@', dot) - dot - 1));
    std::transform(codeset.begin(), codeset.end(), codeset.begin(), [](unsigned char c) { return std::tolower(c); });
    return codeset;
}

// The first of LC_ALL, LC_CTYPE and LANG that is set and not empty.
std::string_view locale_in_force() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return {};
}

}  // namespace

bool locale_is_utf8() {
    // A name that says its codeset decides without loading the locale,
    // which costs a run more memory than all the rest: installed, such a
    // locale has that codeset; not installed, it still names the terminal's.
    if (const auto codeset = codeset_of(locale_in_force())) return *codeset == "utf-8" || *codeset == "utf8";
    // newlocale() would leave the program's locale alone, but a static
    // build answers it with the C codeset; so set, ask, and set back.
    const char* current = ::setlocale(LC_CTYPE, nullptr);
    const std::string previous = current != nullptr ? current : "C";
    const bool utf8 = ::setlocale(LC_CTYPE, "") != nullptr && std::strcmp(::nl_langinfo(CODESET), "UTF-8") == 0;
    ::setlocale(LC_CTYPE, previous.c_str());
    return utf8;
}

}  // namespace mxk
