#include "arena.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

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

// allocateSmall for sizes and alignments fixed when compiling: every place
// is aligned, none overlaps another (each is filled and checked after all
// were handed out), and the arena takes new blocks as it fills, starting
// from an empty arena.
template <std::size_t kBytes, std::size_t kAlign>
void checkSmallAllocations(std::size_t count) {
  Arena arena;
  std::vector<unsigned char*> places;
  for (std::size_t i = 0; i < count; ++i) {
    auto* p = static_cast<unsigned char*>(arena.allocateSmall<kBytes, kAlign>());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % kAlign, 0u) << kBytes << "/" << kAlign;
    std::memset(p, static_cast<int>(i & 0xFF), kBytes);
    places.push_back(p);
  }
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t b = 0; b < kBytes; ++b) {
      ASSERT_EQ(places[i][b], static_cast<unsigned char>(i & 0xFF)) << kBytes << "/" << kAlign;
    }
  }
  EXPECT_GE(arena.usedBytes(), count * kBytes);
}

TEST(ArenaSmall, AlignedDistinctPlacesAcrossBlocks) {
  // Well past the first block of 64 KB, so that several blocks are taken.
  checkSmallAllocations<16, 8>(20000);
  checkSmallAllocations<24, 8>(20000);
  checkSmallAllocations<40, 8>(10000);
  checkSmallAllocations<3, 1>(50000);
  checkSmallAllocations<8, 16>(20000);
}

TEST(ArenaSmall, MixedWithUnalignedAllocations) {
  // Odd-sized texts leave the room unaligned; a node placed after one is
  // still aligned and does not overlap it.
  Arena arena;
  for (int i = 0; i < 10000; ++i) {
    auto* text = static_cast<char*>(arena.allocate(static_cast<std::size_t>(i % 7) + 1, 1));
    std::memset(text, 't', static_cast<std::size_t>(i % 7) + 1);
    auto* node = static_cast<char*>(arena.allocateSmall<16, 8>());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(node) % 8, 0u);
    EXPECT_GE(node, text + i % 7 + 1);
    std::memset(node, 'n', 16);
    EXPECT_EQ(text[i % 7], 't');
  }
}

}  // namespace
}  // namespace qz
