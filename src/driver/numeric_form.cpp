/*
 * Formats a number with a blank or minus before it and a blank after: 5 gives " 5 ", -5 gives "-5
 * ".
 */
#include <string>

#include "driver/program.h"

namespace mxk {

std::string numeric_form(long value) {
    return (value < 0 ? "-" : " ") + std::to_string(value < 0 ? -value : value) + " ";
}

}  // namespace mxk
