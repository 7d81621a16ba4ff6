// Sector images and backup files as the tests build them, independently of
// the program's own code.
#pragma once

#include <string>

namespace mxk::test {

// Every byte non-zero, and a signature that is not 55h AAh.
std::string pattern_sector(int seed);

// The 19 CR LF lines of a good backup file of `sector` for BIOS drive `drive`.
std::string backup_text(const std::string& sector, const std::string& drive = "128");

}  // namespace mxk::test
