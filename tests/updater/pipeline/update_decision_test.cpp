/*
 * Checks held_by_rollout, the staged-rollout part of the update decision, against a table of feeds
 * and installations. Each case builds a feed whose latest build is 20 and passes a draw callback
 * that counts its calls. A case therefore proves two things: whether the build is held back, and
 * whether the installation's number was asked for at all. The expectations put the share at
 * percent times 100 on numbers up to 9999: at 10%, 999 is offered and 1000 is held; at 1%, 99 is
 * offered and 100 is held.
 */
#include <optional>

#include <gtest/gtest.h>

#include "updater/pipeline/update_check.h"

namespace upd::engine {
namespace {

// One row of the table: held and drawn are the expected results, the other fields are the inputs.
struct RolloutCase {
  const char* name;
  std::optional<std::uint32_t> percent;  // the feed's rollout_percent
  std::uint64_t installed;               // 0: nothing installed
  bool critical = false;                 // the latest build's own mark
  std::optional<std::uint64_t> critical_since;
  std::uint32_t draw = 0;  // the installation's number
  bool held = false;
  bool drawn = false;  // whether the installation's number was asked for
};

// The staged rollout's part of the update decision, for a feed whose latest build 20
// is newer than every installed build below.
TEST(UpdateDecision, StagedRolloutOffersTheBuildBelowItsShare) {
  const RolloutCase cases[] = {
      {"no rollout field: offered as always", std::nullopt, 10, false, std::nullopt, 9999, false, false},
      {"number below the share", 10, 10, false, std::nullopt, 999, false, true},
      {"number at the share", 10, 10, false, std::nullopt, 1000, true, true},
      {"number above the share", 10, 10, false, std::nullopt, 5000, true, true},
      {"0% holds back the lowest number", 0, 10, false, std::nullopt, 0, true, true},
      {"100% offers the highest number", 100, 10, false, std::nullopt, 9999, false, true},
      {"1% offers the first hundred numbers", 1, 10, false, std::nullopt, 99, false, true},
      {"1% holds back the next", 1, 10, false, std::nullopt, 100, true, true},
      {"a critical build ignores the rollout", 0, 10, true, std::nullopt, 9999, false, false},
      {"below critical_since ignores the rollout", 0, 10, false, 15, 9999, false, false},
      {"at critical_since the rollout counts", 0, 15, false, 15, 9999, true, true},
      {"a fresh install takes the latest build", 0, 0, false, std::nullopt, 9999, false, false},
  };
  for (const RolloutCase& c : cases) {
    SCOPED_TRACE(c.name);
    format::Feed feed;
    feed.channel = "stable";
    feed.platform = "win32-x64";
    feed.latest = format::FeedLatest{20, "1.0.20", "", "2026-12-01", "manifest-20-win32-x64.json", std::nullopt,
                                     c.critical, 1, 1};
    feed.latest->rollout_percent = c.percent;
    feed.critical_since = c.critical_since;
    int asked = 0;
    // The callback counts its calls. A number is drawn only when the rollout itself decides, not
    // when a missing field, a critical mark, an install below critical_since or a fresh install
    // settles the case first.
    const RolloutDraw draw = [&] {
      ++asked;
      return c.draw;
    };
    EXPECT_EQ(held_by_rollout(feed, c.installed, draw), c.held);
    EXPECT_EQ(asked, c.drawn ? 1 : 0);
  }
}

// Without a latest build there is nothing to hold back, whatever the number.
TEST(UpdateDecision, AFeedWithoutLatestHoldsNothingBack) {
  format::Feed feed;
  EXPECT_FALSE(held_by_rollout(feed, 10, [] { return 0u; }));
}

}  // namespace
}  // namespace upd::engine
