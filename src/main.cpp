#include <cstdio>
#include <cstring>
#include <string>

#include "driver/driver.h"
#include "driver/fatal.h"
#include "services/console.h"
#include "services/disk.h"

int main(int argc, char** argv) {
    // The command tail is the arguments joined by single blanks.
    std::string command_tail;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) command_tail += ' ';
        command_tail += argv[i];
    }

    auto console = mxk::make_console();
    mxk::Disk disk = mxk::Disk::from_environment();
    mxk::Program program{*console, disk};
    mxk::ExitStatus status;
    try {
        status = mxk::run_program(program, command_tail);
    } catch (const mxk::FatalFileError& failure) {
        console->flush();
        const char* reason = failure.error != 0 ? std::strerror(failure.error) : "unexpected end of file";
        std::fprintf(stderr, "mx-kelv: %s: %s: %s\n", failure.file.c_str(), failure.step.c_str(), reason);
        status = mxk::ExitStatus::failed;
    }
    console->flush();
    return static_cast<int>(status);
}
