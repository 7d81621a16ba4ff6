// The terminal console as a user meets it: the probe program on a real
// pseudo-terminal, its output read back through a terminal emulator.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/pty_terminal.h"
#include "support/run_binary.h"

namespace mxk {
namespace {

using namespace std::chrono_literals;
using test::PtyOptions;
using test::PtyTerminal;

PtyOptions probe(std::vector<std::string> args, int rows = 25) {
    PtyOptions options;
    options.program = CONSOLE_PROBE;
    options.args = std::move(args);
    options.rows = rows;
    return options;
}

TEST(TerminalConsole, MultiByteKeysAreOneKeyAndLoneEscapeIsOne) {
    PtyTerminal terminal(probe({"keys", "6"}));
    ASSERT_TRUE(terminal.wait_for("ready"));
    // Down, F4, Delete, then a lone Escape: it stands alone only after a
    // long wait, so the next key is typed once the program has said so.
    for (const char* keys : {"\x1b[B", "\x1bOS", "\x1b[3~", "\x1b"}) terminal.send(keys);
    ASSERT_TRUE(terminal.wait_for("key char 1B")) << terminal.screen();
    terminal.send("b\r");
    ASSERT_TRUE(terminal.wait_for("done")) << terminal.screen();
    EXPECT_EQ(terminal.row(2), "key special");
    EXPECT_EQ(terminal.row(3), "key special");
    EXPECT_EQ(terminal.row(4), "key special");
    EXPECT_EQ(terminal.row(5), "key char 1B");
    EXPECT_EQ(terminal.row(6), "key char 62");
    EXPECT_EQ(terminal.row(7), "key char 0D");
    EXPECT_EQ(terminal.wait_exit(), 0);
}

// A slow ssh or serial link splits a key: once ESC [ or ESC O has come, the
// rest is waited for however long it takes; an ESC alone waits a second.
TEST(TerminalConsole, AKeySplitByASlowLinkIsStillOneKey) {
    PtyTerminal terminal(probe({"keys", "3"}));
    ASSERT_TRUE(terminal.wait_for("ready"));
    for (const char* part : {"\x1bO", "2", "S", "\x1b[", "1;", "2S"}) {
        terminal.send(part);
        terminal.settle(250ms);
    }
    terminal.send("\x1b");
    terminal.settle(400ms);
    terminal.send("s");  // within the second: Alt-s, one key
    ASSERT_TRUE(terminal.wait_for("done")) << terminal.screen();
    EXPECT_EQ(terminal.row(2), "key special");
    EXPECT_EQ(terminal.row(3), "key special");
    EXPECT_EQ(terminal.row(4), "key special");
    EXPECT_EQ(terminal.wait_exit(), 0);
}

TEST(TerminalConsole, KeysAreNotEchoedAndTheModeIsRestoredAfterEachWait) {
    PtyTerminal terminal(probe({"keys", "2"}));
    ASSERT_TRUE(terminal.wait_for("ready"));
    // While it waits, the terminal delivers single keys without echo.
    ASSERT_TRUE(terminal.wait_until([&] { return (terminal.terminal_mode().c_lflag & (ICANON | ECHO)) == 0; }));
    terminal.send("xy");
    ASSERT_TRUE(terminal.wait_for("done"));
    EXPECT_EQ(terminal.screen().find("xy"), std::string::npos);
    EXPECT_EQ(terminal.wait_exit(), 0);
    const termios mode = terminal.terminal_mode();
    EXPECT_NE(mode.c_lflag & ICANON, 0u);
    EXPECT_NE(mode.c_lflag & ECHO, 0u);
    EXPECT_NE(mode.c_iflag & ICRNL, 0u);
}

TEST(TerminalConsole, EndOfInputEndsEveryWaitAtOnce) {
    PtyOptions options = probe({"keys", "3"});
    options.stdin_at_end = true;
    PtyTerminal terminal(options);
    ASSERT_TRUE(terminal.wait_for("done", 2000ms)) << terminal.screen();
    EXPECT_EQ(terminal.row(2), "key end");
    EXPECT_EQ(terminal.wait_exit(), 0);

    // The mx-kelv binary's pause at the help page ends the same way.
    PtyOptions help;
    help.stdin_at_end = true;
    PtyTerminal program(help);
    EXPECT_EQ(program.wait_exit(2000ms), 0);
}

TEST(TerminalConsole, PollGivesNoneAtOnceAndLaterTheKeyTyped) {
    PtyTerminal terminal(probe({"poll"}));
    ASSERT_TRUE(terminal.wait_for("ready"));
    EXPECT_EQ(terminal.row(1), "poll none");
    terminal.send("\x1b[B");
    ASSERT_TRUE(terminal.wait_for("got")) << terminal.screen();
    // The terminal itself may echo a key typed between two polls; the
    // program still takes the three bytes as one key.
    EXPECT_NE(terminal.row(3).find("got special"), std::string::npos) << terminal.row(3);
}

TEST(TerminalConsole, WaitKeyTakesAKeyTypedBeforeIt) {
    PtyTerminal terminal(probe({"wait"}));
    terminal.send("k");  // before the program has even started to wait
    ASSERT_TRUE(terminal.wait_for("after")) << terminal.screen();
    EXPECT_EQ(terminal.wait_exit(), 0);
}

TEST(TerminalConsole, WaitingForAKeyUsesNoProcessorTime) {
    PtyTerminal terminal(probe({"wait"}));
    ASSERT_TRUE(terminal.wait_for("waiting"));
    const long before = terminal.cpu_ticks();
    terminal.settle(1000ms);
    const long used = terminal.cpu_ticks() - before;
    EXPECT_LE(used, 2) << "clock ticks spent waiting for one second";
    EXPECT_TRUE(terminal.running());
    terminal.send(" ");
    EXPECT_EQ(terminal.wait_exit(), 0);
}

TEST(TerminalConsole, FatalSignalWhileWaitingRestoresTheTerminalAndEndsAtOnce) {
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        PtyTerminal terminal(probe({"wait"}));
        ASSERT_TRUE(terminal.wait_for("waiting"));
        ASSERT_TRUE(terminal.wait_until([&] { return (terminal.terminal_mode().c_lflag & ICANON) == 0; }));
        // Ctrl+C at the keyboard: the terminal itself sends SIGINT.
        if (signal_number == SIGINT) terminal.send("\x03");
        else terminal.send_signal(signal_number);
        EXPECT_EQ(terminal.wait_exit(), 128 + signal_number);
        const termios mode = terminal.terminal_mode();
        EXPECT_NE(mode.c_lflag & ICANON, 0u) << signal_number;
        EXPECT_NE(mode.c_lflag & ECHO, 0u) << signal_number;
        EXPECT_EQ(terminal.output().find("after"), std::string::npos) << signal_number;
    }
}

// Ctrl-Z and fg in the middle of a file call: the call goes on.
TEST(TerminalConsole, AStopAndAResumeFailNoCallInProgress) {
    PtyTerminal terminal(probe({"read"}));
    ASSERT_TRUE(terminal.wait_for("reading"));
    terminal.send("\x1a");
    ASSERT_TRUE(terminal.wait_until([&] { return terminal.stopped(); }));
    terminal.send_signal(SIGCONT);
    ASSERT_TRUE(terminal.wait_until([&] { return !terminal.stopped(); }));
    terminal.resize(30, 80);
    terminal.send("ab\n");
    ASSERT_TRUE(terminal.wait_for("read ")) << terminal.screen();
    EXPECT_NE(terminal.screen().find("read 3"), std::string::npos) << terminal.screen();
    EXPECT_EQ(terminal.wait_exit(), 0);
}

TEST(TerminalConsole, LineInputEchoesDeletesAndStaysOnItsRow) {
    PtyTerminal terminal(probe({"line"}));
    ASSERT_TRUE(terminal.wait_for("prompt>"));
    terminal.send("12x");
    terminal.send("\x7f\x7f");  // Backspace as most terminals send it
    terminal.send("3y\b");   // and as Ctrl+H
    terminal.send("\x1b[D"); // an arrow key is no text
    terminal.send("4\r");
    ASSERT_TRUE(terminal.wait_for("answer=")) << terminal.screen();
    EXPECT_EQ(terminal.row(1), "prompt>134|");
    EXPECT_EQ(terminal.row(3), "answer=[134] row=1");
}

// What a user may type into an answer: a letter beyond ASCII is no text
// here and takes no key after it with it, and no key of several bytes (in
// 8-bit or UTF-8 form, a control string) types anything.
TEST(TerminalConsole, LineInputTakesNoByteOfALongerKeyAsText) {
    const std::vector<std::pair<std::string, std::string>> typing = {
        {"C.UTF-8", "1\xc3\xa9" "2\xc3\x9b" "3\xe2\x80\x9b\xc2\x9b" "B\x9b" "D\xc2\x8fS\x1b!S\x1bNQ\x1b]0;S\a\x1b[2$4\r"},
        {"C", "1\xe9" "2\xdb" "3\x9b" "B\x8fS\x1b$Q\x90" "1$r0m\x9c\x1b[23$4\r"},
    };
    for (const auto& [locale, keys] : typing) {
        PtyOptions options = probe({"line"});
        options.locale = locale;
        PtyTerminal terminal(options);
        ASSERT_TRUE(terminal.wait_for("prompt>"));
        terminal.send(keys);
        ASSERT_TRUE(terminal.wait_for("answer=")) << locale << "\n" << terminal.screen();
        EXPECT_EQ(terminal.row(1), "prompt>1234|") << locale;
        EXPECT_EQ(terminal.row(3), "answer=[1234] row=1") << locale;
    }
}

TEST(TerminalConsole, LineInputStopsAtTheEndOfTheRow) {
    PtyTerminal terminal(probe({"line"}));
    ASSERT_TRUE(terminal.wait_for("prompt>"));
    terminal.send(std::string(100, '7'));
    terminal.send("\x7f" "8\n");  // the last cell can be taken back and typed again
    ASSERT_TRUE(terminal.wait_for("answer=")) << terminal.screen();
    const std::string answer = std::string(72, '7') + "8";
    EXPECT_EQ(terminal.row(1).substr(0, 80), "prompt>" + answer);
    // The probe's "|" after the answer wraps: the cursor had stayed on row 1.
    EXPECT_EQ(terminal.row(2), "|");
    EXPECT_EQ(terminal.row(3) + terminal.row(4), "answer=[" + answer + "] row=1");

    // A wider terminal still ends the program's row at column 80.
    PtyOptions options = probe({"line"});
    options.columns = 100;
    PtyTerminal wider(options);
    ASSERT_TRUE(wider.wait_for("prompt>"));
    wider.send(std::string(100, '7') + "\r");
    ASSERT_TRUE(wider.wait_for("answer=")) << wider.screen();
    EXPECT_EQ(wider.row(1), "prompt>" + std::string(73, '7') + "|");
    EXPECT_EQ(wider.row(3), "answer=[" + std::string(73, '7') + "] row=1");
}

TEST(TerminalConsole, PcColoursBecomeTheirTerminalColours) {
    PtyTerminal terminal(probe({"colours"}));
    ASSERT_TRUE(terminal.wait_for("done"));
    for (int f = 0; f < 16; ++f) {
        EXPECT_EQ(terminal.cell_fg(1, f + 1), f) << f;
        EXPECT_EQ(terminal.cell_bg(1, f + 1), f % 8) << f;
    }
    EXPECT_EQ(terminal.cell_fg(1, 17), 7);
    EXPECT_EQ(terminal.cell_bg(1, 17), 0);
    // The program leaves the terminal in its ordinary colours.
    EXPECT_EQ(terminal.wait_exit(), 0);
    EXPECT_EQ(terminal.output().substr(terminal.output().size() - 4), "\x1b[0m");
}

TEST(TerminalConsole, NoColourWithNoColorOrADumbTerminal) {
    for (const bool dumb : {false, true}) {
        PtyOptions options = probe({"colours"});
        if (dumb) options.term = "dumb";
        else options.environment = {{"NO_COLOR", "1"}};
        PtyTerminal terminal(options);
        ASSERT_TRUE(terminal.wait_for("done"));
        EXPECT_EQ(terminal.output().find("\x1b[0"), std::string::npos) << "an SGR sequence, dumb=" << dumb;
        EXPECT_EQ(terminal.row(1), std::string(16, '#') + "o");
    }
}

TEST(TerminalConsole, RowsProbeGives25UpTo25RowsElse50) {
    for (const auto& [rows, expected] : std::vector<std::pair<int, int>>{{24, 25}, {25, 25}, {26, 50}, {43, 50}, {50, 50}}) {
        PtyTerminal terminal(probe({"rows"}, rows));
        ASSERT_TRUE(terminal.wait_for("rows=")) << rows;
        // Column 1 of the row where the cursor was (row 3, column 40).
        EXPECT_EQ(terminal.row(3), "rows=" + std::to_string(expected) + " row=3") << rows;
    }
}

TEST(TerminalConsole, MoveBelowTheLastRowFailsAndMovesNothing) {
    for (const int rows : {25, 43}) {
        PtyTerminal terminal(probe({"beyond", std::to_string(rows)}, rows));
        ASSERT_TRUE(terminal.wait_for("refused")) << terminal.screen();
        EXPECT_EQ(terminal.row(2), "    refused");
    }
}

TEST(TerminalConsole, EraseTenLinesBlanksColumns1To78InFewBytes) {
    PtyTerminal terminal(probe({"erase"}));
    ASSERT_TRUE(terminal.wait_until([&] { return terminal.cell_char(25, 80) == U'#'; }));
    terminal.settle(50ms);
    terminal.mark();
    terminal.send(" ");
    ASSERT_TRUE(terminal.wait_for("E"));
    const std::string full(80, '#');
    for (int r = 1; r <= 25; ++r) {
        if (r == 12) EXPECT_EQ(terminal.row(r), "E" + std::string(77, ' ') + "##");
        else if (r > 12 && r <= 21) EXPECT_EQ(terminal.row(r), std::string(78, ' ') + "##") << r;
        else EXPECT_EQ(terminal.row(r), full) << r;
    }
    EXPECT_EQ(terminal.cursor(), std::make_pair(12, 2));
    EXPECT_LT(terminal.output_since_mark().size(), 200u);
}

TEST(TerminalConsole, CursorRowStaysRightWhenTheScreenScrollsFromTheBottom) {
    PtyOptions options = probe({"scroll"});
    options.start_row = 25;  // started at the bottom of the terminal
    PtyTerminal terminal(options);
    ASSERT_TRUE(terminal.wait_for("here")) << terminal.screen();
    EXPECT_EQ(terminal.row(24), "line 30");
    EXPECT_EQ(terminal.row(25), std::string(19, ' ') + "here 25");
    EXPECT_EQ(terminal.row(1), "line 7");
}

TEST(TerminalConsole, CursorRowFollowsTextThatWraps) {
    // A character in column 80 leaves the cursor on its row until the next one.
    for (const auto& [count, row] : std::vector<std::pair<int, int>>{{79, 1}, {80, 1}, {81, 2}, {160, 2}, {161, 3}}) {
        PtyTerminal terminal(probe({"wrap", std::to_string(count)}));
        ASSERT_TRUE(terminal.wait_for("row=")) << count;
        EXPECT_EQ(terminal.row(5), "row=" + std::to_string(row)) << count;
    }
}

TEST(TerminalConsole, Cp437TextInUtf8AndInOtherLocales) {
    PtyTerminal utf8(probe({"text", "B37FC441"}));
    ASSERT_TRUE(utf8.wait_for("done"));
    EXPECT_EQ(utf8.row(1), "\u2502\u2302\u2500A");
    EXPECT_NE(utf8.output().find("\u2502\u2302\u2500A"), std::string::npos);

    // The locale is read the same way in a static build.
    for (const char* locale : {"C.UTF-8", "C.utf8"}) {
        PtyOptions options = probe({"text", "B3"});
        options.program = CONSOLE_PROBE_STATIC;
        options.locale = locale;
        PtyTerminal terminal(options);
        ASSERT_TRUE(terminal.wait_for("done"));
        EXPECT_EQ(terminal.row(1), "\u2502") << locale;
    }

    // In any other locale a terminal gets ASCII stand-ins: 7Fh is DEL and
    // 80h-9Fh are controls there. Control bytes are shown in every locale.
    for (const char* locale : {"C", "POSIX", ""}) {
        PtyOptions options = probe({"text", "B37FC4419B1B07"});
        options.locale = locale;
        PtyTerminal terminal(options);
        ASSERT_TRUE(terminal.wait_for("done")) << locale;
        EXPECT_EQ(terminal.row(1), "|..A...") << locale;
        EXPECT_NE(terminal.output().find("|..A...\r"), std::string::npos) << locale;
    }
    // DEL alone, with no other byte that asks the locale: still its stand-in.
    for (const auto& [locale, shown] : std::vector<std::pair<const char*, std::string>>{{"C", "A.B"}, {"C.UTF-8", "A\u2302B"}}) {
        PtyOptions options = probe({"text", "417F42"});
        options.locale = locale;
        PtyTerminal terminal(options);
        ASSERT_TRUE(terminal.wait_for("done")) << locale;
        EXPECT_EQ(terminal.row(1), shown) << locale;
        EXPECT_EQ(terminal.output().find('\x7F'), std::string::npos) << locale;
    }
    PtyTerminal controls(probe({"text", "411B5B324A07"}));
    ASSERT_TRUE(controls.wait_for("done"));
    EXPECT_EQ(controls.row(1), "A.[2J.");
}

// The sector dump of a sector holding every byte value, as the program
// shows it on a terminal in each kind of locale, and on a pipe.
TEST(TerminalConsole, TheDumpOfEveryByteIsHonestInEveryLocale) {
    test::TempDir directory;
    const auto image = directory / "disk.img";
    std::string sector;
    for (int i = 0; i < 512; ++i) sector += static_cast<char>(i % 256);
    test::make_image(image, 1 << 20, sector);
    const auto dump = [&](const std::string& locale) {
        PtyOptions options{.args = {"/X:D", "/D:0"}, .disks = {image.string()}, .rows = 50, .locale = locale};
        auto terminal = std::make_unique<PtyTerminal>(options);
        EXPECT_EQ(terminal->wait_exit(), 0) << locale;
        return terminal;
    };
    // No locale at all, as on a minimal system: ASCII stand-ins only.
    for (const char* locale : {"", "C", "POSIX"}) {
        const auto terminal = dump(locale);
        const std::string& out = terminal->output();
        EXPECT_EQ(std::find_if(out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x7F; }),
                  out.end())
            << "a byte 7Fh-FFh reached the terminal, locale [" << locale << "]";
        EXPECT_EQ(terminal->row(12), "128   80 81 82 83 84 85 86 87 88 89 8A 8B 8C 8D 8E 8F  |  ................");
        EXPECT_EQ(terminal->row(15), "176   B0 B1 B2 B3 B4 B5 B6 B7 B8 B9 BA BB BC BD BE BF  |  ...|............");
    }
    // A locale that names UTF-8 but is not installed: still UTF-8.
    for (const char* locale : {"C.UTF-8", "xx_NOWHERE.UTF-8"}) {
        const auto terminal = dump(locale);
        EXPECT_EQ(terminal->row(4), "000   00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F  \u2502  ................")
            << locale;
        EXPECT_EQ(terminal->row(15), "176   B0 B1 B2 B3 B4 B5 B6 B7 B8 B9 BA BB BC BD BE BF  \u2502  "
                                     "\u2591\u2592\u2593\u2502\u2524\u2561\u2562\u2556\u2555\u2563\u2551\u2557\u255D\u255C\u255B\u2510")
            << locale;
    }
    // Scripts may rely on the raw code page 437 bytes on a stream.
    const test::RunResult piped = test::run_mx_kelv({.args = {"/X:D", "/D:0"}, .disks = {image.string()},
                                                     .environment = {{"LANG", "C"}}});
    EXPECT_EQ(piped.status, 0);
    EXPECT_NE(piped.out.find("176   B0 B1 B2 B3 B4 B5 B6 B7 B8 B9 BA BB BC BD BE BF  \xB3  " + sector.substr(176, 16) + "\r\n"),
              std::string::npos);
    EXPECT_NE(piped.out.find("112   70 71 72 73 74 75 76 77 78 79 7A 7B 7C 7D 7E 7F  \xB3  pqrstuvwxyz{|}~\x7F\r\n"),
              std::string::npos);
}

TEST(TerminalConsole, ProgramClearsTheScreenFirstAlsoFromTheBottom) {
    test::TempDir directory;
    const auto image = directory / "disk.img";
    test::make_image(image, 1 << 20);
    PtyOptions options{.args = {"/X:S", "/D:0"}, .disks = {image.string()}};
    options.start_row = 25;
    PtyTerminal terminal(options);
    EXPECT_EQ(terminal.wait_exit(), 0);
    EXPECT_EQ(terminal.row(1), "Mx-kelv, version 1.0 [build 0.9.4]");
    EXPECT_EQ(terminal.row(3), "Write 55AA in MBR/EPBR for disk 128 (0) ->cyl 0");
    EXPECT_EQ(terminal.row(4), "55AA written in MBR/EPBR for disk 128 (0)");
    EXPECT_EQ(terminal.row(5), "End");
    EXPECT_EQ(terminal.cursor(), std::make_pair(6, 1));
}

TEST(TerminalConsole, HelpOfTheProgramOnATerminal) {
    PtyTerminal terminal(PtyOptions{});
    ASSERT_TRUE(terminal.wait_for("Mx-kelv, version 1.0 [build 0.9.4]")) << terminal.screen();
    EXPECT_EQ(terminal.row(1), "Mx-kelv, version 1.0 [build 0.9.4]");
    EXPECT_EQ(terminal.row(3), "*** A utility for (remote) partition table manipulation ***");
    terminal.send(" ");
    EXPECT_EQ(terminal.wait_exit(), 0);
}

}  // namespace
}  // namespace mxk
