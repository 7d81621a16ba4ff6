#include <algorithm>
#include <string>

#include "actions/actions.h"
#include "actions/boot_code.h"
#include "backup/backup_file.h"
#include "backup/backup_lock.h"
#include "program/disk_place.h"
#include "program/sector_io.h"
#include "services/console/console.h"
#include "services/disk/disk.h"

namespace mxk {
namespace {

// What one clearing action zeroes and how it words its lines. Every line
// names the disk after its prefix; the EPBR lines end in a joiner and the
// cylinder in the numeric print form, whose spacing differs by action.
struct Clearing {
    std::size_t first;  // bytes first..last-1 become 00h
    std::size_t last;
    const char* mbr_heading;
    const char* mbr_done;
    const char* epbr_heading;
    const char* epbr_heading_joiner;
    const char* epbr_done;
    const char* epbr_done_joiner;
    const char* file_heading;
    const char* file_done;
};

constexpr Clearing kWipe{
    0, 512,
    "Wipe MBR", "MBR wiped",
    "Wipe MBR/EPBR", " ->cyl ", "MBR/EPBR wiped", "-> cyl ",
    "Wipe MBR/EPBR in backup", "MBR wiped in backup",
};
constexpr Clearing kBlankTables{
    446, 510,
    "Blank Partition Tables in MBR", "Partition Tables blanked in MBR",
    "Blank Partition Tables in MBR/EPBR", " -> cyl", "Partition Tables blanked in MBR/EPBR", "-> cyl",
    "Blank Partition Tables in MBR/EPBR in backup", "Partition Tables blanked in MBR/EPBR in backup",
};
// Bytes 440-445 are the disk identifier, which systems find their disks by
// (Linux PARTUUIDs): not boot code, so they stay, as /X:M leaves them.
constexpr Clearing kBlankBootCode{
    0, kBootCodeWritten,
    "Blank Bootcode in MBR", "Bootcode blanked in MBR",
    "Blank Bootcode in BR", " -> cyl", "Bootcode blanked in BR", " -> cyl",
    "Blank Bootcode in MBR/EPBR in backup", "Bootcode blanked in MBR in backup",
};

void clear_bytes(const Clearing& clearing, Sector& image) {
    std::fill(image.begin() + clearing.first, image.begin() + clearing.last, 0);
}

// Read, clear, write back; an unreadable sector is never written. An EPBR's
// done line names it as the walk found it.
void clear_disk_sector(Program& program, const Clearing& clearing, DiskPlace place, const std::string& heading,
                       const std::string& done) {
    print_line(program.console, heading);
    const DiskHold hold(program.disk, place.drive, Access::exclusive);
    program.sector = read_place(program, place);
    if (program.disk_status != 0) {
        report_disk_error(program);
        return;
    }
    clear_bytes(clearing, program.sector);
    write_place(program, place, program.sector);
    if (program.disk_status == 0) {
        print_line(program.console, place.epbr != 0 ? done + epbr_words(place) : done);
    } else {
        report_disk_error(program);
    }
}

void clear_backup(Program& program, const Clearing& clearing, int drive, const std::string& disk) {
    program.switches.file_name = full_backup_name(program);
    const std::string file = program.switches.file_name;
    print_line(program.console, clearing.file_heading + disk + ", in file " + file + " :");
    const BackupFileLock lock(file);
    read_backup(program, drive, file);
    if (!program.backup) {
        print_line(program.console, "- Error reading backup");
        return;
    }
    program.sector = *program.backup;
    clear_bytes(clearing, program.sector);
    write_backup(program, drive);
    // The writer has reported its own check; the action's line follows either way.
    print_line(program.console, clearing.file_done + disk + ", in file " + file);
}

void run_clearing(Program& program, const Clearing& clearing) {
    const int drive = bios_drive(program);
    const std::string disk = " for disk " + drive_label(program);
    const DiskPlace place = disk_place(program);
    switch (program.switches.target) {
    case TargetKind::mbr:
        clear_disk_sector(program, clearing, place, clearing.mbr_heading + disk + " :", clearing.mbr_done + disk);
        break;
    case TargetKind::cylinder: {
        const std::string cylinder = numeric_form(place.cylinder);
        clear_disk_sector(program, clearing, place, clearing.epbr_heading + disk + clearing.epbr_heading_joiner + cylinder,
                          clearing.epbr_done + disk + clearing.epbr_done_joiner + cylinder);
        break;
    }
    case TargetKind::epbr:
        clear_disk_sector(program, clearing, place, clearing.epbr_heading + disk + epbr_words(place),
                          clearing.epbr_done + disk);
        break;
    case TargetKind::file:
        clear_backup(program, clearing, drive, disk);
        break;
    }
}

}  // namespace

void wipe_action(Program& program) { run_clearing(program, kWipe); }
void blank_tables_action(Program& program) { run_clearing(program, kBlankTables); }
void blank_boot_code_action(Program& program) { run_clearing(program, kBlankBootCode); }

}  // namespace mxk
