#pragma once

#include <cstdint>
#include <string>

namespace kelvor::time_stamp {

// Nanoseconds since 1970-01-01 00:00:00 UTC in decimal, 0 when the clock reads earlier. Readings taken
// by one process never repeat, so names built from them in a row always differ even on clocks whose
// resolution is coarser than a nanosecond.
std::string nanoseconds_since_epoch();

// Test seam: readings come from `clock` (nanoseconds since the epoch) instead of the system clock, as
// after the user set the clock; nullptr restores the system clock. Either way the next reading may be
// earlier than the last one, as it may be in a new process after the clock was set back.
void set_clock(std::int64_t (*clock)());

} // namespace kelvor::time_stamp
