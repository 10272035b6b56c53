#include "format/lending_pool.h"

#include <string>

#include <gtest/gtest.h>

namespace upd::format {
namespace {

// An object comes back through `on_return` and is lent again; leases at once get
// objects of their own; dropped idle objects are not lent again.
TEST(LendingPool, LendsKeptObjectsAndMakesNewOnesOnlyWhenNoneIsIdle) {
  int returned = 0;
  LendingPool<std::string> pool([&](std::string& text) {
    ++returned;
    text += " back";
  });
  const std::string* first = nullptr;
  {
    const LendingPool<std::string>::Lease lease(pool);
    *lease = "first";
    first = &*lease;
  }
  EXPECT_EQ(returned, 1);
  {
    const LendingPool<std::string>::Lease again(pool);
    EXPECT_EQ(&*again, first);
    EXPECT_EQ(*again, "first back");
    const LendingPool<std::string>::Lease beside(pool);
    EXPECT_NE(&*beside, first);
    EXPECT_TRUE(beside->empty());
  }
  EXPECT_EQ(returned, 3);
  pool.drop_idle();
  const LendingPool<std::string>::Lease fresh(pool);
  EXPECT_TRUE(fresh->empty());
}

}  // namespace
}  // namespace upd::format
