// Boot code writer: the built-in loader into bytes 0-439 of the MBR, on the
// disk or in the drive's backup file; the disk identifier, the partition
// table and bytes 510-511 stay as they were.
#include "actions/boot_code.h"

#include <algorithm>
#include <string>

#include "actions/actions.h"
#include "actions/boot_code_table.h"
#include "backup/backup_file.h"
#include "backup/backup_lock.h"
#include "format/hex.h"
#include "program/sector_io.h"
#include "services/console/console.h"
#include "services/disk/disk.h"

namespace mxk {
namespace {

// The image's first 440 bytes, then bytes 440-511 of `old`.
Sector with_boot_code(const std::vector<std::uint8_t>& image, const Sector& old) {
    // Starting from a copy of the old sector is what keeps the bytes past the boot code unchanged.
    Sector sector = old;
    // The smaller size wins: a 446-byte image is cut at 440, and a shorter one leaves the old
    // bytes after its end.
    std::copy_n(image.begin(), std::min(image.size(), kBootCodeWritten), sector.begin());
    return sector;
}

void write_boot_code_to_disk(Program& program, const std::vector<std::uint8_t>& image, int drive,
                             const std::string& disk) {
    print_line(program.console, "Write Bootcode to MBR for disk " + disk + " :");
    // The hold spans both the read and the write, so the sector written back is built from what
    // the disk held under the same lock.
    const DiskHold hold(program.disk, drive, Access::exclusive);
    const Sector old = read_sector(program, drive, 0, 0, 1);
    // Stop before the merge: after a failed read, `old` has no partition table worth writing back.
    if (program.disk_status != 0) {
        report_disk_error(program);
        return;
    }
    program.sector = with_boot_code(image, old);
    write_sector(program, drive, 0, 0, 1, program.sector);
    if (program.disk_status != 0) {
        report_disk_error(program);
        return;
    }
    print_line(program.console, "Bootcode written to MBR for disk " + disk);
}

void write_boot_code_to_backup(Program& program, const std::vector<std::uint8_t>& image, int drive,
                               const std::string& disk) {
    // The full name goes into the record first, since write_backup is given no name; `name` refers
    // to that same string.
    program.switches.file_name = full_backup_name(program);
    const std::string& name = program.switches.file_name;
    print_line(program.console, "Write Bootcode to MBR in backup for disk " + disk + ", in file " + name + " :");
    // Taken before the read and held to the end of the function, so another run's change cannot
    // fall between reading and rewriting the file.
    const BackupFileLock lock(name);
    read_backup(program, drive, name);
    if (!program.backup) {
        print_line(program.console, "- Error reading backup");
        return;
    }
    // write_backup is not passed the sector either, so the merged one is left in the program
    // record, as backup_action does.
    program.sector = with_boot_code(image, *program.backup);
    write_backup(program, drive);
    print_line(program.console, "Bootcode written to MBR in backup for disk " + disk + ", in file " + name);
}

}  // namespace

// Digits gather in `value` until a comma or line end stores the byte: "FA,33" gives 15 * 16 + 10 =
// 250, then 51.
std::vector<std::uint8_t> build_boot_code_image(std::string_view table) {
    std::vector<std::uint8_t> image;
    int value = 0;
    bool in_value = false;
    for (const char c : table) {
        const int digit = hex_digit_value(c);
        if (digit >= 0) {
            value = value * 16 + digit;
            // Tells a value of 0 from no value, so the line end after a trailing comma adds no
            // extra byte.
            in_value = true;
        } else if (in_value && (c == ',' || c == '\n')) {
            image.push_back(static_cast<std::uint8_t>(value));
            value = 0;
            in_value = false;
        }
    }
    // The last value may have no separator after it.
    if (in_value) image.push_back(static_cast<std::uint8_t>(value));
    return image;
}

void write_boot_code(Program& program) {
    const int drive = bios_drive(program);
    const std::string disk = drive_label(program);
    const std::vector<std::uint8_t> image = build_boot_code_image(kBootCodeTable);
    switch (program.switches.target) {
        case TargetKind::mbr: write_boot_code_to_disk(program, image, drive, disk); break;
        case TargetKind::file: write_boot_code_to_backup(program, image, drive, disk); break;
        case TargetKind::cylinder:
        case TargetKind::epbr: break;  // an EPBR holds no boot code of ours
    }
}

}  // namespace mxk
