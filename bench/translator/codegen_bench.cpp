// Throughput of the generator, the dump and the rewrite on long and deep
// trees; run by hand, not part of the suite. The time per output byte should
// stay flat as the size doubles: every walk is linear in its output.

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "codegen.h"
#include "console.h"
#include "tree.h"
#include "trees.h"

namespace {

using qz::Node;
using qz::testing::Trees;
using Clock = std::chrono::steady_clock;

class CountingSink final : public qz::ByteSink {
 public:
  void write(std::string_view bytes) override { total += bytes.size(); }
  std::size_t total = 0;
};

// A program of `n` statements, each "x = a + 1;", as the parser shapes it.
Node* longProgram(Trees& t, std::size_t n) {
  std::vector<Node*> stmts;
  stmts.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    stmts.push_back(t.assign(t.name("x"), t.node('+', {t.name("a"), t.number(1)})));
    stmts.push_back(t.leaf(';'));
  }
  return makeNodeWithChildren(t.arena, qz::STMTSEQUENCE, std::span<Node* const>(stmts));
}

// An expression nested `n` levels deep: ((((x) + 1) + 1) ...).
Node* deepExpression(Trees& t, std::size_t n) {
  Node* e = t.name("x");
  for (std::size_t i = 0; i < n; ++i) e = t.node('(', {t.node('+', {e, t.number(1)})});
  return e;
}

double seconds(const std::function<void()>& f) {
  auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void report(const char* what, std::size_t n, std::size_t bytes, double secs) {
  std::printf("%-28s %9zu %12zu bytes %9.1f ms %7.2f ns/byte %8.1f MB/s\n", what, n, bytes, secs * 1e3,
              secs * 1e9 / static_cast<double>(bytes), static_cast<double>(bytes) / secs / 1e6);
}

}  // namespace

int main() {
  // Diagnostics of the ';' leaves would flood the terminal: keep them.
  std::string sinkOut, sinkErr;
  qz::Console::instance().capture(&sinkOut, &sinkErr);

  for (std::size_t n : {250'000u, 500'000u, 1'000'000u, 2'000'000u}) {
    {
      Trees t;
      Node* program = longProgram(t, n);
      std::string text;
      double s = seconds([&] { qz::prettyPrintTo(program, text); });
      report("generate long program", n, text.size(), s);

      CountingSink dump;
      s = seconds([&] { qz::treePrintTo(program, dump); });
      report("dump long program", n, dump.total, s);
      sinkErr.clear();
    }
    {
      Trees t;
      Node* e = deepExpression(t, n);
      std::string text;
      double s = seconds([&] { qz::prettyPrintTo(e, text); });
      report("generate deep expression", n, text.size(), s);

      // A chained assignment at the bottom of a deep tree.
      Node* chain = t.assign(t.name("a"), t.assign(t.name("b"), t.name("c")));
      Node* top = chain;
      for (std::size_t i = 0; i < n; ++i) top = t.node('(', {top});
      Node* program = t.seq({top});
      s = seconds([&] { qz::treePostProcess(t.arena, program); });
      std::printf("%-28s %9zu %12s       %9.1f ms %7.2f ns/level\n", "rewrite deep tree", n, "", s * 1e3,
                  s * 1e9 / static_cast<double>(n));
    }
  }
  qz::Console::instance().capture(nullptr, nullptr);
  return 0;
}
