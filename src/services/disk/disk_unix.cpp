#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "format/entries.h"
#include "services/process/diagnostics.h"
#include "services/disk/disk.h"

namespace mxk {
namespace {

using Direction = Disk::Direction;

constexpr std::uint8_t kProtectiveType = 0xEE;

void diagnose(int drive, const std::string& path, const std::string& reason) {
    const std::string disk = "disk " + std::to_string(drive);
    diagnostic_line(path.empty() ? disk + ": " + reason : disk + " (" + path + "): " + reason);
}

std::uint8_t status_of(int error, Direction direction) {
    switch (error) {
    case ENOENT: case ENXIO: case ENODEV: case EISDIR: case ENOTDIR: case ELOOP:
        return status::not_present;
    case EROFS: case EACCES: case EPERM:
        return direction == Direction::write ? status::write_protected : status::not_ready;
    case EIO:
        return direction == Direction::write ? status::write_fault : status::read_error;
    case ENOSPC: case EDQUOT: case EFBIG:
        return status::write_fault;
    case EBUSY: case ENOMEDIUM:
        return status::not_ready;
    default:
        return status::undefined;
    }
}

// A whole disk only when sysfs says so for certain: the device is listed and
// has no partition number. Unsure (no /sys, an unreadable entry) is no.
bool whole_disk(dev_t device) {
    const std::filesystem::path entry =
        "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    std::error_code error;
    if (!std::filesystem::is_directory(entry, error) || error) return false;
    const bool partition = std::filesystem::exists(entry / "partition", error);
    return !partition && !error;
}

}  // namespace

// One drive opened for I/O, with its lock, for the length of one call or of a hold.
class OpenDrive {
public:
    OpenDrive(int drive, std::string path) : drive_(drive), path_(std::move(path)) {}
    ~OpenDrive() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenDrive(const OpenDrive&) = delete;
    OpenDrive& operator=(const OpenDrive&) = delete;

    // Opened for `first`, the call that opens it, and locked for `access`.
    std::uint8_t open(Access access, Direction first) {
        if (path_.empty()) return fail(status::not_present, "not mapped to an image file or device");
        // O_NONBLOCK: a FIFO at the path must not hang the open; cleared below.
        const int flags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        if (first == Direction::write || access == Access::exclusive) {
            fd_ = ::open(path_.c_str(), O_RDWR | flags);
            if (fd_ < 0 && first == Direction::write) return fail_errno(first);
            // A read in a hold that cannot write still reads; the write is
            // refused when it comes, as it would be without the hold.
            if (fd_ < 0) write_error_ = errno;
        }
        if (fd_ < 0) fd_ = ::open(path_.c_str(), O_RDONLY | flags);
        if (fd_ < 0) return fail_errno(first);
        struct stat info {};
        if (::fstat(fd_, &info) != 0) return fail_errno(first);
        block_device_ = S_ISBLK(info.st_mode);
        if (!block_device_ && !S_ISREG(info.st_mode)) {
            return fail(status::not_present, "not a regular file or block device");
        }
        // A failed F_GETFL gives -1, all flags: O_APPEND would send the write to the end.
        const int mode = ::fcntl(fd_, F_GETFL);
        if (mode < 0 || ::fcntl(fd_, F_SETFL, mode & ~O_NONBLOCK) != 0) return fail_errno(first);
        if (std::uint8_t code = lock(access, first)) return code;
        if (block_device_) {
            int sector_size = 0;
            if (::ioctl(fd_, BLKSSZGET, &sector_size) != 0) return fail_errno(first);
            if (sector_size != 512) {
                return fail(status::not_present, "logical sector size is " + std::to_string(sector_size) +
                                                     " bytes; only 512-byte sectors can be addressed");
            }
            if (::ioctl(fd_, BLKGETSIZE64, &size_) != 0) return fail_errno(first);
            whole_disk_ = whole_disk(info.st_rdev);
        } else {
            size_ = static_cast<std::uint64_t>(info.st_size);
        }
        return status::ok;
    }

    std::uint64_t sectors() const { return size_ / kSectorSize; }

    // Moves one sector; never past the end, so an image file never grows.
    std::uint8_t transfer(std::uint64_t lba, std::uint8_t* bytes, Direction direction) {
        const std::uint8_t code = move(lba, bytes, direction);
        if (code != status::ok) note(reason_);
        return code;
    }

    // The same without a diagnostic, for a look the user did not ask for.
    std::uint8_t move(std::uint64_t lba, std::uint8_t* bytes, Direction direction) {
        if (lba >= sectors()) {
            reason_ = "sector " + std::to_string(lba) + " lies beyond the end (" + std::to_string(sectors()) +
                      " sectors)";
            return status::not_found;
        }
        std::size_t done = 0;
        while (done < kSectorSize) {
            const off_t at = static_cast<off_t>(lba * kSectorSize + done);
            const ssize_t n = direction == Direction::write ? ::pwrite(fd_, bytes + done, kSectorSize - done, at)
                                                            : ::pread(fd_, bytes + done, kSectorSize - done, at);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                const int error = errno;
                reason_ = std::strerror(error);
                return status_of(error, direction);
            }
            if (n == 0) {
                reason_ = "short transfer at the end";
                return status::not_found;
            }
            done += static_cast<std::size_t>(n);
        }
        return status::ok;
    }

    // Whether a write may follow: a hold that could only read refuses it now.
    std::uint8_t writable() {
        if (write_error_ == 0) return status::ok;
        return fail(status_of(write_error_, Direction::write), std::strerror(write_error_));
    }

    std::uint8_t flush() {
        while (::fdatasync(fd_) != 0) {
            if (errno != EINTR) return fail_errno(Direction::write);
        }
        return status::ok;
    }

    void reread_partitions() {
        if (!whole_disk_) return;
        if (::ioctl(fd_, BLKRRPART) == 0) return;
        note(std::string("the kernel keeps its old partition table until the disk is re-read (") +
             std::strerror(errno) + ")");
    }

    // A move that failed unasked, told after all.
    std::uint8_t report(std::uint8_t code, const std::string& what) {
        note(what + ": " + reason_);
        return code;
    }

    std::uint8_t fail(std::uint8_t code, const std::string& reason) {
        note(reason);
        return code;
    }

    void note(const std::string& text) const { diagnose(drive_, path_, text); }

private:
    std::uint8_t fail_errno(Direction direction) {
        const int error = errno;
        return fail(status_of(error, direction), std::strerror(error));
    }

    // udev probes a disk under a shared lock, so an exclusive one keeps it
    // from reading a half-written table; and two runs never interleave.
    std::uint8_t lock(Access access, Direction direction) {
        const int error = lock_within(fd_, access);
        if (error == 0) return status::ok;
        if (error == EWOULDBLOCK) {
            return fail(status::not_ready, "the disk is locked by another program; gave up after " +
                                               std::to_string(kLockWait.count()) + " seconds");
        }
        return fail(status_of(error, direction), std::string("cannot lock: ") + std::strerror(error));
    }

    int drive_;
    std::string path_;
    int fd_ = -1;
    int write_error_ = 0;  // why the drive could not be opened for writing
    bool block_device_ = false;
    bool whole_disk_ = false;
    std::uint64_t size_ = 0;
    std::string reason_;
};

namespace {

// Rules in order: the setting, the MBR's own geometry, the size. Cylinder 0,
// head 0 is the same sector under every geometry, so the MBR itself is
// reached without a look at the MBR.
std::uint8_t fix_geometry(Disk::Drive& drive, OpenDrive& open, const DiskAddress& address) {
    if (drive.geometry) return status::ok;
    if (!drive.chs_setting.empty()) {
        drive.geometry = parse_chs_setting(drive.chs_setting);
        if (!drive.geometry) {
            return open.fail(status::not_present, "MX_KELV_CHS" + std::to_string(address.drive - 128) + "=" +
                                                      drive.chs_setting +
                                                      ": expected HEADS/SECTORS, heads 1-255, sectors 1-63");
        }
        return status::ok;
    }
    if (address.cylinder == 0 && address.head == 0) return status::ok;
    Sector mbr{};
    const std::uint8_t code = open.move(0, mbr.data(), Direction::read);
    if (code == status::ok) {
        drive.geometry = geometry_from_mbr(mbr);
    } else if (code != status::not_found) {
        // A geometry guessed past an unreadable MBR could send an EPBR to another sector.
        return open.report(code, "sector 0, which gives the geometry, cannot be read");
    }
    if (!drive.geometry) drive.geometry = geometry_from_size(open.sectors());
    return status::ok;
}

// The address as an LBA, once the geometry is fixed.
std::uint8_t locate(Disk::Drive& drive, OpenDrive& open, const DiskAddress& address, std::uint64_t& lba) {
    if (std::uint8_t code = fix_geometry(drive, open, address)) return code;
    lba = static_cast<std::uint64_t>(address.sector - 1);
    if (const auto& g = drive.geometry) {
        lba += (static_cast<std::uint64_t>(address.cylinder) * static_cast<std::uint64_t>(g->heads) +
                static_cast<std::uint64_t>(address.head)) * static_cast<std::uint64_t>(g->sectors);
    }
    return status::ok;
}

// A GUID partition table keeps a protective entry (type EEh) in the MBR; the
// program asks no confirmation, so the user at least hears of it.
void note_protective_entry(OpenDrive& open, std::uint64_t lba, const Sector& image) {
    if (lba != 0) return;
    Sector current{};
    if (open.move(0, current.data(), Direction::read) != status::ok || current == image) return;
    const FieldTable fields = fields_of(current);
    const auto protective = [](const auto& f) { return f[4] == kProtectiveType; };  // field 4: the type
    if (std::any_of(fields.begin(), fields.end(), protective)) {
        open.note("the disk has a GUID partition table, which this change to its MBR may break");
    }
}

}  // namespace

Disk::Disk() = default;
Disk::~Disk() = default;
Disk::Disk(Disk&&) noexcept = default;
Disk& Disk::operator=(Disk&&) noexcept = default;

void Disk::begin_hold(int drive, Access access) { hold_ = Hold{drive, access, nullptr}; }

void Disk::end_hold() { hold_.reset(); }

std::uint8_t Disk::read(const DiskAddress& address, Sector& image) {
    Sector bytes{};
    if (std::uint8_t code = transfer(address, Direction::read, bytes)) return code;
    image = bytes;
    return status::ok;
}

std::uint8_t Disk::write(const DiskAddress& address, const Sector& image) {
    Sector bytes = image;
    return transfer(address, Direction::write, bytes);
}

std::uint8_t Disk::transfer(const DiskAddress& address, Direction direction, Sector& bytes) {
    Drive& drive = this->drive(address.drive);
    const bool held = hold_ && hold_->drive == address.drive;
    std::unique_ptr<OpenDrive> own;
    std::unique_ptr<OpenDrive>& open = held ? hold_->open : own;
    if (!open) {
        // A drive that failed to open is tried afresh at the next call, as without a hold.
        auto opening = std::make_unique<OpenDrive>(address.drive, drive.path);
        const Access access = held ? hold_->access : direction == Direction::write ? Access::exclusive : Access::shared;
        if (std::uint8_t code = opening->open(access, direction)) return code;
        open = std::move(opening);
    }
    std::uint64_t lba = 0;
    if (std::uint8_t code = locate(drive, *open, address, lba)) return code;
    if (direction == Direction::read) return open->transfer(lba, bytes.data(), Direction::read);

    if (std::uint8_t code = open->writable()) return code;
    note_protective_entry(*open, lba, bytes);
    if (std::uint8_t code = open->transfer(lba, bytes.data(), Direction::write)) return code;
    if (std::uint8_t code = open->flush()) return code;
    open->reread_partitions();
    return status::ok;
}

}  // namespace mxk
