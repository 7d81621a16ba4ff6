#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "backup/backup_file.h"
#include "backup/backup_format.h"
#include "backup/field_reader.h"
#include "driver/fatal.h"
#include "services/console.h"
#include "services/signals.h"

namespace mxk {
namespace {

std::string directory_of(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

// The old file's permissions, or those of a newly created file.
mode_t mode_for(const std::string& name) {
    struct stat old {};
    if (::lstat(name.c_str(), &old) == 0 && S_ISREG(old.st_mode)) return old.st_mode & 0777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// A new file beside the backup file, created exclusively so that no existing
// file or link is followed. It is removed unless it takes the backup's place,
// so a failure at any step leaves the old backup as it was.
class NewFile {
public:
    explicit NewFile(const std::string& name) : name_(name), path_(name + ".XXXXXX") {
        fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
        if (fd_ < 0) {
            path_.clear();
            fail("cannot create");
        }
        remove_on_signal(path_.c_str());
        if (::fchmod(fd_, mode_for(name)) != 0) {
            const int error = errno;
            discard();
            fail("cannot create", error);
        }
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile() { discard(); }

    int fd() const { return fd_; }

    void write_all(const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) fail("cannot write", n < 0 ? errno : ENOSPC);
            done += static_cast<std::size_t>(n);
        }
        if (::fsync(fd_) != 0) fail("cannot flush");
    }

    // The new file becomes the backup file, and the directory entry reaches the disk.
    void replace_backup() {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) fail("cannot close");
        if (::rename(path_.c_str(), name_.c_str()) != 0) fail("cannot replace");
        remove_on_signal(nullptr);
        path_.clear();
        const int directory = ::open(directory_of(name_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (directory < 0) fail("cannot flush its directory");
        const bool flushed = ::fsync(directory) == 0;
        const int error = errno;
        ::close(directory);
        if (!flushed) fail("cannot flush its directory", error);
    }

private:
    void discard() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) {
            ::unlink(path_.c_str());
            remove_on_signal(nullptr);
        }
        fd_ = -1;
        path_.clear();
    }

    [[noreturn]] void fail(const char* step, int error = errno) { throw FatalFileError{name_, step, error}; }

    std::string name_;
    std::string path_;  // empty once there is nothing to remove
    int fd_ = -1;
};

}  // namespace

void write_backup(Program& program, int drive) {
    const std::string& name = program.switches.file_name;
    program.sector[kSectorSize - 2] = kMarkerByte;
    program.sector[kSectorSize - 1] = kMarkerByte;

    NewFile file(name);
    file.write_all(format_backup(program.sector, program.version, drive));

    FieldReader reader(file.fd(), name);
    for (int line = 0; line < 3; ++line) reader.read_field();
    if (reader.read_stored_image() != program.sector) {
        program.console.print("- Verify failed. Backup NOT written to file " + name);
        program.console.end_line();
        program.exit_status = ExitStatus::failed;
        return;
    }
    file.replace_backup();
    program.console.print("Backup written to file " + name + ", verified");
    program.console.end_line();
}

}  // namespace mxk
