#include "driver/help.h"

#include "services/console.h"

namespace mxk {

void show_help(Program& program) {
    program.console.print("*** A utility for (remote) partition table manipulation ***");
    program.console.end_line();
}

}  // namespace mxk
