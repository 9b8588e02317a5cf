// Kept diagnostics of the Go generator read exactly as the same diagnostics
// written as they came: every kind, whatever its size, in order, with the
// loops of unknown shape in their places.

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console.h"
#include "gen_diagnostics.h"

namespace qz {
namespace {

constexpr int64_t kLoop = INT64_MIN + 1;  // stands for a loop of unknown shape in a case

void report(GenDiagnostics& to, const std::vector<int64_t>& events) {
  for (int64_t e : events) {
    if (e == kLoop) {
      to.forShape();
    } else {
      to.unknownKind(e);
    }
  }
}

TEST(KeptDiagnostics, ReadAsWhenReportedAtOnceWhateverTheKinds) {
  std::vector<int64_t> manyChunks;
  for (int i = 0; i < 20000; ++i) {
    manyChunks.push_back(i % 7 == 0 ? 59 : 57371 + i % 3);
    if (i % 4999 == 0) manyChunks.push_back(kLoop);
    if (i % 8191 == 0) manyChunks.push_back(INT64_MAX - i);
  }
  const struct Case {
    const char* what;
    std::vector<int64_t> events;
  } cases[] = {
      {"nothing", {}},
      {"kinds beyond 32 bits and the 32-bit extremes",
       {59, INT64_MAX, int64_t{INT32_MAX} + 1, INT32_MIN, INT32_MAX, int64_t{INT32_MIN} - 1, -1, 0,
        INT64_MIN, 59, INT32_MIN, 59}},
      {"loops first, between and last", {kLoop, 5, kLoop, kLoop, INT32_MIN, 6, kLoop}},
      {"over several chunks", manyChunks},
  };
  for (const auto& c : cases) {
    // After a replay the same object keeps new diagnostics: the events
    // again, backwards.
    const std::vector<int64_t> again(c.events.rbegin(), c.events.rend());
    std::string want, got;
    Console::instance().capture(nullptr, &want);
    report(consoleDiagnostics(), c.events);
    report(consoleDiagnostics(), again);
    Console::instance().capture(nullptr, &got);
    DeferredDiagnostics kept;
    report(kept, c.events);
    EXPECT_EQ(got, "") << c.what << ": shown before the replay";
    kept.replay();
    report(kept, again);
    kept.replay();
    Console::instance().capture(nullptr, nullptr);
    EXPECT_TRUE(got == want) << c.what << ": got " << got.size() << " bytes, want " << want.size();
  }
}

}  // namespace
}  // namespace qz
