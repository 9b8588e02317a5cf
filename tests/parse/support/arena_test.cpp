#include "arena.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qz {
namespace {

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
