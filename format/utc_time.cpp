#include "format/utc_time.h"

#include <chrono>

#include <fmt/format.h>

namespace upd::format {

std::string format_utc_timestamp(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  const std::int64_t days = seconds / 86400;
  const std::int64_t rest = seconds % 86400;

  // Proleptic Gregorian date from a day count (civil-from-days), with years
  // starting in March so that the leap day is the last day of its year.
  const std::int64_t z = days + 719468;
  const std::int64_t era = z / 146097;
  const std::int64_t day_of_era = z - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t month_index = (5 * day_of_year + 2) / 153;
  const std::int64_t day = day_of_year - (153 * month_index + 2) / 5 + 1;
  const std::int64_t month = month_index < 10 ? month_index + 3 : month_index - 9;
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);

  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, month, day, rest / 3600, (rest % 3600) / 60,
                     rest % 60);
}

std::string utc_timestamp() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return format_utc_timestamp(std::chrono::floor<std::chrono::seconds>(now).count());
}

}  // namespace upd::format
