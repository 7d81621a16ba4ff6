// Sector I/O: BIOS hard disks 80h-83h mapped to image files and block devices.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "driver/program.h"

namespace mxk {

struct DiskAddress {
    int drive;     // 128-131
    int cylinder;  // 0-1023
    int head;      // 0-255
    int sector;    // 1-63
};

// The drive map and its geometries, fixed for the run.
class Disk {
public:
    // From MX_KELV_DISK0..3, or the system's whole disks when none is set.
    static Disk from_environment();

    // BIOS status byte: 0 on success.
    std::uint8_t read(const DiskAddress& address, Sector& image);
    std::uint8_t write(const DiskAddress& address, const Sector& image);

private:
    struct Drive {
        std::string path;  // empty: not present
        std::optional<std::pair<int, int>> geometry;  // heads, sectors; fixed at first access
    };
    std::array<Drive, 4> drives_;
};

Sector read_sector(Program& program, int drive, int cylinder, int head, int sector);
void write_sector(Program& program, int drive, int cylinder, int head, int sector, const Sector& image);
void report_disk_error(Program& program);

}  // namespace mxk
