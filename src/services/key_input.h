// Key presses from a file descriptor (standard input). When it is a
// terminal, it is in raw mode (no echo, no line editing) only while a read
// waits, and put back as it was on every way out, a fatal signal included.
#pragma once

#include <string>

#include "services/console.h"
#include "services/key_decoder.h"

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

class KeyInput {
public:
    explicit KeyInput(int fd) : fd_(fd) {}

    // A key typed already, or Kind::none at once.
    Key poll();
    // Blocks until a key comes or the input ends.
    Key wait();

private:
    Key next_key(int timeout_ms);
    bool read_more(int timeout_ms);  // false when nothing came in time

    int fd_;
    std::string unread_;  // bytes read but not yet decoded
    KeyDecoder decoder_;
    bool ended_ = false;
};

enum class KeyWait { no, yes };

// A key for `console`: raw mode comes before its pending output shows, so
// that a key typed as soon as that shows is never echoed.
Key read_key(Console& console, KeyInput& input, KeyWait wait);

}  // namespace mxk
