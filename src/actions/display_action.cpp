/*
 * Shows one sector as a dump, taken from the disk or from a backup file. The target switch picks
 * the heading and the source: the three disk targets share one read-and-dump helper, while the
 * file target goes through read_backup and dumps the backup buffer instead. The screen height is
 * probed once, ahead of the heading, and handed to whichever dump follows.
 */
#include <string>

#include "actions/actions.h"
#include "backup/backup_file.h"
#include "ptable/sector_dump.h"
#include "program/disk_place.h"
#include "program/sector_io.h"
#include "services/console/console.h"
#include "services/console/console_helpers.h"
#include "services/disk/disk.h"

namespace mxk {
namespace {

void display_disk_sector(Program& program, DiskPlace place, int screen_rows) {
    {
        // The inner braces end the hold as soon as the sector is in memory, so it does not last
        // through the dump.
        const DiskHold hold(program.disk, place.drive, Access::shared);
        program.sector = read_place(program, place);
    }
    if (program.disk_status == 0) {
        show_sector_dump(program, program.sector, screen_rows);
    } else {
        report_disk_error(program);
    }
}

}  // namespace

void display_action(Program& program) {
    Console& console = program.console;
    const int drive = bios_drive(program);
    const std::string disk = drive_label(program);
    const int screen_rows = probe_screen_rows(console);

    const DiskPlace place = disk_place(program);
    switch (program.switches.target) {
    case TargetKind::mbr:
        print_line(console, "Display MBR for disk " + disk + " :");
        display_disk_sector(program, place, screen_rows);
        break;
    case TargetKind::cylinder:
        print_line(console, "Display MBR/EPBR sector for disk " + disk + " ;" + numeric_form(place.cylinder) +
                                ";scylinder :");
        display_disk_sector(program, place, screen_rows);
        break;
    case TargetKind::epbr:
        print_line(console, "Display MBR/EPBR sector for disk " + disk + epbr_words(place) + " :");
        display_disk_sector(program, place, screen_rows);
        break;
    case TargetKind::file: {
        // The suffix is added to the switch record itself, so this may run once per action: "save"
        // on drive 128 becomes "save.128", and a second call would give "save.128.128".
        program.switches.file_name = full_backup_name(program);
        const std::string& file = program.switches.file_name;
        print_line(console, "Display MBR/EPBR backup for disk " + disk + ", from file " + file + " :");
        read_backup(program, drive, file);
        // An empty buffer means the contents were refused; a file that cannot be opened throws
        // before this point.
        if (program.backup) {
            show_sector_dump(program, *program.backup, screen_rows);
        } else {
            print_line(console, "- Error reading backup sector");
        }
        break;
    }
    }
}

}  // namespace mxk
