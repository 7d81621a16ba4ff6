// The console when standard output is a pipe: text and line ends as they
// stand, plain bytes for keys.
#include <signal.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/pty_terminal.h"
#include "support/run_binary.h"

namespace mxk {
namespace {

struct ProbeRun {
    std::string out;
    int status;
};

// The probe program with `input` on standard input and a pipe for output.
ProbeRun run_probe(const std::string& args, const std::string& input, const std::string& locale = "C") {
    test::TempDir directory;
    test::write_file(directory / "input", input);
    const std::string command = "env -i PATH=/usr/bin:/bin LC_ALL=" + locale +
                                " MX_KELV_DISK0= MX_KELV_DISK1= MX_KELV_DISK2= MX_KELV_DISK3= " CONSOLE_PROBE " " +
                                args + " < " + (directory / "input").string();
    FILE* pipe = ::popen(command.c_str(), "r");
    ProbeRun run{"", -1};
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
    run.status = ::pclose(pipe);
    return run;
}

TEST(StreamConsole, ScenesWriteTextAndLineEndsOnly) {
    struct Case {
        std::string args;
        std::string input;
        std::string out;
    };
    // Each move to a later row ends the line begun.
    std::string hashes;
    for (int r = 1; r <= 25; ++r) hashes += std::string(80, '#') + (r < 25 ? "\r\n" : "");
    std::string blanked;
    for (int i = 0; i < 10; ++i) blanked += std::string(78, ' ') + "\r\n";
    const std::vector<Case> cases = {
        // Every row can be reached: the probe finds 50 (no pause in the dump).
        // A move forward writes blanks; the probe's move down ends that line.
        {"rows", "", std::string(39, ' ') + "\r\nrows=50 row=3\r\n"},
        {"colours", "", "################o\r\ndone\r\n"},
        {"erase", "ab", hashes + blanked + "E"},
        // Keys: sequences are one key, then the end of input, every time.
        {"keys 4", "\x1b[Bq", "ready\r\nkey special\r\nkey char 71\r\nkey end\r\ndone\r\n"},
        {"keys 3", "", "ready\r\nkey end\r\ndone\r\n"},
        // The finished line is written once, Backspace applied; CR LF is one Enter.
        {"line", "12x\x7f" "3\r\nrest", "prompt>123|\r\nanswer=[123] row=1\r\n"},
        {"line", "9", "prompt>9|\r\nanswer=[9] row=1\r\n"},
        {"text B37F1B07", "", "\xB3\x7F\x1B\x07\r\ndone\r\n"},
    };
    for (const Case& c : cases) {
        const ProbeRun run = run_probe(c.args, c.input);
        EXPECT_EQ(run.out, c.out) << c.args;
        EXPECT_EQ(run.status, 0) << c.args;
    }
}

TEST(StreamConsole, Cp437AsUtf8InAUtf8Locale) {
    EXPECT_EQ(run_probe("text B37F41", "", "C.UTF-8").out, "\u2502\u2302A\r\ndone\r\n");
}

// Scripts may rely on the raw code page 437 bytes on a stream.
TEST(StreamConsole, TheDumpKeepsRawBytesOnAPipeOutsideUtf8) {
    test::TempDir directory;
    const auto image = directory / "disk.img";
    std::string sector;
    for (int i = 0; i < 512; ++i) sector += static_cast<char>(i % 256);
    test::make_image(image, 1 << 20, sector);
    const test::RunResult result = test::run_mx_kelv({.args = {"/X:D", "/D:0"}, .disks = {image.string()},
                                                      .environment = {{"LANG", "C"}}});
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("176   B0 B1 B2 B3 B4 B5 B6 B7 B8 B9 BA BB BC BD BE BF  \xB3  " + sector.substr(176, 16) + "\r\n"),
              std::string::npos);
    EXPECT_NE(result.out.find("112   70 71 72 73 74 75 76 77 78 79 7A 7B 7C 7D 7E 7F  \xB3  pqrstuvwxyz{|}~\x7F\r\n"),
              std::string::npos);
}

// Keys from a terminal while the output goes down a pipe (`mx-kelv | tee`):
// after Ctrl-Z and fg, the line being typed is still read key by key.
TEST(StreamConsole, KeysFromATerminalStayRawAfterAStopInTheMiddleOfALine) {
    test::PtyOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", CONSOLE_PROBE " line | cat"};
    options.no_flush = true;  // else Ctrl-Z may throw away the 12 not yet read
    test::PtyTerminal terminal(options);
    const auto raw = [&] { return (terminal.terminal_mode().c_lflag & (ICANON | ECHO)) == 0; };
    ASSERT_TRUE(terminal.wait_until(raw));
    terminal.send("12\x1a");
    ASSERT_TRUE(terminal.wait_until([&] { return terminal.stopped(); }));
    ASSERT_TRUE(terminal.wait_until([&] { return !raw(); })) << "the shell's modes while stopped";
    terminal.send_signal(SIGCONT);
    ASSERT_TRUE(terminal.wait_until(raw)) << "raw again for the rest of the line";
    terminal.send("3\r");
    ASSERT_TRUE(terminal.wait_for("answer=")) << terminal.screen();
    EXPECT_NE(terminal.screen().find("prompt>123|\nanswer=[123] row=1"), std::string::npos) << terminal.screen();
    EXPECT_EQ(terminal.wait_exit(), 0);
}

TEST(StreamConsole, ProgramWritesNoControlSequencesToAPipe) {
    const test::RunResult help = test::run_mx_kelv({});
    EXPECT_EQ(help.out.substr(0, test::banner().size()), test::banner());
    EXPECT_EQ(help.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(help.status, 0);

    test::TempDir directory;
    const auto image = directory / "disk.img";
    test::make_image(image, 1 << 20);
    const test::RunResult signature = test::run_mx_kelv({.args = {"/X:S", "/D:0"}, .disks = {image.string()}});
    EXPECT_EQ(signature.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(signature.out.substr(signature.out.size() - 5), "End\r\n");
}

}  // namespace
}  // namespace mxk
