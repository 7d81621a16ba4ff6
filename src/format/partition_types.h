// Short names of the partition types a user meets most, for listings.
#pragma once

#include <cstdint>
#include <string_view>

namespace mxk {

// Empty for a type that is not among them.
std::string_view partition_type_name(std::uint32_t type);

}  // namespace mxk
