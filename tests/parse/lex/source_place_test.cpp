// Lines and columns worked out from byte offsets, in any order of asking.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "source_place.h"

namespace {

TEST(SourcePlaces, LineAndColumnOfEveryKindOfOffset) {
  // Line 2 starts with a two-byte character; line 3 is empty; the text ends
  // without a line feed.
  const std::string text = "ab\n\xc3\xa9x\n\nlast";
  struct Case {
    std::size_t offset;
    std::size_t line, column;
  } cases[] = {
      {0, 1, 1},  {2, 1, 3},   // the first byte; the line feed itself
      {3, 2, 1},  {5, 2, 3},   // after a two-byte character the column counts bytes
      {7, 3, 1},  {8, 4, 1},   // an empty line; the last line
      {12, 4, 5}, {99, 4, 5},  // the end of input and beyond it
  };
  // Asked in order, in reverse order and out of order, the answers agree.
  std::vector<Case> orders(std::begin(cases), std::end(cases));
  for (int pass = 0; pass < 3; ++pass) {
    qz::SourcePlaces places("t.z", text);
    for (const Case& c : orders) {
      SCOPED_TRACE(c.offset);
      const qz::LineColumn got = places.at(c.offset);
      EXPECT_EQ(got.line, c.line);
      EXPECT_EQ(got.column, c.column);
    }
    if (pass == 0) std::reverse(orders.begin(), orders.end());
    if (pass == 1) std::swap(orders[1], orders[5]);
  }
  qz::SourcePlaces places("songs/t.z", text);
  EXPECT_EQ(places.prefix(5), "songs/t.z:2:3: ");
}

}  // namespace
