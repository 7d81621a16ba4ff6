// The program's arguments: --help, -h and --version alone are honoured; every
// other command line is read by the switch rules, as it always was.
#include "driver/arguments.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/run_binary.h"

namespace mxk::test {
namespace {

// One command line, without the program's name, with the request and the command tail that
// read_arguments must make of it.
struct Reading {
    std::vector<const char*> words;
    Request request;
    std::string tail;
};

TEST(ReadArguments, HonoursTheLinuxRequestsOnlyWhenTheyStandAlone) {
    // The words are joined by single blanks, so two empty words give a tail of one blank, and "MY
    // FILE" keeps its own blank without quotes. A lone --help or -h becomes the tail "/?", while a
    // change of case, an added blank or a second word leaves the text as typed.
    const Reading cases[] = {
        {{}, Request::run, ""},
        {{"--help"}, Request::run, "/?"},
        {{"-h"}, Request::run, "/?"},
        {{"--version"}, Request::show_version, ""},
        {{"/X:B", "/D:0", "/F:NAME"}, Request::run, "/X:B /D:0 /F:NAME"},
        {{"/F:MY FILE"}, Request::run, "/F:MY FILE"},
        {{"", ""}, Request::run, " "},
        {{"--help", "/X:H"}, Request::run, "--help /X:H"},
        {{"--version", "/?"}, Request::run, "--version /?"},
        {{"--HELP"}, Request::run, "--HELP"},
        {{"-H"}, Request::run, "-H"},
        {{" --help"}, Request::run, " --help"},
        {{"--help "}, Request::run, "--help "},
        {{"--versio"}, Request::run, "--versio"},
        {{"-help"}, Request::run, "-help"},
    };
    for (const auto& c : cases) {
        const Arguments arguments = read_arguments(c.words);
        // front() may not be called on an empty vector, and the first case has no words.
        const std::string shown = c.words.empty() ? "(none)" : c.words.front();
        EXPECT_EQ(arguments.request, c.request) << shown;
        EXPECT_EQ(arguments.command_tail, c.tail) << shown;
    }
}

TEST(Arguments, HelpAndShortHelpShowWhatTheHelpSwitchShows) {
    const RunResult help_switch = run_mx_kelv({.args = {"/?"}});
    ASSERT_EQ(help_switch.status, 0);
    // Makes sure that the output used as the measure really is the help, before the other two are
    // compared with it.
    ASSERT_NE(help_switch.out.find("press a key"), std::string::npos);
    for (const char* word : {"--help", "-h"}) {
        const RunResult result = run_mx_kelv({.args = {word}});
        EXPECT_EQ(result.out, help_switch.out) << word;
        EXPECT_EQ(result.err, "") << word;
        EXPECT_EQ(result.status, 0) << word;
    }
}

TEST(Arguments, VersionIsOnePlainLine) {
    const RunResult result = run_mx_kelv({.args = {"--version"}});
    // Ends in a bare newline and has no banner, unlike the CRLF lines the switch rules print.
    EXPECT_EQ(result.out, "mx-kelv 1.0 [build 0.9.4]\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);

    // A version that could not be written is no success.
    const RunResult full = run_mx_kelv(
        {.args = {"--version"}, .wrapper = {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full"}});
    EXPECT_EQ(full.status, 3);
    EXPECT_EQ(full.err, "mx-kelv: standard output: No space left on device\n");
}

// A command line with the exact standard output and exit status it must give.
struct ByTheRules {
    std::vector<std::string> args;
    std::string out;
    int status;
};

// Anything but the word alone goes by the switch rules.
TEST(Arguments, OtherCommandLinesKeepTheSwitchRules) {
    // Without a usable /X the run is refused with status 2, whatever --help or --version words are
    // there.
    const std::string refused = banner() + crlf_lines({"- Incorrect use for /X", "Mx-kelv /? for help", "abort"});
    // /X:H and /X:Z name no action the help lists: the run prints only the banner and End, with
    // status 0. The leading --help or --version is passed over.
    const std::string nothing = banner() + crlf_lines({"End"});
    const ByTheRules cases[] = {
        {{"--HELP"}, refused, 2},
        {{"-H"}, refused, 2},
        {{"--help "}, refused, 2},
        {{"--version", "--help"}, refused, 2},
        {{"--help", "/X:H", "/D:0"}, nothing, 0},
        {{"--version", "/X:Z", "/D:1"}, nothing, 0},
    };
    for (const auto& c : cases) {
        const RunResult result = run_mx_kelv({.args = c.args});
        EXPECT_EQ(result.out, c.out) << c.args.front();
        EXPECT_EQ(result.status, c.status) << c.args.front();
    }
}

}  // namespace
}  // namespace mxk::test
