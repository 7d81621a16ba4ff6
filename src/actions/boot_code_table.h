// The boot loader's 446 bytes as the program carries them: text, one
// hexadecimal value per byte, comma-separated, 16 values to a line.
#pragma once

namespace mxk {

extern const char kBootCodeTable[];

}  // namespace mxk
