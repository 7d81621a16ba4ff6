#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "backup/backup_file.h"
#include "backup/backup_format.h"
#include "backup/field_reader.h"
#include "program/fatal.h"
#include "services/console/console.h"

namespace mxk {
namespace {

// Opens an ordinary file only: without O_NONBLOCK a FIFO would wait for a
// writer, and neither a FIFO nor a directory holds a backup.
int open_backup(const std::string& name) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw FatalFileError{name, "cannot open", errno};
    struct stat status {};
    int error = 0;
    if (::fstat(fd, &status) != 0) error = errno;
    else if (S_ISDIR(status.st_mode)) error = EISDIR;
    else if (!S_ISREG(status.st_mode)) error = EINVAL;
    if (error != 0) {
        ::close(fd);
        throw FatalFileError{name, error == EINVAL ? "cannot open, not a regular file" : "cannot open", error};
    }
    return fd;
}

struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
};

// The stored image with the signature back in place, read one way; empty
// when the header or the marker bytes are wrong.
std::optional<Sector> checked_image(FieldReader& reader, const std::string& version, int drive) {
    const std::string marker = reader.read_field();
    const std::string version_field = reader.read_field();
    const std::string drive_field = reader.read_field();
    if (marker != kBackupMarker || version_field != version || drive_field != std::to_string(drive)) {
        return std::nullopt;
    }
    Sector image = reader.read_stored_image();
    if (image[kSectorSize - 2] != kMarkerByte || image[kSectorSize - 1] != kMarkerByte) return std::nullopt;
    image[kSectorSize - 2] = 0x55;
    image[kSectorSize - 1] = 0xAA;
    return image;
}

}  // namespace

void read_backup(Program& program, int drive, const std::string& full_name) {
    program.backup.reset();
    program.console.print(kValidating);
    const Closer file{open_backup(full_name)};
    std::optional<Sector> image;
    try {
        FieldReader reader(file.fd, full_name);
        image = checked_image(reader, program.version, drive);
    } catch (const FatalFileError& ended) {
        if (ended.error != 0) throw;
        // Lines that end in LF alone run together into one field, and the
        // file ends early; read with LF as a line end, they are lines again.
        // A file that reads the first way is never read the second.
        FieldReader reader(file.fd, full_name, LineEnds::cr_or_lf);
        image = checked_image(reader, program.version, drive);
    }
    if (image) {
        program.backup = image;
        print_line(program.console, kValidated);
        return;
    }
    program.console.end_line();
    print_line(program.console, "- Backup MBR validate failed;");
    print_line(program.console, "  " + full_name + " does not contain valid MBR backup / wrong drive selected");
    program.exit_status = ExitStatus::failed;
}

}  // namespace mxk
