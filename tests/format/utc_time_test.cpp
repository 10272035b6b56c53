#include "format/utc_time.h"

#include <regex>

#include <gtest/gtest.h>

namespace upd::format {
namespace {

TEST(UtcTimestamp, CivilDatesFromSecondCounts) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},    // leap day of a century leap year
      {4102444799, "2099-12-31T23:59:59Z"},   // last second of 2099
      {1772874302, "2026-03-07T09:05:02Z"},   // zero padding of every field
      {1709251199, "2024-02-29T23:59:59Z"},   // last second of a leap day
      {1709251200, "2024-03-01T00:00:00Z"},
      {4107542400, "2100-03-01T00:00:00Z"},   // 2100 is not a leap year
      {253402300800, "10000-01-01T00:00:00Z"},  // years above 9999 get more digits
      {-1, "1970-01-01T00:00:00Z"},           // a clock before 1970 keeps the shape
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(format_utc_timestamp(c.seconds), c.text);
  }
}

TEST(UtcTimestamp, NowHasTheLogShape) {
  EXPECT_TRUE(std::regex_match(utc_timestamp(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
}

}  // namespace
}  // namespace upd::format
