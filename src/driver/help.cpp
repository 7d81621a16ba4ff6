/*
 * Prints the usage text as two fixed pages with a wait for a key between them. Both pages are
 * tables of whole lines that go through one printing function, so a change of wording touches only
 * the tables. Nothing here reads the switches or sets the exit status; the driver returns success
 * after it.
 */
#include "driver/help.h"

#include <span>
#include <string_view>

#include "services/console/console.h"
#include "services/console/console_helpers.h"

namespace mxk {
namespace {

// Lines 1-22: the first page fits a 25-row screen under the banner.
constexpr std::string_view kFirstPage[] = {
    "*** A utility for (remote) partition table manipulation ***",
    " ",
    "usage: Mx-kelv.exe /X:y /D:n /C:n /F:filename",
    "  /X:y   perform action y, where y=",
    "     B - backup MBR/EPBR  R - restore MBR/EPBR  V - verify MBR/EPBR",
    "    *D - display MBR/EPBR",
    "    *E - edit partition tables",
    "    *W - wipe entire MBR/EPBR",
    "    *P - blank partition tables, leaves first 446 bytes",
    "    *C - blank first 446 bytes, leaves partition tables",
    "    *M - write bootcode, leaves partition tables",
    "     S - write signature bytes",
    "  /D:n   select drive n,",
    "         where n=0,1,2,3 ",
    "  /C[:n] Cylinder of MBR/EPBR",
    "  /F[:x] filename for backup/restore action to/from file,",
    "         max. 8 characters, no extension. default filename=MX_BACK",
    " ",
    "  Commandline arguments can be used in any order ",
    "  The command-line separators ('/' and ':') MUST be used. ",
    " ",
    " ",
};

// Lines 24-47.
constexpr std::string_view kSecondPage[] = {
    "",
    "  Please take note of the following :",
    "",
    "- CAUTION: All operations are performed WITHOUT confirmation.",
    "- The Bootcode for the /X:M option is Wintel only,",
    "  LILO code will be overwritten.",
    "- If a backup-file already exists it will be overwritten.",
    "",
    "- Options marked '*' can also be executed for any backup type:",
    "  example: use 'MX-kelv /D:0 /X:E /F:backup' to edit the Partition",
    "  Tables in the MBR/EPBR in backup-file 'backup'.",
    "  CAUTION: if /F or /C is not entered, the requested operation is performed",
    "  on the MBR for the selected disk.",
    "",
    "  Mx-kelv is maintained by the Mx-kelv developers.",
    "  It runs on Linux; its disks are image files and block devices.",
    "  Documentation: the README and the manual page mx-kelv(1).",
    "",
    "",
    "  Contact information :",
    "  The Mx-kelv developers - see the README for where to send reports",
    "  Please read the README first, and check it for newer versions.",
    " ",
    "  Check the manual for details and distribution notes - enjoy!",
};

// The span lets one function take both tables, whatever their lengths. The line end is added here,
// so an entry holds only its text, and an empty entry still takes up a row.
void print_lines(Console& console, std::span<const std::string_view> lines) {
    for (std::string_view line : lines) {
        console.print(line);
        console.end_line();
    }
}

}  // namespace

// The first page has 22 lines and the prompt takes row 23 of the text, which is why the second
// page is numbered from 24. A line added to the first page moves all of that and can push the top
// off a 25-row screen.
void show_help(Program& program) {
    Console& console = program.console;
    print_lines(console, kFirstPage);
    console.print("press a key");
    wait_key(console);
    // The prompt was printed without a line end. The second page opens with an empty line, which
    // would otherwise be used up in ending the prompt's row.
    console.end_line();
    print_lines(console, kSecondPage);
}

}  // namespace mxk
