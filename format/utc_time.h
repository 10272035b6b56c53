// UTC timestamps for log lines.
#pragma once

#include <cstdint>
#include <string>

namespace upd::format {

// The current UTC time as "YYYY-MM-DDTHH:MM:SSZ" (whole seconds).
std::string utc_timestamp();

// The same text for a count of seconds since 1970-01-01T00:00:00Z. A negative count
// (a clock set before 1970) gives "1970-01-01T00:00:00Z": log lines keep their shape
// and the program goes on. Years above 9999 print with more digits.
std::string format_utc_timestamp(std::int64_t seconds_since_epoch);

}  // namespace upd::format
