// How the process meets signals. SIGINT, SIGTERM, SIGHUP and SIGQUIT end the
// run with that signal, so the caller sees it, but first the terminal gets
// its modes back and a half-written file is removed. SIGXFSZ is ignored: past
// the file size limit a write fails with EFBIG like any other failed write.
#pragma once

#include <termios.h>

namespace mxk {

// Once, at start-up. A signal the caller chose to ignore (nohup) stays ignored.
void install_signal_handlers();

// The terminal mode to put back on `fd` if a signal ends the run; nullptr
// when there is none to put back.
void restore_on_signal(int fd, const termios* mode);

// A file to remove if a signal ends the run; nullptr when there is none.
void remove_on_signal(const char* path);

}  // namespace mxk
