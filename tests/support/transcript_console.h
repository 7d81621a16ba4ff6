// A console for in-process tests: records what is printed as the stream
// backend would write it, and answers key and line reads from scripts.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "services/console/console.h"

namespace mxk::test {

class TranscriptConsole final : public Console {
public:
    std::string text;               // printed text and CR LF line ends
    std::deque<Key> keys;           // answers to poll_key and wait_for_key; end of input when empty
    std::deque<std::string> lines;  // answers to read_line; "" when empty
    static constexpr std::string_view kScreenLost = "<lost>";
    int rows = 50;                  // move_cursor fails below this row
    int row = 1;
    int clears = 0;
    int held = 0;                   // single keys held on (hold minus release)
    std::vector<int> held_at_wait;  // `held` at each wait_for_key

    void clear() override { row = 1; ++clears; }
    void print(std::string_view printed) override { text += printed; }
    void end_line() override { text += "\r\n"; ++row; }
    void set_colours(int, int) override {}
    bool move_cursor(int to_row, int) override {
        if (to_row < 1 || to_row > rows) return false;
        row = to_row;
        return true;
    }
    int cursor_row() override { return row; }
    Key poll_key() override { return wait_for_key(); }
    void hold_single_keys() override { ++held; }
    void release_single_keys() override { --held; }
    Key wait_for_key() override {
        held_at_wait.push_back(held);
        if (keys.empty()) return {Key::Kind::end_of_input};
        Key key = keys.front();
        keys.pop_front();
        return key;
    }
    // An answer that ends in kScreenLost is typed up to there, and then the
    // screen is lost (see Key::Kind::screen_lost).
    bool read_line(std::string& line) override {
        if (lines.empty()) return true;
        std::string answer = lines.front();
        lines.pop_front();
        const bool lost = answer.ends_with(kScreenLost);
        if (lost) answer.erase(answer.size() - kScreenLost.size());
        line += answer;
        text += answer;
        return !lost;
    }
    void flush() override {}
};

}  // namespace mxk::test
