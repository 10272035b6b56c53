// UTC timestamps for log lines and for the time fields of the release records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace upd::format {

// The current UTC time as "YYYY-MM-DDTHH:MM:SSZ" (whole seconds).
std::string utc_timestamp();

// The same text for a count of seconds since 1970-01-01T00:00:00Z. A negative count
// (a clock set before 1970) gives "1970-01-01T00:00:00Z": log lines keep their shape
// and the program goes on. Years above 9999 print with more digits.
std::string format_utc_timestamp(std::int64_t seconds_since_epoch);

// Reads the text format_utc_timestamp writes back into seconds since 1970-01-01:
// "YYYY-MM-DDTHH:MM:SSZ" with at least four year digits (no sign), a real calendar
// date, hours 00-23, minutes and seconds 00-59, and nothing before or after. Any
// other text (another zone, fractions, a leap second, a date before 1970) gives
// nothing.
std::optional<std::int64_t> parse_utc_timestamp(std::string_view text);

}  // namespace upd::format
