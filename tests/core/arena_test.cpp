#include "arena.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace qz {
namespace {

TEST(ArenaGiveBack, TheNextAllocationTakesTheRoomGivenBack) {
  Arena arena;
  auto* a = static_cast<char*>(arena.allocate(100, 1));
  arena.giveBack(a + 40, a + 100);
  EXPECT_EQ(arena.usedBytes(), 40u);
  auto* b = static_cast<char*>(arena.allocate(60, 1));
  EXPECT_EQ(b, a + 40);
  // Giving back everything of the latest allocation leaves room for the
  // next one at the same place.
  arena.giveBack(b, b + 60);
  EXPECT_EQ(static_cast<char*>(arena.allocate(1, 1)), b);
}

TEST(ArenaGiveBack, RoomBehindALaterAllocationStaysTaken) {
  Arena arena;
  auto* a = static_cast<char*>(arena.allocate(100, 1));
  auto* b = static_cast<char*>(arena.allocate(16, 1));
  std::memset(b, 'b', 16);
  // `a`'s end is no longer where the arena's room begins: nothing changes,
  // and `b` is never handed out again.
  arena.giveBack(a + 10, a + 100);
  EXPECT_EQ(arena.usedBytes(), 116u);
  auto* c = static_cast<char*>(arena.allocate(16, 1));
  EXPECT_GE(c, b + 16);
  std::memset(c, 'c', 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(b[i], 'b');
}

TEST(ArenaGiveBack, WorksAcrossANewBlock) {
  Arena arena;
  arena.allocate(10, 1);
  // Larger than the first block: the arena starts a new one for it.
  constexpr std::size_t kLarge = std::size_t{1} << 20;
  auto* big = static_cast<char*>(arena.allocate(kLarge, 1));
  big[kLarge - 1] = 'x';
  const std::size_t before = arena.usedBytes();
  arena.giveBack(big + 100, big + kLarge);
  EXPECT_EQ(arena.usedBytes(), before - (kLarge - 100));
  EXPECT_EQ(static_cast<char*>(arena.allocate(8, 1)), big + 100);
}

}  // namespace
}  // namespace qz
