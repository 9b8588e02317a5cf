// Standard output written behind the dump: every byte handed over reaches
// standard output once and in order, whether it came in a lent block (the
// ring wraps many times) or as other text between blocks, and a sink that
// may not write behind passes everything straight on.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>
#include <string>

#include "block_writer.h"
#include "console.h"
#include "write_behind.h"

namespace qz {
namespace {

// What a writer hands to the sink: lines of distinct text gathered in
// blocks, texts longer than a block in between, and short pieces.
std::string feed(ByteSink& sink, std::size_t lines, std::size_t longEvery) {
  std::string expected;
  BlockWriter out(sink);
  for (std::size_t i = 0; i < lines; ++i) {
    std::string line = "line " + std::to_string(i) + " " + std::string(i % 61, 'a' + static_cast<char>(i % 26)) + "\n";
    if (longEvery != 0 && i % longEvery == longEvery - 1) {
      line = std::string(BlockWriter::kBlock + i % 1000, 'L') + "\n";
    }
    out.append(line);
    expected += line;
  }
  return expected;
}

struct ChildRun {
  std::string stdoutText;
  bool behind = false;
  bool exitedCleanly = false;
};

// Runs `work` in a child whose standard output is a pipe that the parent
// starts reading only after a pause: the pipe fills at once, so the writer
// thread waits on it and the ring fills up behind it. `work` returns
// whether the sink wrote behind.
ChildRun inChild(const std::function<bool()>& work) {
  ChildRun run;
  int fds[2];
  if (::pipe(fds) != 0) return run;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    Console::instance().capture(nullptr, nullptr);
    if (::dup2(fds[1], STDOUT_FILENO) < 0) ::_exit(2);
    ::close(fds[1]);
    const bool behind = work();
    Console::instance().flush();
    ::_exit(behind ? 10 : 11);
  }
  ::close(fds[1]);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  char piece[65536];
  for (;;) {
    const ssize_t n = ::read(fds[0], piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.stdoutText.append(piece, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  const bool waited = pid > 0 && ::waitpid(pid, &status, 0) == pid;
  run.exitedCleanly = waited && WIFEXITED(status) && (WEXITSTATUS(status) == 10 || WEXITSTATUS(status) == 11);
  run.behind = waited && WIFEXITED(status) && WEXITSTATUS(status) == 10;
  return run;
}

TEST(WriteBehind, EveryByteOnceAndInOrder) {
  struct Case {
    const char* what;
    bool large;
    std::size_t lines;
    std::size_t longEvery;  // every so many lines one longer than a block; 0: none
    bool behind;            // expected to write on a thread of its own
  };
  // About 40 bytes a line: 200,000 lines fill some 30 blocks, the ring
  // around almost four times.
  const Case cases[] = {
      {"blocks around the ring", true, 200000, 0, true},
      {"long texts between blocks", true, 200000, 7001, true},
      {"less than a block", true, 100, 0, true},
      {"nothing", true, 0, 0, true},
      {"small dump: straight on", false, 200000, 7001, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string expected;
    // The expected text is made again here, in the parent.
    {
      StringSink plain;
      expected = feed(plain, c.lines, c.longEvery);
      ASSERT_EQ(plain.data, expected);
    }
    const ChildRun run = inChild([&] {
      WriteBehind sink(c.large);
      const bool behind = sink.behind();
      feed(sink, c.lines, c.longEvery);
      return behind;
    });
    ASSERT_TRUE(run.exitedCleanly);
    EXPECT_EQ(run.behind, c.behind && std::thread::hardware_concurrency() >= 2);
    EXPECT_EQ(run.stdoutText.size(), expected.size());
    EXPECT_TRUE(run.stdoutText == expected) << "standard output differs";
  }
}

TEST(WriteBehind, WhatTheConsoleHoldsGoesFirstAndWhatFollowsAfter) {
  const ChildRun run = inChild([] {
    Console::instance().out("before\n");
    bool behind = false;
    {
      WriteBehind sink(true);
      behind = sink.behind();
      BlockWriter out(sink);
      for (int i = 0; i < 100000; ++i) out.append("0123456789abcdef\n");
    }
    Console::instance().out("after\n");
    return behind;
  });
  ASSERT_TRUE(run.exitedCleanly);
  std::string middle;
  for (int i = 0; i < 100000; ++i) middle += "0123456789abcdef\n";
  EXPECT_TRUE(run.stdoutText == "before\n" + middle + "after\n") << "got " << run.stdoutText.size() << " bytes";
}

TEST(WriteBehind, CapturedOutputPassesStraightOn) {
  std::string out, err;
  Console::instance().capture(&out, &err);
  std::string expected;
  bool behind = true;
  {
    WriteBehind sink(true);
    behind = sink.behind();
    expected = feed(sink, 50000, 9001);
  }
  Console::instance().capture(nullptr, nullptr);
  EXPECT_FALSE(behind);
  EXPECT_TRUE(out == expected);
  EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace qz
