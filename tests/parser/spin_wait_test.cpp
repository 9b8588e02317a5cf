// The watch before a sleep shortens while the hand-over keeps not coming
// (the other thread has no processor to run on) and lengthens again once it
// comes while watching. Counted in looks at the condition, not in time.
#include <gtest/gtest.h>

#include <algorithm>

#include "spin_wait.h"

namespace qz {
namespace {

// Looks at the condition during one watch, the condition turning true at
// look `trueFrom` (never with 0).
struct Watch {
  int looks = 0;
  bool handedOver = false;
};

Watch watchOnce(SpinWait& spin, int trueFrom) {
  Watch w;
  w.handedOver = spin.spinUntil([&] {
    ++w.looks;
    return trueFrom != 0 && w.looks >= trueFrom;
  });
  return w;
}

TEST(SpinWait, WatchesShrinkWhileTheHandOverNeverComesAndGrowBackWhenItDoes) {
  SpinWait spin;
  const Watch first = watchOnce(spin, 0);
  EXPECT_FALSE(first.handedOver);
  EXPECT_EQ(first.looks, SpinWait::kLongest + 1);

  // Failed watches: each at most half as long as the one before, down to the
  // shortest, and never shorter.
  int previous = first.looks;
  for (int i = 0; i < 20; ++i) {
    const Watch w = watchOnce(spin, 0);
    EXPECT_FALSE(w.handedOver);
    EXPECT_LE(w.looks - 1, std::max((previous - 1) / 2, SpinWait::kShortest));
    previous = w.looks;
  }
  EXPECT_EQ(previous, SpinWait::kShortest + 1);

  // A hand-over already there costs one look and leaves the watch as it is.
  EXPECT_EQ(watchOnce(spin, 1).looks, 1);
  EXPECT_EQ(spin.limit(), SpinWait::kShortest);

  // Hand-overs that come while watching let the watch grow back to the
  // longest, which then catches a hand-over the short watch would have
  // missed.
  for (int i = 0; i < 20; ++i) {
    EXPECT_TRUE(watchOnce(spin, 2).handedOver);
  }
  EXPECT_EQ(spin.limit(), SpinWait::kLongest);
  const Watch late = watchOnce(spin, SpinWait::kLongest);
  EXPECT_TRUE(late.handedOver);
  EXPECT_EQ(late.looks, SpinWait::kLongest);
}

}  // namespace
}  // namespace qz
