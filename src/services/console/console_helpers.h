#pragma once

#include "services/console/console.h"

namespace mxk {

// Returns after one key press (or at the end of input); the key is thrown
// away, and whatever was typed after it stays to be read.
void wait_key(Console& console);
// Blanks columns 1-78 of the ten rows above `row`; the cursor ends at (row - 10, 1).
void erase_ten_lines(Console& console, int row);
// 25 on a screen of at most 25 rows, else 50; the cursor ends at column 1 of its row.
int probe_screen_rows(Console& console);

}  // namespace mxk
