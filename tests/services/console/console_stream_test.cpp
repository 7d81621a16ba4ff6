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
