// Lexer throughput on large inputs of several shapes and sizes. Prints one
// line per input: shape, size, tokens, then seconds and MB/s twice: "cold",
// the first run, which also pays for the first touch of the memory the
// nodes and texts take, and "warm", the best of two more runs on memory
// that the process already holds. Equal MB/s across sizes shows time linear
// in the size.
//
//   qzlex_bench [max-MB]    (default 100)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <malloc.h>
#include <string>
#include <vector>

#include "arena.h"
#include "console.h"
#include "lexer.h"
#include "sink.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string repeatTo(std::size_t size, const std::string& unit) {
  std::string s;
  s.reserve(size + unit.size());
  while (s.size() < size) s += unit;
  return s;
}

// A Qz program of about `size` bytes, a mix of every kind of token.
std::string program(std::size_t size) {
  return repeatTo(size,
                  "function riff(n, base) {\n"
                  "  for (i = 0; i < n; i++) {\n"
                  "    p = 'c e g [a b] {d}' + \"chord \\n \\\"x\\\"\";\n"
                  "    p.vol = 90; p.dur = 1b + 0x1f - 017; x <<= 2; y = .5e-3 * $12;\n"
                  "    if (p.pitch >= base && !done || x ~~ 'c') { play(p); } else { n--; }\n"
                  "  }  # the loop above plays the riff\n"
                  "}\n");
}

struct Shape {
  const char* name;
  std::function<std::string(std::size_t)> make;
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t maxMb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  // Keep freed memory in the process, so that the warm runs reuse it.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, -1);
  // Diagnostics (a huge number text, say) are not part of the figures.
  std::string sinkText;
  qz::Console::instance().capture(&sinkText, &sinkText);

  const std::vector<Shape> shapes = {
      {"program", program},
      {"one name", [](std::size_t n) { return std::string(n, 'n') + ";"; }},
      {"one string",
       [](std::size_t n) {
         std::string s(1, '"');
         s.append(repeatTo(n, "la la \\t ")).push_back('"');
         return s;
       }},
      {"nested phrase",
       [](std::size_t n) {
         std::string s(1, '\'');
         s.append(n / 2, '(').append(n / 2, ')').push_back('\'');
         return s;
       }},
      {"comments", [](std::size_t n) { return repeatTo(n, "# a comment line of moderate length\n"); }},
      {"utf8 chars", [](std::size_t n) { return repeatTo(n, "\xc3\xa9 \xe2\x99\xaa "); }},
  };

  std::printf("%-14s %7s %10s %9s %8s %9s %8s\n", "shape", "MB", "tokens", "cold s", "MB/s",
              "warm s", "MB/s");
  for (const Shape& shape : shapes) {
    for (std::size_t mb = std::max<std::size_t>(maxMb / 8, 1); mb <= maxMb; mb *= 2) {
      const std::string input = shape.make(mb << 20);
      double cold = 0, warm = 1e300;
      std::size_t tokens = 0;
      for (int run = 0; run < 3; ++run) {
        qz::Arena arena;
        qz::StringSink out;
        qz::QzLex lex(input, &out, arena);
        qz::QzSymType v{};
        tokens = 0;
        const auto t0 = Clock::now();
        while (lex.Lex(&v) != 0 || !lex.Line.empty() || !lex.peek.empty()) ++tokens;
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (run == 0) {
          cold = s;
        } else {
          warm = std::min(warm, s);
        }
        sinkText.clear();
      }
      const double size = static_cast<double>(input.size()) / (1 << 20);
      std::printf("%-14s %7.1f %10zu %9.3f %8.1f %9.3f %8.1f\n", shape.name, size, tokens, cold,
                  size / cold, warm, size / warm);
      std::fflush(stdout);
    }
  }
  qz::Console::instance().capture(nullptr, nullptr);
  return 0;
}
