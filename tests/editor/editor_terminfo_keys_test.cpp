// Every key string of the installed terminfo database that begins with ESC
// or a C1 byte, typed in the editor on a real terminal: it must print
// nothing, change nothing, and leave the key typed after it to act. The
// database is read with ncurses' own tools (toe, infocmp, tput).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/pty_terminal.h"
#include "support/run_binary.h"
#include "support/sectors.h"

namespace mxk::test {
namespace {

using namespace std::chrono_literals;

// What a shell command writes on standard output.
std::string output_of(const std::string& command) {
    std::string text;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return text;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    ::pclose(pipe);
    return text;
}

// A string capability as infocmp writes it ("\E[1;2S", "^?", "\233",
// padding "$<5>") as the bytes a terminal sends.
std::string unescape(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '$' && i + 1 < text.size() && text[i + 1] == '<' && text.find('>', i) != std::string_view::npos) {
            i = text.find('>', i);  // padding: a delay, no byte
        } else if (c == '^' && i + 1 < text.size()) {
            const char next = text[++i];
            bytes += next == '?' ? '\x7f' : static_cast<char>(next & 0x1F);
        } else if (c == '\\' && i + 1 < text.size()) {
            const char next = text[++i];
            if (next >= '0' && next <= '7') {
                int value = 0;
                for (int digits = 0; digits < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7'; ++digits) {
                    value = value * 8 + (text[i++] - '0');
                }
                --i;
                bytes += static_cast<char>(value == 0 ? 0x80 : value);  // NUL is stored as 200 octal
            } else {
                const std::string_view from = "Eenlrtbfs", to = "\x1b\x1b\n\n\r\t\b\f ";
                const std::size_t at = from.find(next);
                bytes += at == std::string_view::npos ? next : to[at];
            }
        } else {
            bytes += c;
        }
    }
    return bytes;
}

bool begins_with_escape_or_c1(const std::string& bytes) {
    const auto first = static_cast<unsigned char>(bytes.front());
    return first == 0x1B || (first >= 0x80 && first <= 0x9F);
}

bool has_high_byte(const std::string& bytes) {
    return std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// The same key from a terminal that sends UTF-8: each byte as the Latin-1
// character it is, so that 9Bh (CSI) comes as C2h 9Bh.
std::string as_utf8(const std::string& bytes) {
    std::string text;
    for (const char c : bytes) text += utf8(static_cast<unsigned char>(c));
    return text;
}

struct DatabaseKeys {
    std::vector<std::string> descriptions;
    // Each key string, and the terminals and capabilities that send it.
    std::map<std::string, std::vector<std::string>> keys;
};

// Each description of `names` in infocmp's words, after a line "@ name".
std::string described(const std::vector<std::string>& names) {
    std::string command = "for name in";
    for (const std::string& name : names) command += " '" + name + "'";
    return output_of(command + "; do echo \"@ $name\"; infocmp -1 -x \"$name\"; done");
}

DatabaseKeys read_database() {
    DatabaseKeys database;
    const std::string list = output_of("toe -a | cut -f1 | sed 's/ *$//' | sort -u");
    for (std::size_t start = 0, end; (end = list.find('\n', start)) != std::string::npos; start = end + 1) {
        database.descriptions.push_back(list.substr(start, end - start));
    }
    // A few infocmp at once: one after the other they take seconds.
    constexpr std::size_t kShares = 8;
    std::vector<std::vector<std::string>> shares(kShares);
    for (std::size_t i = 0; i < database.descriptions.size(); ++i) shares[i % kShares].push_back(database.descriptions[i]);
    std::vector<std::string> dumps(kShares);
    {
        std::vector<std::jthread> readers;
        for (std::size_t i = 0; i < kShares; ++i) readers.emplace_back([&, i] { dumps[i] = described(shares[i]); });
    }
    for (const std::string& dump : dumps) {
        std::string terminal;
        for (std::size_t start = 0, end; (end = dump.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string_view line(dump.data() + start, end - start);
            if (line.starts_with("@ ")) {
                terminal = line.substr(2);
                continue;
            }
            // "\tkcud1=\EOB,": a key capability. kmous is no key but the
            // start of a mouse report, which the terminal sends only when asked.
            const std::size_t equals = line.find('=');
            if (!line.starts_with("\tk") || equals == std::string_view::npos || !line.ends_with(',')) continue;
            const std::string_view name = line.substr(1, equals - 1);
            if (name == "kmous") continue;
            const std::string bytes = unescape(line.substr(equals + 1, line.size() - equals - 2));
            if (bytes.empty() || !begins_with_escape_or_c1(bytes)) continue;
            database.keys[bytes].push_back(terminal + " " + std::string(name));
        }
    }
    return database;
}

// The bytes shown so that a reader can tell them: "\x1b[2$".
std::string shown(const std::string& bytes) {
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > 0x20 && byte < 0x7F) {
            text += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            text += hex;
        }
    }
    return text;
}

// One editor on a terminal whose every byte typed reaches it. B and R take
// turns as the probe after each key: what the probe writes alone was taken
// at the start, so any byte the key made the editor write shows.
class Session {
public:
    Session(const std::filesystem::path& image, const std::string& locale)
        : terminal_(PtyOptions{.args = {"/X:E", "/D:0"},
                               .disks = {image.string()},
                               .locale = locale,
                               .transparent = true}) {
        started_ = terminal_.wait_until([&] { return terminal_.polling() == PtyTerminal::Poll::untimed; });
        drain(30ms);
        started_ = started_ && !take("R").empty() && (blank_ = take("B")).find("Blanked") != std::string::npos &&
                   (reset_ = take("R")).find("Reset") != std::string::npos;
    }

    bool started() const { return started_; }

    // Nothing when `key` was inert, else what it did.
    std::optional<std::string> trial(const std::string& key) {
        const std::string& alone = blanked_ ? reset_ : blank_;
        terminal_.mark();
        if (!type(key)) return "the editor took the key and ended, or did not take it";
        // A key that may be the start of a longer one waits for a pause.
        if (terminal_.polling() == PtyTerminal::Poll::timed &&
            !terminal_.wait_until([&] { return terminal_.polling() == PtyTerminal::Poll::untimed; })) {
            return "no pause settled it";
        }
        if (!type(blanked_ ? "R" : "B")) return "the editor ended";
        terminal_.wait_until([&] { return terminal_.output_since_mark().size() >= alone.size(); }, 250ms);
        drain(10ms);
        const std::string wrote = terminal_.output_since_mark();
        if (wrote != alone) {
            const std::size_t same = static_cast<std::size_t>(
                std::mismatch(wrote.begin(), wrote.end(), alone.begin(), alone.end()).first - wrote.begin());
            return "it and the key after it wrote " + std::to_string(wrote.size()) + " bytes, that key alone " +
                   std::to_string(alone.size()) + "; from byte " + std::to_string(same) + ": " +
                   shown(wrote.substr(same, 40)) + " instead of " + shown(alone.substr(same, 40));
        }
        blanked_ = !blanked_;
        return std::nullopt;
    }

    // Q: the session ends as it began, nothing written.
    bool quit() {
        terminal_.send("q");
        return terminal_.wait_exit() == 0 && terminal_.screen().find("Changes NOT written") != std::string::npos;
    }

private:
    // Until the editor has read `bytes` and waits for the next key.
    bool type(const std::string& bytes) {
        const long before = terminal_.bytes_read();
        terminal_.send(bytes);
        return terminal_.wait_until([&] {
                   return terminal_.bytes_read() >= before + static_cast<long>(bytes.size()) &&
                          terminal_.polling() != PtyTerminal::Poll::no;
               }) &&
               terminal_.running();
    }

    // Once the editor waits, what it wrote is on its way: until `quiet`
    // passes without a byte.
    void drain(std::chrono::milliseconds quiet) {
        std::size_t had;
        do {
            had = terminal_.output().size();
            terminal_.settle(quiet);
        } while (terminal_.output().size() != had);
    }

    // What the editor writes for `probe`.
    std::string take(const std::string& probe) {
        terminal_.mark();
        if (!type(probe)) return {};
        drain(30ms);
        return terminal_.output_since_mark();
    }

    PtyTerminal terminal_;
    bool started_ = false;
    bool blanked_ = false;  // what the message row shows: Blanked, or Reset
    std::string blank_;     // what B writes after R
    std::string reset_;     // what R writes after B
};

struct Trial {
    std::string locale;
    std::string bytes;  // as sent
    std::string key;    // the database's string
};

struct Failure {
    Trial trial;
    std::string what;
};

// One worker's share of the trials, in as few sessions as it can: a
// failure ends its session, and the next trial has a fresh one.
std::vector<Failure> sweep(const std::vector<Trial>& trials, bool& sound) {
    TempDir dir;
    const std::filesystem::path image = dir / "disk.img";
    make_image(image, 1 << 20, pattern_sector(3));
    const std::string before = read_file(image);
    std::vector<Failure> failures;
    std::optional<Session> session;
    std::string locale;
    for (const Trial& trial : trials) {
        if (session && trial.locale != locale) {
            sound = sound && session->quit() && read_file(image) == before;
            session.reset();
        }
        if (!session) {
            session.emplace(image, trial.locale);
            locale = trial.locale;
            if (!session->started()) {
                sound = false;
                return failures;
            }
        }
        if (auto what = session->trial(trial.bytes)) {
            session.reset();
            if (read_file(image) != before) {
                *what += " (it wrote the disk)";
                write_file(image, before);
            }
            failures.push_back({trial, *what});
        }
    }
    if (session) sound = sound && session->quit() && read_file(image) == before;
    return failures;
}

// "xterm kcud1": the description.
std::string terminal_of(const std::string& sender) { return sender.substr(0, sender.find(' ')); }

// The terminals that must pass whole: those the editor is used on, in 7-bit
// and 8-bit modes.
const std::vector<std::string> kRequired = {
    "linux", "xterm", "xterm-8bit", "xterm-256color", "rxvt-unicode", "Eterm", "aterm", "screen",
    "screen-256color", "tmux", "tmux-256color", "putty", "konsole", "vte", "st", "kitty", "mintty",
    "alacritty", "vt100", "vt102", "vt220", "vt220-8bit", "vt320", "vt420", "vt520", "amiga-8bit", "dgkeys+8b",
};

TEST(EditorTerminfoKeys, EveryKeyOfTheDatabaseIsOneInertKey) {
    const DatabaseKeys database = read_database();
    const std::set<std::string> described(database.descriptions.begin(), database.descriptions.end());
    for (const std::string& name : kRequired) ASSERT_TRUE(described.contains(name)) << name << " is not installed";

    // infocmp's words read as tput sends them.
    for (const std::string& name : kRequired) {
        for (const char* capability : {"kcud1", "kf4", "kIC"}) {
            const std::string sent = output_of("tput -T " + name + " " + capability);
            if (sent.empty() || !begins_with_escape_or_c1(sent)) continue;
            const auto found = database.keys.find(sent);
            EXPECT_TRUE(found != database.keys.end() &&
                        std::find(found->second.begin(), found->second.end(), name + " " + capability) != found->second.end())
                << name << " " << capability << ": " << shown(sent);
        }
    }

    // Each key in a UTF-8 locale; those with bytes from 80h up also in the C
    // locale (8-bit) and as a UTF-8 terminal sends them.
    std::vector<Trial> trials;
    for (const auto& [bytes, senders] : database.keys) {
        trials.push_back({"C.UTF-8", bytes, bytes});
        if (has_high_byte(bytes)) {
            trials.push_back({"C", bytes, bytes});
            trials.push_back({"C.UTF-8", as_utf8(bytes), bytes});
        }
    }
    std::stable_sort(trials.begin(), trials.end(), [](const Trial& a, const Trial& b) { return a.locale < b.locale; });

    // Keys that may end a key or begin a longer one each wait out a pause:
    // several sessions at once keep the sweep short.
    constexpr std::size_t kWorkers = 8;
    std::vector<std::vector<Trial>> shares(kWorkers);
    for (std::size_t i = 0; i < trials.size(); ++i) shares[i % kWorkers].push_back(trials[i]);
    std::vector<std::vector<Failure>> found(kWorkers);
    bool sound[kWorkers];
    std::fill(std::begin(sound), std::end(sound), true);
    {
        std::vector<std::jthread> workers;
        for (std::size_t w = 0; w < kWorkers; ++w) {
            workers.emplace_back([&, w] { found[w] = sweep(shares[w], sound[w]); });
        }
    }

    std::map<std::string, const Failure*> failing;  // by the database's string, the first trial that failed
    for (std::size_t w = 0; w < kWorkers; ++w) {
        EXPECT_TRUE(sound[w]) << "a session did not start, or did not end as it began";
        for (const Failure& failure : found[w]) failing.emplace(failure.trial.key, &failure);
    }
    std::set<std::string> sending, failing_sent;  // descriptions
    for (const auto& [bytes, senders] : database.keys) {
        for (const std::string& sender : senders) {
            sending.insert(terminal_of(sender));
            if (failing.contains(bytes)) failing_sent.insert(terminal_of(sender));
        }
    }
    std::cout << "terminfo sweep: " << database.descriptions.size() << " descriptions (" << sending.size()
              << " with such keys), " << database.keys.size() << " key strings, " << trials.size() << " trials; "
              << failing.size() << " key strings fail, sent by " << failing_sent.size() << " descriptions\n";
    const std::set<std::string> required(kRequired.begin(), kRequired.end());
    for (const auto& [key, failure] : failing) {
        const std::vector<std::string>& senders = database.keys.at(key);
        std::cout << "  " << shown(key) << " (" << senders.front() << (senders.size() > 1 ? ", ..." : "")
                  << "): " << failure->trial.locale << ", " << failure->what << "\n";
        for (const std::string& sender : senders) {
            EXPECT_FALSE(required.contains(terminal_of(sender)))
                << sender << " " << shown(key) << " in " << failure->trial.locale << ": " << failure->what;
        }
    }
}

}  // namespace
}  // namespace mxk::test
