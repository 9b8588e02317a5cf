// Two threads, each driving a handle of its own through a long run of frames,
// detail changes and divisor changes, at the same time. Every image must be
// bit for bit what the same script gives on one thread. The CI also builds
// this program with ThreadSanitizer, which reports any access the two
// handles share without order.

#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "frame_support.h"

namespace hostile {
namespace {

// One step of a script: a frame (bytes and mask), or a detail change, or a
// new divisor.
struct Step {
  enum Kind { frame, change, divisor } kind = frame;
  Bytes bytes;
  uint8_t mask = 0;
  DecompressionDetail detail{};
  float value = 1.0f;
};

struct Script {
  DecompressionDetail start{};
  std::vector<Step> steps;
};

Script makeScript(unsigned seed, const std::vector<DecompressionDetail>& details) {
  std::mt19937 random(seed);
  Script s;
  s.start = details[0];
  DecompressionDetail current = s.start;
  for (int i = 0; i < 240; ++i) {
    Step step;
    const unsigned pick = random() % 16;
    if (pick == 0) {
      step.kind = Step::change;
      step.detail = details[random() % details.size()];
      current = step.detail;
    } else if (pick == 1) {
      step.kind = Step::divisor;
      step.value = static_cast<float>(1 + random() % 5000);
    } else {
      const Grids g = randomGrids(current.numCols, current.numRows, random);
      step.mask = static_cast<uint8_t>(random() % 4);
      step.bytes = step.mask == 1 ? g.forceSection() : step.mask == 2 ? g.labelSection() : g.both();
      if (random() % 5 == 0 && !step.bytes.empty()) step.bytes.pop_back();  // a failing frame
    }
    s.steps.push_back(std::move(step));
  }
  return s;
}

// What one frame call gave.
struct Outcome {
  int32_t result;
  int32_t consumed;
  std::vector<float> forces;
  std::vector<uint8_t> labels;

  // Bit for bit: an image left untouched holds the NaN sentinel.
  bool operator==(const Outcome& o) const {
    return result == o.result && consumed == o.consumed && sameBits(forces, o.forces) &&
           labels == o.labels;
  }
};

std::vector<Outcome> play(const Script& s) {
  std::vector<Outcome> outcomes;
  Handle h;
  if (h.init(s.start, 64.0f) != 0) return outcomes;
  for (const Step& step : s.steps) {
    switch (step.kind) {
      case Step::change:
        if (h.change(step.detail) != 0) return outcomes;
        break;
      case Step::divisor:
        h.handle.forceDivisor = step.value;
        break;
      case Step::frame: {
        const ExactBytes frame(step.bytes);
        h.poison();
        const int32_t r = h.decode(frame, step.mask);
        outcomes.push_back({r, h.consumed, h.forceImage(), h.labelImage()});
        break;
      }
    }
  }
  return outcomes;
}

TEST(TwoThreads, EachDrivingItsOwnHandleGetTheSingleThreadedImages) {
  const Script scripts[2] = {
      makeScript(1, {detailOf(16, 12, 4, 4), detailOf(30, 5, 2, 7), detailOf(8, 8, 9, 3)}),
      makeScript(2, {detailOf(20, 20, 3, 3), detailOf(5, 40, 6, 1), detailOf(2, 2, 64, 64)}),
  };
  const std::vector<Outcome> expected[2] = {play(scripts[0]), play(scripts[1])};
  for (const auto& e : expected) ASSERT_GT(e.size(), 150u);

  for (int round = 0; round < 3; ++round) {
    std::vector<Outcome> got[2];
    std::thread first([&] { got[0] = play(scripts[0]); });
    std::thread second([&] { got[1] = play(scripts[1]); });
    first.join();
    second.join();
    for (int t = 0; t < 2; ++t) {
      ASSERT_EQ(got[t].size(), expected[t].size()) << "thread " << t << ", round " << round;
      for (size_t i = 0; i < got[t].size(); ++i) {
        ASSERT_TRUE(got[t][i] == expected[t][i])
            << "thread " << t << ", round " << round << ", frame " << i;
      }
    }
  }
}

}  // namespace
}  // namespace hostile
