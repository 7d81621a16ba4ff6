// Key presses from a file descriptor (standard input). When it is a
// terminal, it is in raw mode (no echo, no line editing) only while a read
// waits, and put back as it was on every way out, a fatal signal included.
#pragma once

#include "services/console/console.h"
#include "services/console/key_decoder.h"
#include "services/process/locale.h"

namespace mxk {

// Raw mode on a terminal for as long as the object lives; nothing on any
// other file, nor when raw mode is on already.
class RawMode {
public:
    explicit RawMode(int fd);
    ~RawMode();
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;

private:
    bool mine_ = false;
};

// Bytes are read one at a time, so that what follows a key stays in the
// input for the next reader, another program included.
class KeyInput {
public:
    explicit KeyInput(int fd) : fd_(fd) {}

    // A key typed already, or Kind::none at once; a key begun is waited for
    // to its end.
    Key poll();
    // Blocks until a key comes or the input ends.
    Key wait();
    // Both also give Kind::screen_lost when the process was continued after
    // a stop (raw mode is then on again) or the terminal was resized.

private:
    enum class Read { byte, timeout, ended, interrupted };
    Key next_key(int timeout_ms);
    Read read_byte(int timeout_ms, unsigned char& byte);

    int fd_;
    KeyDecoder decoder_{locale_is_utf8};
    bool ended_ = false;
};

enum class KeyWait { no, yes };

// A key for `console`: raw mode comes before its pending output shows, so
// that a key typed as soon as that shows is never echoed.
Key read_key(Console& console, KeyInput& input, KeyWait wait);

}  // namespace mxk
