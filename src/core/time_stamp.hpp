#pragma once

#include <cstdint>
#include <string>

namespace kelvor::time_stamp {

// Nanoseconds since 1970-01-01 00:00:00 UTC in decimal, 0 when the clock reads earlier. Readings taken
// by one process never repeat, so names built from them in a row always differ even on clocks whose
// resolution is coarser than a nanosecond.
std::string nanoseconds_since_epoch();

} // namespace kelvor::time_stamp
