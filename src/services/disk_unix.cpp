/*
 * Reads and writes single sectors of a disk image or block device, addressed by cylinder, head and
 * sector. Each Disk::read or Disk::write builds a short-lived OpenDrive; locate() opens it,
 * settles the drive's geometry and turns the address into an LBA, and only then does transfer()
 * move the bytes. The descriptor closes when the call returns, while the geometry stays in the
 * Drive for later calls. Failures come back as status codes, with a diagnostic line printed on the
 * way.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "services/diagnostics.h"
#include "services/disk.h"

namespace mxk {
namespace {

enum class Direction { read, write };

void diagnose(int drive, const std::string& path, const std::string& reason) {
    const std::string disk = "disk " + std::to_string(drive);
    diagnostic_line(path.empty() ? disk + ": " + reason : disk + " (" + path + "): " + reason);
}

// The direction settles the ambiguous cases: EACCES is write_protected for a write but not_ready
// for a read, and EIO is write_fault or read_error.
std::uint8_t status_of(int error, Direction direction) {
    switch (error) {
    case ENOENT: case ENXIO: case ENODEV: case EISDIR: case ENOTDIR: case ELOOP:
        return status::not_present;
    case EROFS: case EACCES: case EPERM:
        return direction == Direction::write ? status::write_protected : status::not_ready;
    case EIO:
        return direction == Direction::write ? status::write_fault : status::read_error;
    case ENOSPC: case EDQUOT:
        return status::write_fault;
    case EBUSY: case ENOMEDIUM:
        return status::not_ready;
    default:
        return status::undefined;
    }
}

// One open drive for the length of one call.
class OpenDrive {
public:
    OpenDrive(int drive, const std::string& path) : drive_(drive), path_(path) {}
    ~OpenDrive() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenDrive(const OpenDrive&) = delete;
    OpenDrive& operator=(const OpenDrive&) = delete;

    // Must succeed before anything is moved: it sets the descriptor, and size_, which move()
    // checks each LBA against.
    std::uint8_t open(Direction direction) {
        if (path_.empty()) return fail(status::not_present, "not mapped to an image file or device");
        // O_NONBLOCK: a FIFO at the path must not hang the open; cleared below.
        const int mode = direction == Direction::write ? O_RDWR : O_RDONLY;
        fd_ = ::open(path_.c_str(), mode | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) return fail_errno(direction);
        struct stat info {};
        if (::fstat(fd_, &info) != 0) return fail_errno(direction);
        block_device_ = S_ISBLK(info.st_mode);
        // A directory opens without error for reading, so the type is checked on the descriptor
        // rather than left to open().
        if (!block_device_ && !S_ISREG(info.st_mode)) {
            return fail(status::not_present, "not a regular file or block device");
        }
        // A failed F_GETFL gives -1, all flags: O_APPEND would send the write to the end.
        const int flags = ::fcntl(fd_, F_GETFL);
        if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail_errno(direction);
        if (block_device_) {
            int sector_size = 0;
            if (::ioctl(fd_, BLKSSZGET, &sector_size) != 0) return fail_errno(direction);
            if (sector_size != 512) {
                return fail(status::not_present, "logical sector size is " + std::to_string(sector_size) +
                                                     " bytes; only 512-byte sectors can be addressed");
            }
            if (::ioctl(fd_, BLKGETSIZE64, &size_) != 0) return fail_errno(direction);
            whole_disk_ = !std::filesystem::exists("/sys/dev/block/" + std::to_string(major(info.st_rdev)) + ":" +
                                                   std::to_string(minor(info.st_rdev)) + "/partition");
        } else {
            size_ = static_cast<std::uint64_t>(info.st_size);
        }
        return status::ok;
    }

    // Rounds down: an image of 1000 bytes has 1 sector, and its last 488 bytes cannot be reached.
    std::uint64_t sectors() const { return size_ / kSectorSize; }

    // Moves one sector; never past the end, so an image file never grows.
    std::uint8_t transfer(std::uint64_t lba, std::uint8_t* bytes, Direction direction) {
        const std::uint8_t code = move(lba, bytes, direction);
        if (code != status::ok) diagnose(drive_, path_, reason_);
        return code;
    }

    // The same without a diagnostic, for a look the user did not ask for.
    std::uint8_t move(std::uint64_t lba, std::uint8_t* bytes, Direction direction) {
        if (lba >= sectors()) {
            reason_ = "sector " + std::to_string(lba) + " lies beyond the end (" + std::to_string(sectors()) +
                      " sectors)";
            return status::not_found;
        }
        // The kernel may move fewer bytes than asked, so the loop goes on from `done`: after 200
        // bytes the next call asks for the other 312, at lba * 512 + 200.
        std::size_t done = 0;
        while (done < kSectorSize) {
            const off_t at = static_cast<off_t>(lba * kSectorSize + done);
            const ssize_t n = direction == Direction::write ? ::pwrite(fd_, bytes + done, kSectorSize - done, at)
                                                            : ::pread(fd_, bytes + done, kSectorSize - done, at);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                // Saved first, as strerror() may change errno.
                const int error = errno;
                reason_ = std::strerror(error);
                return status_of(error, direction);
            }
            // pread() gives 0 at the end of the file, as when an image was shortened after size_
            // was taken; without this check the loop would never end.
            if (n == 0) {
                reason_ = "short transfer at the end";
                return status::not_found;
            }
            done += static_cast<std::size_t>(n);
        }
        return status::ok;
    }

    // Written data may still sit in the page cache; a write counts as done only once fdatasync()
    // succeeds.
    std::uint8_t flush() {
        while (::fdatasync(fd_) != 0) {
            if (errno != EINTR) return fail_errno(Direction::write);
        }
        return status::ok;
    }

    bool block_device() const { return block_device_; }

    // udev probes a device when a writer closes it; the lock keeps it from
    // reading a half-written table.
    void lock() {
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }

    void reread_partitions() {
        if (!whole_disk_) return;
        // A failure, such as EBUSY while a partition is in use, is only told: the sector is
        // already written, so Disk::write still returns ok.
        if (::ioctl(fd_, BLKRRPART) == 0) return;
        diagnose(drive_, path_, std::string("the kernel keeps its old partition table until the disk is re-read (") +
                                    std::strerror(errno) + ")");
    }

    // A move that failed unasked, told after all.
    std::uint8_t report(std::uint8_t code, const std::string& what) {
        // reason_ is what the last failed move() left, so this must follow that move() directly.
        diagnose(drive_, path_, what + ": " + reason_);
        return code;
    }

    std::uint8_t fail(std::uint8_t code, const std::string& reason) {
        diagnose(drive_, path_, reason);
        return code;
    }

private:
    std::uint8_t fail_errno(Direction direction) {
        const int error = errno;
        return fail(status_of(error, direction), std::strerror(error));
    }

    int drive_;
    // A reference to the Drive's own path, which must outlive this object.
    const std::string& path_;
    int fd_ = -1;
    bool block_device_ = false;
    bool whole_disk_ = false;
    std::uint64_t size_ = 0;
    std::string reason_;
};

// Rules in order: the setting, the MBR's own geometry, the size. Cylinder 0,
// head 0 is the same sector under every geometry, so the MBR itself is
// reached without a look at the MBR.
std::uint8_t fix_geometry(Disk::Drive& drive, OpenDrive& open, const DiskAddress& address) {
    // Settled once per drive and kept, so a later change to the MBR does not alter how addresses
    // are computed.
    if (drive.geometry) return status::ok;
    if (!drive.chs_setting.empty()) {
        drive.geometry = parse_chs_setting(drive.chs_setting);
        // A bad setting fails each access to the drive, sector 0 included, rather than falling
        // back to the MBR or the size.
        if (!drive.geometry) {
            return open.fail(status::not_present, "MX_KELV_CHS" + std::to_string(address.drive - 128) + "=" +
                                                      drive.chs_setting +
                                                      ": expected HEADS/SECTORS, heads 1-255, sectors 1-63");
        }
        return status::ok;
    }
    // The geometry stays unset here; a later call for another track settles it.
    if (address.cylinder == 0 && address.head == 0) return status::ok;
    Sector mbr{};
    const std::uint8_t code = open.move(0, mbr.data(), Direction::read);
    if (code == status::ok) {
        drive.geometry = geometry_from_mbr(mbr);
    } else if (code != status::not_found) {
        // A geometry guessed past an unreadable MBR could send an EPBR to another sector.
        return open.report(code, "sector 0, which gives the geometry, cannot be read");
    }
    // Reached when the MBR gives no usable geometry, or when the drive is too short to hold sector
    // 0.
    if (!drive.geometry) drive.geometry = geometry_from_size(open.sectors());
    return status::ok;
}

// The drive opened for `direction` and the address as an LBA.
std::uint8_t locate(Disk::Drive& drive, OpenDrive& open, const DiskAddress& address, Direction direction,
                    std::uint64_t& lba) {
    // Opening comes first, because fix_geometry() may read sector 0 and needs the size.
    if (std::uint8_t code = open.open(direction)) return code;
    if (std::uint8_t code = fix_geometry(drive, open, address)) return code;
    // Sectors count from 1, so address.sector must be at least 1. With 255 heads and 63 sectors,
    // cylinder 1, head 0, sector 1 is (1 * 255 + 0) * 63 + 0 = LBA 16065.
    lba = static_cast<std::uint64_t>(address.sector - 1);
    // Without a geometry, cylinder and head are both 0 and would add nothing.
    if (const auto& g = drive.geometry) {
        lba += (static_cast<std::uint64_t>(address.cylinder) * static_cast<std::uint64_t>(g->heads) +
                static_cast<std::uint64_t>(address.head)) * static_cast<std::uint64_t>(g->sectors);
    }
    return status::ok;
}

}  // namespace

std::uint8_t Disk::read(const DiskAddress& address, Sector& image) {
    Drive& drive = this->drive(address.drive);
    OpenDrive open(address.drive, drive.path);
    std::uint64_t lba = 0;
    if (std::uint8_t code = locate(drive, open, address, Direction::read, lba)) return code;
    // Read into a local buffer, so `image` keeps its old contents when the read fails.
    Sector bytes{};
    if (std::uint8_t code = open.transfer(lba, bytes.data(), Direction::read)) return code;
    image = bytes;
    return status::ok;
}

std::uint8_t Disk::write(const DiskAddress& address, const Sector& image) {
    Drive& drive = this->drive(address.drive);
    OpenDrive open(address.drive, drive.path);
    std::uint64_t lba = 0;
    if (std::uint8_t code = locate(drive, open, address, Direction::write, lba)) return code;
    if (open.block_device()) open.lock();
    Sector bytes = image;
    if (std::uint8_t code = open.transfer(lba, bytes.data(), Direction::write)) return code;
    // A failed flush returns here, so the kernel is asked to re-read the partitions only after the
    // sector has been flushed.
    if (std::uint8_t code = open.flush()) return code;
    if (open.block_device()) open.reread_partitions();
    return status::ok;
}

}  // namespace mxk
