#include "services/diagnostics.h"

#include <cstdio>
#include <string>

#include "services/console.h"

namespace mxk {
namespace {

Console* attached = nullptr;

}  // namespace

void attach_diagnostics(Console* console) { attached = console; }

void diagnostic_line(std::string_view text) {
    if (attached != nullptr) attached->flush();
    const std::string line = "mx-kelv: " + std::string(text) + "\n";
    std::fputs(line.c_str(), stderr);
}

}  // namespace mxk
