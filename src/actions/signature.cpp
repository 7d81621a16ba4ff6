#include "actions/actions.h"
#include "program/sector_io.h"
#include "services/console/console.h"
#include "services/disk/disk.h"

namespace mxk {

void write_signature(Program& program) {
    Console& console = program.console;
    const int drive = bios_drive(program);
    const std::string disk = drive_label(program);
    console.print("Write 55AA in MBR/EPBR for disk " + disk + " ->cyl" + numeric_form(program.switches.cylinder));
    console.end_line();

    const DiskHold hold(program.disk, drive, Access::exclusive);
    program.sector = read_sector(program, drive, program.switches.cylinder, 0, 1);
    if (program.disk_status != 0) {
        report_disk_error(program);
        return;
    }
    program.sector[510] = 0x55;
    program.sector[511] = 0xAA;
    write_sector(program, drive, program.switches.cylinder, 0, 1, program.sector);
    if (program.disk_status != 0) {
        report_disk_error(program);
        return;
    }
    console.print("55AA written in MBR/EPBR for disk " + disk);
    console.end_line();
}

}  // namespace mxk
