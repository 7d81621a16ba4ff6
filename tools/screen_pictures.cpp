// Draws the README's pictures: the program really runs on a pseudo-terminal,
// a terminal emulator (libvterm) takes in what it writes, and each cell of
// the screen becomes SVG. Everything is fixed (the sector, the size, the
// colours, no date), so the same program always draws the same bytes.
//   screen_pictures DIRECTORY   writes DIRECTORY/editor.svg and dump.svg
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/pty_terminal.h"
#include "support/run_binary.h"

namespace {

using mxk::test::PtyOptions;
using mxk::test::PtyTerminal;

constexpr int kCellWidth = 9;
constexpr int kCellHeight = 18;
constexpr int kFontSize = 15;
constexpr int kBaseline = 14;

// The PC text colours 0-15, as a VGA shows them.
constexpr const char* kPalette[16] = {
    "#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa", "#aa5500", "#aaaaaa",
    "#555555", "#5555ff", "#55ff55", "#55ffff", "#ff5555", "#ff55ff", "#ffff55", "#ffffff",
};

// A partitioned disk's MBR as today's tools write it (1 MiB aligned, 255
// heads): an active Linux partition and an extended one, and some boot
// code bytes of our own making, so that the dump has something to show.
std::string sample_sector() {
    std::string sector(512, '\0');
    const std::string code = "\xFA\x31\xC0\x8E\xD0\xBC\x00\x7C\xFB\xFC\xBE\x1B\x7C\xBF\x1B\x06";
    sector.replace(0, code.size(), code);
    const std::string text = "Sample boot code: nothing to boot here.";
    sector.replace(0x60, text.size(), text);
    const std::string entries =
        std::string("\x80\x20\x21\x00\x83\xFE\xFF\xFF\x00\x08\x00\x00\x00\x00\x10\x00", 16) +
        std::string("\x00\xFE\xFF\xFF\x05\xFE\xFF\xFF\x00\x08\x10\x00\x00\xF8\x2F\x00", 16);
    sector.replace(446, entries.size(), entries);
    sector[510] = '\x55';
    sector[511] = '\xAA';
    return sector;
}

void append_escaped(std::string& text, char32_t c) {
    switch (c) {
        case U'&': text += "&amp;"; break;
        case U'<': text += "&lt;"; break;
        case U'>': text += "&gt;"; break;
        default: text += mxk::test::utf8(c);
    }
}

// Rows 1 to `rows` of the screen: background runs, then text runs of one
// colour each, every run stretched to exactly its cells.
std::string svg(const PtyTerminal& terminal, int rows, int columns) {
    const int width = columns * kCellWidth;
    const int height = rows * kCellHeight;
    std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\"" +
                      std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " " +
                      std::to_string(height) + "\">\n";
    out += "<rect width=\"100%\" height=\"100%\" fill=\"" + std::string(kPalette[0]) + "\"/>\n";
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= columns;) {
            const int bg = terminal.cell_bg(r, c);
            int end = c;
            while (end <= columns && terminal.cell_bg(r, end) == bg) ++end;
            if (bg != 0) {
                out += "<rect x=\"" + std::to_string((c - 1) * kCellWidth) + "\" y=\"" +
                       std::to_string((r - 1) * kCellHeight) + "\" width=\"" + std::to_string((end - c) * kCellWidth) +
                       "\" height=\"" + std::to_string(kCellHeight) + "\" fill=\"" + kPalette[bg & 15] + "\"/>\n";
            }
            c = end;
        }
    }
    out += "<g font-family=\"DejaVu Sans Mono, Liberation Mono, monospace\" font-size=\"" + std::to_string(kFontSize) +
           "\" xml:space=\"preserve\">\n";
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= columns;) {
            if (terminal.cell_char(r, c) == U' ') {
                ++c;
                continue;
            }
            // A run: one colour, up to the next two blanks in a row.
            const int fg = terminal.cell_fg(r, c);
            int end = c;
            while (end <= columns && terminal.cell_fg(r, end) == fg &&
                   !(terminal.cell_char(r, end) == U' ' && (end == columns || terminal.cell_char(r, end + 1) == U' '))) {
                ++end;
            }
            std::string text;
            for (int k = c; k < end; ++k) append_escaped(text, terminal.cell_char(r, k));
            out += "<text x=\"" + std::to_string((c - 1) * kCellWidth) + "\" y=\"" +
                   std::to_string((r - 1) * kCellHeight + kBaseline) + "\" textLength=\"" +
                   std::to_string((end - c) * kCellWidth) + "\" lengthAdjust=\"spacingAndGlyphs\" fill=\"" +
                   kPalette[fg & 15] + "\">" + text + "</text>\n";
            c = end;
        }
    }
    out += "</g>\n</svg>\n";
    return out;
}

// The rows that hold something, from the top.
int used_rows(const PtyTerminal& terminal, int rows) {
    while (rows > 1 && terminal.row(rows).empty()) --rows;
    return rows;
}

bool write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary);
    file << text;
    return static_cast<bool>(file.flush());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: screen_pictures DIRECTORY\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    mxk::test::TempDir scratch;
    const auto image = scratch / "disk.img";
    mxk::test::make_image(image, 64 << 20, sample_sector());

    // The whole dump: on 50 rows it does not stop in the middle.
    PtyTerminal dump(PtyOptions{.args = {"/X:D", "/D:0"}, .disks = {image.string()}, .rows = 50});
    if (dump.wait_exit() != 0) {
        std::fprintf(stderr, "screen_pictures: the dump did not run\n");
        return 1;
    }

    // The editor after entry 1 was made inactive, asking for its next field.
    PtyTerminal editor(PtyOptions{.args = {"/X:E", "/D:0"}, .disks = {image.string()}, .rows = 25});
    bool drawn = editor.wait_for("[Q] quit");
    if (drawn) {
        editor.send("1");
        drawn = editor.wait_for("Partition Active (dec) >");
    }
    if (drawn) {
        editor.send("0\r");
        drawn = editor.wait_until([&] { return editor.row(25) == "Start Cylinder (dec) >"; });
    }
    if (!drawn) {
        std::fprintf(stderr, "screen_pictures: the editor did not come up\n%s", editor.screen().c_str());
        return 1;
    }

    if (!write(out / "dump.svg", svg(dump, used_rows(dump, 50), 80)) ||
        !write(out / "editor.svg", svg(editor, 25, 80))) {
        std::fprintf(stderr, "screen_pictures: cannot write into %s\n", out.c_str());
        return 1;
    }
    return 0;
}
