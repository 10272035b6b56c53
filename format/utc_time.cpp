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

namespace {

std::optional<std::int64_t> digits_value(std::string_view digits) {
  if (digits.empty() || digits.size() > 11) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Days since 1970-01-01 of a proleptic Gregorian date (days-from-civil, the inverse
// of the conversion above).
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = year / 400;
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

}  // namespace

std::optional<std::int64_t> parse_utc_timestamp(std::string_view text) {
  // Everything after the year has a fixed width: "-MM-DDTHH:MM:SSZ".
  constexpr std::size_t kTail = 16;
  if (text.size() < 4 + kTail) return std::nullopt;
  const std::size_t year_digits = text.size() - kTail;
  const std::string_view tail = text.substr(year_digits);
  if (tail[0] != '-' || tail[3] != '-' || tail[6] != 'T' || tail[9] != ':' || tail[12] != ':' || tail[15] != 'Z')
    return std::nullopt;
  const auto year = digits_value(text.substr(0, year_digits));
  const auto month = digits_value(tail.substr(1, 2));
  const auto day = digits_value(tail.substr(4, 2));
  const auto hour = digits_value(tail.substr(7, 2));
  const auto minute = digits_value(tail.substr(10, 2));
  const auto second = digits_value(tail.substr(13, 2));
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*year < 1970 || *month < 1 || *month > 12 || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int month_days = kDays[*month - 1] + (*month == 2 && leap ? 1 : 0);
  if (*day < 1 || *day > month_days) return std::nullopt;
  return days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
}

std::string utc_timestamp() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return format_utc_timestamp(std::chrono::floor<std::chrono::seconds>(now).count());
}

}  // namespace upd::format
