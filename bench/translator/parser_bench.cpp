// Throughput of the parser on long and deep programs; run by hand, not part
// of the suite. The engine figures replay prepared tokens and skip the code
// generator, so they show the parser's own cost; the whole-translation
// figures run the lexer, the parser and the generator with standard output
// sent to /dev/null. The time per token should stay flat as the size doubles:
// shifting, reducing and flattening statement lists are all linear.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "arena.h"
#include "console.h"
#include "lexer.h"
#include "node.h"
#include "parser.h"
#include "sink.h"
#include "tokens.h"
#include "translate.h"

namespace {

using Clock = std::chrono::steady_clock;
using qz::Node;

// Replays prepared tokens as fast as it can.
class ReplayLexer final : public qz::QzLexer {
 public:
  int Lex(qz::QzSymType* yylval) override {
    if (next_ >= codes.size()) return 0;
    if (nodes[next_] != nullptr) yylval->node = nodes[next_];
    return codes[next_++];
  }
  void Error(std::string_view) override { ++errors; }

  void add(int code, Node* node) {
    codes.push_back(code);
    nodes.push_back(node);
  }
  void rewind() { next_ = 0; }

  qz::Arena arena;
  std::vector<int> codes;
  std::vector<Node*> nodes;
  int errors = 0;

 private:
  std::size_t next_ = 0;
};

void ignoreProgram(qz::QzLexer*, Node*) {}

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// n statements "x = a + 1 ;".
void statements(ReplayLexer& lex, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    lex.add(qz::NAME, qz::makeNodeOfName(lex.arena, "x"));
    lex.add('=', nullptr);
    lex.add(qz::NAME, qz::makeNodeOfName(lex.arena, "a"));
    lex.add('+', nullptr);
    lex.add(qz::NUMBER, qz::makeNodeNumber(lex.arena, 1));
    lex.add(';', qz::makeNodeOfType(lex.arena, ';'));
  }
}

// x = ( ... ( 1 ) ... ), n parentheses.
void parentheses(ReplayLexer& lex, std::size_t n) {
  lex.add(qz::NAME, qz::makeNodeOfName(lex.arena, "x"));
  lex.add('=', nullptr);
  for (std::size_t i = 0; i < n; ++i) lex.add('(', qz::makeNodeOfType(lex.arena, '('));
  lex.add(qz::NUMBER, qz::makeNodeNumber(lex.arena, 1));
  for (std::size_t i = 0; i < n; ++i) lex.add(')', qz::makeNodeOfType(lex.arena, ')'));
}

void engine(const char* what, void (*build)(ReplayLexer&, std::size_t), std::size_t n) {
  ReplayLexer lex;
  build(lex, n);
  qz::QzParserImpl parser;
  parser.handleProgram = ignoreProgram;
  const auto start = Clock::now();
  const int result = parser.Parse(&lex);
  const double s = seconds(start);
  std::printf("engine  %-22s n=%9zu  tokens=%9zu  %8.3f s  %7.1f ns/token  result %d\n", what, n,
              lex.codes.size(), s, 1e9 * s / static_cast<double>(lex.codes.size()), result);
}

class DiscardedStdout {
 public:
  DiscardedStdout() {
    qz::Console::instance().flush();
    saved_ = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);
  }
  ~DiscardedStdout() {
    qz::Console::instance().flush();
    ::dup2(saved_, 1);
    ::close(saved_);
  }

 private:
  int saved_;
};

void whole(const char* what, const std::string& source) {
  qz::StringSink sink;
  std::string err;
  int result;
  double s;
  {
    DiscardedStdout quiet;
    qz::Console::instance().capture(nullptr, &err);
    const auto start = Clock::now();
    result = qz::translateProgram(source, &sink);
    s = seconds(start);
    qz::Console::instance().capture(nullptr, nullptr);
  }
  std::printf("whole   %-22s bytes=%10zu  %8.3f s  %7.1f ns/byte  result %d  text %zu bytes\n",
              what, source.size(), s, 1e9 * s / static_cast<double>(source.size()), result,
              sink.data.size());
}

}  // namespace

int main() {
  for (std::size_t n : {250'000u, 500'000u, 1'000'000u, 2'000'000u}) {
    engine("statements", statements, n);
  }
  for (std::size_t n : {250'000u, 500'000u, 1'000'000u, 2'000'000u}) {
    engine("nested parentheses", parentheses, n);
  }
  for (std::size_t n : {250'000u, 500'000u, 1'000'000u}) {
    std::string source;
    for (std::size_t i = 0; i < n; ++i) source += "x = a + 1;\n";
    whole("statements", source);
  }
  for (std::size_t n : {250'000u, 500'000u, 1'000'000u}) {
    whole("unclosed parentheses", std::string(n, '('));
  }
  for (std::size_t n : {5'000u, 10'000u, 20'000u}) {
    whole("nested parentheses", "x = " + std::string(n, '(') + "1" + std::string(n, ')'));
  }
  return 0;
}
