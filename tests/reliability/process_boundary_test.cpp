// The program at the edge of its process: descriptors it did not get and
// signals it was sent.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "reliability/fixtures.h"
#include "support/pty_terminal.h"
#include "support/run_binary.h"

namespace mxk::test {
namespace {

// The binary on the image in `dir`, run by a shell with `redirection` after it.
RunOptions redirected(const TempDir& dir, std::vector<std::string> args, const std::string& redirection) {
    RunOptions options{.args = std::move(args), .disks = {(dir / "disk.img").string()}, .directory = dir.path()};
    options.wrapper = {"sh", "-c", "exec \"$0\" \"$@\" " + redirection};
    options.deadline = kRunDeadline;
    return options;
}

struct ClosedDescriptorCase {
    const char* name;
    const char* redirection;  // as a shell writes it
    std::vector<std::string> args;
    int status;
};

// A disk opened as a closed 0, 1 or 2 would receive the console or the
// diagnostics: a restore past the end of a small image writes its reason on
// standard error, a signature write its report on standard output.
TEST(ProcessBoundary, ClosedStandardDescriptorsNeverReachTheImage) {
    const std::vector<ClosedDescriptorCase> cases = {
        {"stderr closed, failing restore", "2>&-", {"/X:R", "/D:0", "/C:5", "/F:SAVED"}, 3},
        {"stdin closed, failing restore", "<&-", {"/X:R", "/D:0", "/C:5", "/F:SAVED"}, 3},
        {"stdin and stderr closed", "<&- 2>&-", {"/X:R", "/D:0", "/C:5", "/F:SAVED"}, 3},
        {"stderr closed, signature", "2>&-", {"/X:S", "/D:0"}, 0},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string sector = zeroed(sample_sector(), 510, 512);
        make_image(dir / "disk.img", 64 * 1024, sector);
        // A restore whose EPBR lies past the end fails after opening the disk.
        write_file(dir / "SAVED.128", backup_text(pattern_sector(1)));
        const RunResult result = run_mx_kelv(redirected(dir, row.args, row.redirection));
        EXPECT_EQ(result.status, row.status) << result.out << result.err;
        const std::string expected = row.args[0] == "/X:S" ? restored(sector) : sector;
        const std::string image = read_file(dir / "disk.img");
        EXPECT_EQ(image.size(), 64u * 1024);
        EXPECT_EQ(image.substr(0, 512), expected);
        EXPECT_EQ(image.find_first_not_of('\0', 512), std::string::npos) << image.substr(512, 200);
    }
}


struct LostOutputCase {
    const char* name;
    const char* redirection;
    std::vector<std::string> args;
    const char* reason;
};

// A report that could not be written is a failed run, never exit 0; the
// action itself has been done, and standard error says why the report is
// missing, in one line.
TEST(ProcessBoundary, OutputThatCannotBeWrittenFailsTheRun) {
    const std::vector<LostOutputCase> cases = {
        {"restore to a full device", ">/dev/full", {"/X:R", "/D:0", "/F:SAVED"}, "No space left on device"},
        {"restore to a closed standard output", ">&-", {"/X:R", "/D:0", "/F:SAVED"}, "Bad file descriptor"},
        {"display to a full device", ">/dev/full", {"/X:D", "/D:0"}, "No space left on device"},
        {"help to a full device", ">/dev/full </dev/null", {}, "No space left on device"},
        {"verify that differs, to a full device", ">/dev/full", {"/X:V", "/D:0", "/F:OTHER"}, "No space left on device"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        make_image(dir / "disk.img", 64 * 1024, zeroed(sample_sector(), 510, 512));
        write_file(dir / "SAVED.128", backup_text(pattern_sector(1)));
        write_file(dir / "OTHER.128", backup_text(pattern_sector(2)));
        const RunResult result = run_mx_kelv(redirected(dir, row.args, row.redirection));
        EXPECT_EQ(result.status, 3) << result.err;
        EXPECT_EQ(result.err, std::string("mx-kelv: standard output: ") + row.reason + "\n");
        if (row.args.size() > 1 && row.args[0] == "/X:R") {
            EXPECT_EQ(read_sector_at(dir / "disk.img", 0), restored(pattern_sector(1))) << "the restore was done";
        }
    }
}

// Standard error goes out after the console output before it, on a line of
// its own; into a file of its own it adds no blank lines.
TEST(ProcessBoundary, StandardErrorLinesFollowTheConsoleOnLinesOfTheirOwn) {
    TempDir dir;
    make_image(dir / "disk.img", 64 * 1024, sample_sector());
    write_file(dir / "SHORT.128", "x");
    const auto run = [&](std::vector<std::string> args, const char* redirection) {
        return run_mx_kelv(redirected(dir, std::move(args), redirection));
    };
    const std::string not_mapped =
        "mx-kelv: disk 129: not mapped; set MX_KELV_DISK1 to the path of an image file or block device\n";
    const std::string cut_short = "mx-kelv: SHORT.128: cannot read: unexpected end of file\n";
    const std::string restore_heading = "Restore MBR/EPBR for disk 128 (0), from file SHORT.128  to cylinder  0 ";

    const RunResult disk = run({"/X:S", "/D:1"}, "2>&1");
    EXPECT_EQ(disk.out, banner() + "Write 55AA in MBR/EPBR for disk 129 (1) ->cyl 0 \r\n" + not_mapped +
                            "-! Could not read/write selected disk (RC=1)\r\nEnd\r\n");
    const RunResult fatal = run({"/X:R", "/D:0", "/F:SHORT"}, "2>&1");
    EXPECT_EQ(fatal.out, banner() + restore_heading + "\r\nValidating MBR backup...\r\n" + cut_short);
    EXPECT_EQ(fatal.status, 3);

    const RunResult apart = run({"/X:R", "/D:0", "/F:SHORT"}, "");
    EXPECT_EQ(apart.out, banner() + restore_heading + "\r\nValidating MBR backup...");
    EXPECT_EQ(apart.err, cut_short);
}

// What is typed after the key that ends a pause is the next reader's, here
// another program's.
TEST(ProcessBoundary, KeysTypedAheadAtAPauseStayForTheNextReader) {
    RunOptions options{.input = "xyz"};
    options.wrapper = {"sh", "-c", "\"$0\" \"$@\" >/dev/null; cat"};
    options.deadline = kRunDeadline;
    const RunResult result = run_mx_kelv(options);
    EXPECT_EQ(result.out, "yz");
}

bool shell_mode(const PtyTerminal& terminal) {
    const termios mode = terminal.terminal_mode();
    return (mode.c_lflag & ICANON) && (mode.c_lflag & ECHO) && (mode.c_iflag & ICRNL);
}

// On a terminal standard error shares the screen: each line below what the
// console wrote before it, at column 1, and never wiped by the screen clear.
TEST(ProcessBoundary, StandardErrorLinesOnATerminalStandOnTheirOwnRows) {
    TempDir dir;
    make_image(dir / "disk.img", 64 * 1024, sample_sector());
    write_file(dir / "SHORT.128", "x");
    PtyTerminal disk(PtyOptions{.args = {"/X:S", "/D:1"}, .disks = {(dir / "disk.img").string()}, .start_row = 20});
    EXPECT_EQ(disk.wait_exit(), 3);
    EXPECT_EQ(disk.row(3), "Write 55AA in MBR/EPBR for disk 129 (1) ->cyl 0");
    // A line wider than the screen goes on on the next row.
    EXPECT_EQ(disk.row(4) + disk.row(5),
              "mx-kelv: disk 129: not mapped; set MX_KELV_DISK1 to the path of an image file or block device");
    EXPECT_EQ(disk.row(6), "-! Could not read/write selected disk (RC=1)");
    EXPECT_EQ(disk.row(7), "End");

    PtyTerminal fatal(PtyOptions{.args = {"/X:R", "/D:0", "/F:SHORT"}, .disks = {(dir / "disk.img").string()},
                                 .directory = dir.path()});
    EXPECT_EQ(fatal.wait_exit(), 3);
    EXPECT_EQ(fatal.row(4), "Validating MBR backup...");
    EXPECT_EQ(fatal.row(5), "mx-kelv: SHORT.128: cannot read: unexpected end of file");
    EXPECT_EQ(fatal.cursor(), std::make_pair(6, 1));

    // A file name is shown, never obeyed: ESC [ 2 J would clear the screen.
    PtyTerminal hostile(PtyOptions{.args = {"/X:R", "/D:0", "/F:A\x1b[2J"}, .disks = {(dir / "disk.img").string()},
                                   .locale = "", .directory = dir.path()});
    hostile.wait_exit();
    EXPECT_EQ(hostile.row(1), "Mx-kelv, version 1.0 [build 0.9.4]");
    EXPECT_EQ(hostile.output().find("\x1b[2J", hostile.output().find("version")), std::string::npos);
    EXPECT_NE(hostile.screen().find("A.[2J"), std::string::npos) << hostile.screen();

    // A path on standard error keeps its UTF-8 characters in a UTF-8 locale,
    // never a control: ESC, C1 as UTF-8 (C2 9B is CSI, C2 9F the last of
    // them; C2 A0 is a character) or a stray byte. Into a file or a pipe the
    // line goes as it is, for the log or the script that reads it.
    const std::string path = (dir / "caf\xC3\xA9\x1b[2J\xC2\x9B\xC2\x9F\xC2\xA0\xFF.img").string();
    for (const auto& [locale, shown] : std::vector<std::pair<std::string, std::string>>{
             {"C.UTF-8", "caf\xC3\xA9.[2J....\xC2\xA0..img"}, {"", "caf...[2J........img"}}) {
        PtyTerminal missing(PtyOptions{.args = {"/X:S", "/D:0"}, .disks = {path}, .locale = locale});
        EXPECT_EQ(missing.wait_exit(), 3);
        const std::string expected = "mx-kelv: disk 128 (" + (dir / shown).string() + "): No such file or directory";
        EXPECT_NE(missing.output().find(expected + "\r"), std::string::npos) << testing::PrintToString(missing.output());
        EXPECT_EQ(missing.output().find("\xC2\x9B"), std::string::npos);
        EXPECT_EQ(missing.output().find("\xC2\x9F"), std::string::npos);
    }
    const RunResult piped = run_mx_kelv({.args = {"/X:S", "/D:0"}, .disks = {path}});
    EXPECT_EQ(piped.err, "mx-kelv: disk 128 (" + path + "): No such file or directory\n");
}

// A key typed ahead at "press a key" is the shell's once the program ends.
TEST(ProcessBoundary, KeysTypedAheadOnATerminalStayForTheShell) {
    PtyTerminal help(PtyOptions{});
    ASSERT_TRUE(help.wait_for("press a key"));
    help.send("ab");
    EXPECT_EQ(help.wait_exit(), 0);
    EXPECT_EQ(help.unread_input(), "b");

    TempDir dir;
    make_image(dir / "disk.img", 64 * 1024, sample_sector());
    PtyTerminal dump(PtyOptions{.args = {"/X:D", "/D:0"}, .disks = {(dir / "disk.img").string()}});
    ASSERT_TRUE(dump.wait_for("Press a key..."));
    dump.send(" \x1b[Bls\r");
    EXPECT_EQ(dump.wait_exit(), 0);
    EXPECT_EQ(dump.unread_input(), "\x1b[Bls\r");
}

// At the help screen's pause: Ctrl-\ ends the run with the terminal in its
// modes and a fresh line; Ctrl-Z gives the shell its modes, fg takes them
// back and the next key works at once.
TEST(ProcessBoundary, SignalsAtAPauseLeaveTheTerminalAsTheShellHadIt) {
    {
        PtyTerminal help(PtyOptions{.rows = 50});
        ASSERT_TRUE(help.wait_for("press a key"));
        ASSERT_TRUE(help.wait_until([&] { return help.raw_mode(); }));
        const int row = help.cursor().first;
        ASSERT_LT(row, 50);
        help.send("\x1c");
        EXPECT_EQ(help.wait_exit(), 128 + SIGQUIT);
        EXPECT_TRUE(shell_mode(help));
        EXPECT_EQ(help.cursor(), std::make_pair(row + 1, 1));
        EXPECT_EQ(help.row(row), "press a key");
    }
    {
        PtyTerminal help(PtyOptions{});
        ASSERT_TRUE(help.wait_for("press a key"));
        ASSERT_TRUE(help.wait_until([&] { return help.raw_mode(); }));
        help.send("\x1a");
        ASSERT_TRUE(help.wait_until([&] { return help.stopped(); }));
        EXPECT_TRUE(shell_mode(help));
        help.send_signal(SIGCONT);
        ASSERT_TRUE(help.wait_until([&] { return help.raw_mode(); })) << "single keys again after fg";
        help.send("k");
        EXPECT_EQ(help.wait_exit(), 0);
        EXPECT_NE(help.screen().find("enjoy!"), std::string::npos) << help.screen();
    }
}

bool same_mode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

// A reader that quits (`| true`, a pager closed at once) ends the run by
// SIGPIPE, as a shell expects, while raw mode is on for the key it waits
// for: the terminal gets every mode back. A caller that ignores SIGPIPE gets
// a failed run that says why.
TEST(ProcessBoundary, AReaderThatQuitsLeavesTheTerminalAsItWas) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<int> ignored;
        int status;
    };
    const Case cases[] = {
        {"help", {"/?"}, {}, 128 + SIGPIPE},
        {"editor", {"/X:E", "/D:0"}, {}, 128 + SIGPIPE},
        {"editor, SIGPIPE ignored", {"/X:E", "/D:0"}, {SIGPIPE}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        make_image(dir / "disk.img", 64 * 1024, sample_sector());
        PtyTerminal terminal(PtyOptions{.args = c.args, .disks = {(dir / "disk.img").string()},
                                        .output_reader_gone = true, .ignored_signals = c.ignored});
        if (!c.ignored.empty()) {  // the editor waits, unseen, for a key
            ASSERT_TRUE(terminal.wait_until([&] { return terminal.raw_mode(); }));
            terminal.send("q");
        }
        EXPECT_EQ(terminal.wait_exit(), c.status) << terminal.screen();
        EXPECT_TRUE(same_mode(terminal.terminal_mode(), terminal.mode_at_start()))
            << std::hex << "lflag " << terminal.terminal_mode().c_lflag << ", was " << terminal.mode_at_start().c_lflag;
        if (c.status == 3) {
            EXPECT_NE(terminal.output().find("mx-kelv: standard output: Broken pipe"), std::string::npos);
        }
        EXPECT_EQ(read_file(dir / "disk.img").substr(0, 512), sample_sector());
    }
}

// What the caller ignored stays ignored: a hang-up under nohup, Ctrl-C and
// Ctrl-\ in a job a script started in the background, a broken pipe for a
// caller that handles EPIPE, Ctrl-Z where job control is off. The pause goes
// on and takes the next key.
TEST(ProcessBoundary, SignalsTheCallerIgnoredStayIgnored) {
    for (const int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGTSTP}) {
        SCOPED_TRACE(strsignal(signal_number));
        PtyTerminal help(PtyOptions{.ignored_signals = {signal_number}});
        ASSERT_TRUE(help.wait_for("press a key"));
        ASSERT_TRUE(help.wait_until([&] { return help.raw_mode(); }));
        help.send_signal(signal_number);
        help.send("k");  // read only after the signal has come
        EXPECT_EQ(help.wait_exit(), 0);
        EXPECT_NE(help.screen().find("enjoy!"), std::string::npos) << help.screen();
        EXPECT_TRUE(shell_mode(help));
    }
}

// A caller may start the program with SIGWINCH and SIGCONT blocked (a
// mask is inherited); the wait for a key takes them all the same, so a
// resize, and a stop and continue from outside, draw the editor again.
TEST(ProcessBoundary, AResizeAndAResumeReachTheEditorAlsoWhenTheCallerBlockedThem) {
    TempDir dir;
    make_image(dir / "disk.img", 64 * 1024, sample_sector());
    PtyTerminal editor(PtyOptions{.args = {"/X:E", "/D:0"}, .disks = {(dir / "disk.img").string()},
                                  .blocked_signals = {SIGWINCH, SIGCONT}});
    ASSERT_TRUE(editor.wait_for("[Q] quit")) << editor.screen();
    ASSERT_TRUE(editor.wait_until([&] { return editor.raw_mode(); }));
    const auto drawn_again = [&] { return editor.output_since_mark().find("[Q] quit") != std::string::npos; };

    editor.mark();
    editor.resize(30, 80);
    EXPECT_TRUE(editor.wait_until(drawn_again)) << "after a resize";

    editor.mark();
    editor.send_signal(SIGSTOP);
    ASSERT_TRUE(editor.wait_until([&] { return editor.stopped(); }));
    editor.send_signal(SIGCONT);
    EXPECT_TRUE(editor.wait_until(drawn_again)) << "after a stop and a continue";

    editor.send("q");
    EXPECT_EQ(editor.wait_exit(), 0);
}

// Standard input may say it is ready and then have nothing (another reader
// of the same pipe or terminal took the byte, O_NONBLOCK set by it): EAGAIN
// is a wait, not the end of input, so the keys after it still act.
TEST(ProcessBoundary, AReadThatWouldBlockIsNoEndOfInput) {
    if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
    TempDir dir;
    const std::string log = (dir / "trace").string();
    const auto run = [&](const std::string& inject) {
        make_image(dir / "disk.img", 64 * 1024, sample_sector());
        RunOptions options{.args = {"/X:E", "/D:0"}, .disks = {(dir / "disk.img").string()}, .input = "BS"};
        options.wrapper = {"strace", "-qq", "-o", log, "-e", "trace=read"};
        if (!inject.empty()) options.wrapper.insert(options.wrapper.end(), {"-e", inject});
        options.deadline = kRunDeadline;
        return run_mx_kelv(options);
    };
    // Which read is the first of standard input (the loader and a sanitizer read files before it).
    ASSERT_EQ(run("").status, 0);
    const std::string plain = read_file(log);
    const std::size_t first = plain.find("read(0, ");
    ASSERT_NE(first, std::string::npos) << plain;
    const auto count = std::count(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(first), '\n') + 1;

    const RunResult result = run("inject=read:error=EAGAIN:when=" + std::to_string(count));
    const std::string trace = read_file(log);
    ASSERT_NE(trace.find("read(0, 0x"), std::string::npos) << trace;
    ASSERT_NE(trace.find("EAGAIN (Resource temporarily unavailable) (INJECTED)"), std::string::npos) << trace;
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("Changes written to disk 128 (0)"), std::string::npos) << result.out;
    EXPECT_EQ(read_sector_at(dir / "disk.img", 0).substr(446, 64), std::string(64, '\0')) << "the tables were blanked";
}

}  // namespace
}  // namespace mxk::test
