// The mapped stack: values survive every growth (in place or moved), and a
// stack cut back, cleared or released takes new values as a fresh one does.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "mapped_stack.h"

namespace qz {
namespace {

// A value that tells where it was pushed.
std::uint64_t valueAt(std::size_t i) { return i * 0x9E3779B97F4A7C15ull + 1; }

bool holdsValuesUpTo(MappedStack<std::uint64_t>& s, std::size_t n) {
  if (s.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (s.data()[i] != valueAt(i)) return false;
  }
  return true;
}

TEST(MappedStack, ValuesSurviveEveryGrowth) {
  MappedStack<std::uint64_t> s;
  EXPECT_TRUE(s.empty());
  // The first mapping holds 4 MB; three growths take it to 32 MB. Other
  // mappings made on the way leave the stack less room to grow in place.
  constexpr std::size_t kFirst = (std::size_t{4} << 20) / sizeof(std::uint64_t);
  std::vector<void*> others;
  for (std::size_t i = 0; i < kFirst * 8 + 3; ++i) {
    if (i % (kFirst / 2) == 0) others.push_back(mapStackBytes(nullptr, 0, 4096));
    s.push_back(valueAt(i));
  }
  EXPECT_TRUE(holdsValuesUpTo(s, kFirst * 8 + 3));
  EXPECT_EQ(s.end() - s.begin(), static_cast<std::ptrdiff_t>(kFirst * 8 + 3));
  for (void* o : others) ::munmap(o, 4096);
}

TEST(MappedStack, CutBackClearedAndReleasedStacksTakeNewValues) {
  MappedStack<std::uint64_t> s;
  constexpr std::size_t kMany = (std::size_t{4} << 20) / sizeof(std::uint64_t) + 10;
  for (std::size_t i = 0; i < kMany; ++i) s.push_back(valueAt(i));
  s.shrinkTo(kMany / 2);
  EXPECT_TRUE(holdsValuesUpTo(s, kMany / 2));
  for (std::size_t i = kMany / 2; i < kMany + 5; ++i) s.push_back(valueAt(i));
  EXPECT_TRUE(holdsValuesUpTo(s, kMany + 5));
  s.clear();
  EXPECT_TRUE(s.empty());
  s.push_back(valueAt(0));
  EXPECT_TRUE(holdsValuesUpTo(s, 1));
  s.release();
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.data(), nullptr);
  for (std::size_t i = 0; i < kMany; ++i) s.push_back(valueAt(i));
  EXPECT_TRUE(holdsValuesUpTo(s, kMany));
}

// The way the parser's loop uses the stack: the top kept in a local
// pointer, compared with the end of the room, and room made through the
// stack when it runs out; values survive every growth, and a size set from
// the pointer is the stack's size.
TEST(MappedStack, TopKeptOutsideTheStack) {
  MappedStack<std::uint64_t> s;
  s.push_back(valueAt(0));
  std::uint64_t* top = s.end() - 1;
  constexpr std::size_t kMany = (std::size_t{4} << 20) / sizeof(std::uint64_t) * 3 + 7;
  for (std::size_t i = 1; i < kMany; ++i) {
    if (top + 1 == s.limit()) {
      s.setEnd(top + 1);
      s.reserveOne();
      top = s.end() - 1;
      ASSERT_LT(top + 1, s.limit());
    }
    *++top = valueAt(i);
  }
  s.setEnd(top + 1);
  EXPECT_TRUE(holdsValuesUpTo(s, kMany));
  // Cut back through the pointer, then pushed on as usual.
  s.setEnd(s.data() + 10);
  s.push_back(valueAt(10));
  EXPECT_TRUE(holdsValuesUpTo(s, 11));
}

}  // namespace
}  // namespace qz
