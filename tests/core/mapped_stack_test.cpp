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

// A stack told how many values to expect: from a megabyte of them on, its
// first mapping has room for them all, aligned to a huge page; below that,
// or told too late, it starts with its usual 4 MB. Either way values
// survive growing past the first room, and a released stack forgets the
// expectation.
TEST(MappedStack, FirstRoomSizedForTheExpectation) {
  constexpr std::size_t kUsual = (std::size_t{4} << 20) / sizeof(std::uint64_t);
  constexpr std::size_t kHuge = (std::size_t{2} << 20) / sizeof(std::uint64_t);
  struct Case {
    const char* what;
    std::size_t expected;
    bool pushFirst;  // a value pushed before expect()
    std::size_t room;  // values the first mapping holds
    bool aligned;      // to a huge page
  };
  const Case cases[] = {
      {"taken up", 5 * kHuge / 2, false, 3 * kHuge, true},
      {"taken up, one huge page", kHuge / 2, false, kHuge, true},
      {"below a megabyte", kHuge / 4, false, kUsual, false},
      {"told too late", 3 * kHuge, true, kUsual, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MappedStack<std::uint64_t> s;
    if (c.pushFirst) s.push_back(valueAt(0));
    s.expect(c.expected);
    if (!c.pushFirst) s.push_back(valueAt(0));
    EXPECT_EQ(static_cast<std::size_t>(s.limit() - s.data()), c.room);
    if (c.aligned) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(s.data()) % (std::size_t{2} << 20), 0u);
    }
    const std::size_t many = c.room * 2 + 3;
    for (std::size_t i = 1; i < many; ++i) s.push_back(valueAt(i));
    EXPECT_TRUE(holdsValuesUpTo(s, many));
    s.release();
    s.push_back(valueAt(0));
    EXPECT_EQ(static_cast<std::size_t>(s.limit() - s.data()), kUsual);
  }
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
