#include "block_writer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "arena.h"
#include "sink.h"

namespace qz {
namespace {

// A sink that keeps what it is given the way the translator keeps its Go
// text: in an arena, writers gathering their blocks in room lent from it.
// It checks the lending rules as it goes: one room out at a time, written
// back (perhaps empty) before the next is asked for.
class KeepingSink final : public ByteSink {
 public:
  char* lend(std::size_t size) override {
    EXPECT_EQ(lent_, nullptr) << "room lent twice without a write between";
    lent_ = static_cast<char*>(arena.allocate(size, 1));
    lentEnd_ = lent_ + size;
    ++lends;
    return lent_;
  }

  void write(std::string_view bytes) override {
    if (lent_ != nullptr && bytes.data() == lent_) {
      EXPECT_LE(bytes.size(), static_cast<std::size_t>(lentEnd_ - lent_));
      arena.giveBack(lent_ + bytes.size(), lentEnd_);
      lent_ = nullptr;
      if (!bytes.empty()) {
        blocks.push_back(bytes);
        ++kept;
      }
      return;
    }
    EXPECT_NE(bytes.data(), nullptr);
    blocks.push_back(arena.copyText(bytes));
    ++copied;
  }

  std::string all() const {
    std::string s;
    for (std::string_view b : blocks) s.append(b);
    return s;
  }
  bool roomOut() const { return lent_ != nullptr; }

  Arena arena;
  std::vector<std::string_view> blocks;
  int lends = 0, kept = 0, copied = 0;

 private:
  char* lent_ = nullptr;
  char* lentEnd_ = nullptr;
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
  int copies;  // texts the sink must copy: the long ones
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

// The bytes arrive whole and in order; what fits a block is written where
// the sink lent it (only the long texts are copied), and every lent room
// goes back, so that the sink's arena holds exactly the bytes written.
TEST(BlockWriterLending, KeepsTheBytesWhereTheSinkLentThem) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    KeepingSink sink;
    const std::string expected = run(sink, c.steps);
    EXPECT_EQ(sink.all(), expected);
    EXPECT_FALSE(sink.roomOut());
    EXPECT_EQ(sink.copied, c.copies);
    EXPECT_EQ(sink.arena.usedBytes(), expected.size());
    for (std::string_view b : sink.blocks) EXPECT_FALSE(b.empty());
  }
}

// The same steps through a sink that lends nothing give the same bytes.
TEST(BlockWriterLending, ASinkThatLendsNothingGetsTheSameBytes) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    StringSink sink;
    const std::string expected = run(sink, c.steps);
    EXPECT_EQ(sink.data, expected);
  }
}

}  // namespace
}  // namespace qz
