// The character set of the locale the user runs the program in.
#pragma once

namespace mxk {

// Whether the locale's character set is UTF-8, or the locale variable in
// force (LC_ALL, LC_CTYPE, LANG) names UTF-8 although that locale is not
// installed. Loading the locale costs more than the rest of a short run, so
// callers ask only when a text needs it.
bool locale_is_utf8();

}  // namespace mxk
