/*
 * Tests format_utc_timestamp, which turns a second count into UTC text, utc_timestamp for the
 * current time, and parse_utc_timestamp, which accepts only text in the shape that format writes.
 */
#include "format/utc_time.h"

#include <regex>

#include <gtest/gtest.h>

namespace upd::format {
namespace {

// Negative counts are expected to print as the epoch, and years past four digits simply get wider.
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

TEST(UtcTimestamp, ParsesWhatItWritesAndNothingElse) {
  for (const std::int64_t seconds : {std::int64_t{0}, std::int64_t{951782400}, std::int64_t{1709251199},
                                     std::int64_t{4107542400}, std::int64_t{253402300800}, std::int64_t{1772874302}}) {
    SCOPED_TRACE(seconds);
    // Each formatted count must parse back to the same number, the five-digit year included.
    EXPECT_EQ(parse_utc_timestamp(format_utc_timestamp(seconds)), seconds);
  }
  for (const char* text : {"", "2027-01-15T12:00:00", "2027-01-15 12:00:00Z", "2027-01-15T12:00:00.5Z",
                           "2027-01-15T12:00:00+00:00", "2027-1-15T12:00:00Z", "2027-13-01T00:00:00Z",
                           "2027-00-01T00:00:00Z", "2027-02-29T00:00:00Z", "2100-02-29T00:00:00Z",
                           "2027-04-31T00:00:00Z", "2027-01-15T24:00:00Z", "2027-01-15T12:60:00Z",
                           "2016-12-31T23:59:60Z", "1969-12-31T23:59:59Z", "+2027-01-15T12:00:00Z",
                           "027-01-15T12:00:00Z", "2027-01-15t12:00:00z", " 2027-01-15T12:00:00Z",
                           "99999999999999-01-01T00:00:00Z"}) {
    SCOPED_TRACE(text);
    // Every near miss is refused: a missing or lowercase T or Z, fractions, offsets, unpadded or
    // out-of-range fields, days a month lacks, a 60th second, times before 1970, signs, short
    // years, a leading space, and a year too large to hold.
    EXPECT_EQ(parse_utc_timestamp(text), std::nullopt);
  }
  EXPECT_EQ(parse_utc_timestamp("2024-02-29T23:59:59Z"), 1709251199);
}

}  // namespace
}  // namespace upd::format
