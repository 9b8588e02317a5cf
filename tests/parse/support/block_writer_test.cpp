#include "block_writer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "sink.h"

namespace qz {
namespace {

// Keeps every write apart, to see how the bytes were handed over.
class RecordingSink final : public ByteSink {
 public:
  void write(std::string_view bytes) override { writes.emplace_back(bytes); }

  std::string all() const {
    std::string s;
    for (const std::string& w : writes) s.append(w);
    return s;
  }

  std::vector<std::string> writes;
};

// What a writer is given, one step at a time.
struct Step {
  enum Kind { kAppend, kPut, kFill, kRoom, kRoomToEnd, kFlush } kind;
  std::string text;   // kAppend, kRoom: the bytes; kPut, kFill, kRoomToEnd: text[0]
  std::size_t count;  // kFill: how many; kRoomToEnd: the room asked for
};

std::string textOf(std::size_t n, char first) {
  std::string s(n, ' ');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(first + static_cast<char>(i % 23));
  return s;
}

// Runs the steps through a writer on `sink`; returns what they should give.
std::string run(ByteSink& sink, const std::vector<Step>& steps) {
  std::string expected;
  BlockWriter w(sink);
  for (const Step& s : steps) {
    switch (s.kind) {
      case Step::kAppend:
        w.append(s.text);
        expected += s.text;
        break;
      case Step::kPut:
        w.put(s.text[0]);
        expected += s.text[0];
        break;
      case Step::kFill:
        w.fill(s.text[0], s.count);
        expected.append(s.count, s.text[0]);
        break;
      case Step::kRoom: {
        char* at = w.room(s.text.size());
        for (char c : s.text) *at++ = c;
        w.commit(at);
        expected += s.text;
        break;
      }
      case Step::kRoomToEnd: {
        // All the room up to its end, more than was asked for.
        char* at = w.room(s.count);
        char* end = w.roomEnd();
        EXPECT_GE(static_cast<std::size_t>(end - at), s.count);
        expected.append(static_cast<std::size_t>(end - at), s.text[0]);
        std::memset(at, s.text[0], static_cast<std::size_t>(end - at));
        w.commit(end);
        break;
      }
      case Step::kFlush:
        w.flush();
        break;
    }
  }
  return expected;
}

constexpr std::size_t kBlock = BlockWriter::kBlock;

struct Case {
  const char* name;
  std::vector<Step> steps;
  int longWrites;  // texts longer than a block, handed over whole as they are
};

std::vector<Case> cases() {
  std::vector<Step> shortTexts;
  for (std::size_t i = 0; i < 40000; ++i) {
    shortTexts.push_back({Step::kAppend, textOf(1 + i % 40, 'a'), 0});
  }
  return {
      {"nothing", {}, 0},
      {"one short text", {{Step::kAppend, "package main", 0}}, 0},
      {"short texts over several blocks", shortTexts, 0},
      {"a block exactly full, then one more byte",
       {{Step::kAppend, textOf(kBlock - 1, 'A'), 0}, {Step::kPut, "z", 0}, {Step::kPut, "y", 0}},
       0},
      {"a long text between short ones",
       {{Step::kAppend, "head", 0}, {Step::kAppend, textOf(kBlock + 5, 'L'), 0},
        {Step::kAppend, "tail", 0}},
       1},
      {"a long text first, then one right after",
       {{Step::kAppend, textOf(3 * kBlock, 'M'), 0}, {Step::kAppend, textOf(kBlock + 1, 'N'), 0},
        {Step::kPut, "!", 0}},
       2},
      {"fills across blocks, rooms and flushes",
       {{Step::kFill, " ", 3 * kBlock / 2}, {Step::kRoom, textOf(200, 'r'), 0},
        {Step::kFlush, "", 0}, {Step::kFlush, "", 0}, {Step::kAppend, textOf(kBlock - 10, 'p'), 0},
        {Step::kRoom, textOf(64, 'q'), 0}, {Step::kFill, "-", 10}},
       0},
      {"rooms used to their end, in a block with room and in a full one",
       {{Step::kAppend, textOf(kBlock - 100, 's'), 0}, {Step::kRoomToEnd, "e", 40},
        {Step::kAppend, "after", 0}, {Step::kRoomToEnd, "f", 152}, {Step::kRoomToEnd, "g", 1},
        {Step::kPut, "!", 0}},
       0},
  };
}

// The bytes arrive whole and in order, in writes of at most a block, but
// for each text longer than a block, which goes over in one write of its
// own; no write is empty.
TEST(BlockWriter, BytesArriveWholeInOrderAndInBlocks) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    const std::string expected = run(sink, c.steps);
    EXPECT_TRUE(sink.all() == expected);
    int longWrites = 0;
    for (const std::string& w : sink.writes) {
      EXPECT_FALSE(w.empty());
      if (w.size() > kBlock) ++longWrites;
    }
    EXPECT_EQ(longWrites, c.longWrites);
  }
}

}  // namespace
}  // namespace qz
