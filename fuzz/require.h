// A broken rule ends the fuzz run with the rule and its line on stderr, so
// that a finding says which check it broke.
#pragma once

#include <cstdio>
#include <cstdlib>

#define REQUIRE(condition)                                                                   \
    do {                                                                                     \
        if (!(condition)) {                                                                  \
            std::fprintf(stderr, "%s:%d: broken: %s\n", __FILE__, __LINE__, #condition);     \
            std::abort();                                                                    \
        }                                                                                    \
    } while (0)
