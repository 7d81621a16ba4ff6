#include "actions/actions.h"

namespace mxk {

void write_signature(Program&) {}

}  // namespace mxk
