#include "services/process/locale.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace mxk {
namespace {

// "de_DE.UTF-8", "C.utf8@euro": the codeset part of a locale name.
bool names_utf8(std::string_view name) {
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) return false;
    std::string codeset(name.substr(dot + 1, name.find('@', dot) - dot - 1));
    std::transform(codeset.begin(), codeset.end(), codeset.begin(), [](unsigned char c) { return std::tolower(c); });
    return codeset == "utf-8" || codeset == "utf8";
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
    // newlocale() would leave the program's locale alone, but a static
    // build answers it with the C codeset; so set, ask, and set back.
    const char* current = ::setlocale(LC_CTYPE, nullptr);
    const std::string previous = current != nullptr ? current : "C";
    const bool installed = ::setlocale(LC_CTYPE, "") != nullptr;
    const bool utf8 = installed ? std::strcmp(::nl_langinfo(CODESET), "UTF-8") == 0 : names_utf8(locale_in_force());
    ::setlocale(LC_CTYPE, previous.c_str());
    return utf8;
}

}  // namespace mxk
