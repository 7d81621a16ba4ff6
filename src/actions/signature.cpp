/*
 * Sets the last two bytes of the selected sector to 55h AAh by reading it, changing the buffer and
 * writing the whole sector back, so the other 510 bytes return as read.
 */
#include "actions/actions.h"
#include "program/disk_place.h"
#include "program/sector_io.h"
#include "services/console/console.h"
#include "services/disk/disk.h"

namespace mxk {

void write_signature(Program& program) {
    Console& console = program.console;
    const std::string disk = drive_label(program);
    DiskPlace place = disk_place(program);
    const bool epbr = place.epbr != 0;
    console.print("Write 55AA in MBR/EPBR for disk " + disk +
                  (epbr ? epbr_words(place) : " ->cyl" + numeric_form(place.cylinder)));
    console.end_line();

    // Held across both the read and the write, so that no other holder's change falls between them
    // and is overwritten.
    const DiskHold hold(program.disk, place.drive, Access::exclusive);
    program.sector = read_place(program, place);
    // Leaving here keeps a buffer that was not properly read from reaching the disk.
    if (program.disk_status != 0) {
        report_disk_error(program);
        return;
    }
    program.sector[510] = 0x55;
    program.sector[511] = 0xAA;
    write_place(program, place, program.sector);
    if (program.disk_status != 0) {
        report_disk_error(program);
        return;
    }
    console.print("55AA written in MBR/EPBR for disk " + disk + (epbr ? epbr_words(place) : ""));
    console.end_line();
}

}  // namespace mxk
