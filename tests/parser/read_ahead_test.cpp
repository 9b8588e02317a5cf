// The lexer reads ahead of the parser on a second thread, and the hand-over
// dumps each statement as soon as the second thread has split its chained
// assignments. Whatever the program, a translation must write exactly what
// it writes on one thread: the same standard output and standard error, in
// the same interleaving, the same output file and the same result. The programs
// below put the lexer's diagnostics where the two threads meet: across many
// batches of tokens, a flood of them inside one token, and after a syntax
// error, where tokens read ahead must leave no trace.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "arena.h"
#include "codegen.h"
#include "console.h"
#include "lex_harness.h"
#include "lexer.h"
#include "node.h"
#include "parser.h"
#include "token_pipeline.h"

namespace qz {
namespace {

// Log lines carry the time of day, which may tick between two runs.
using testing::maskTimes;

struct Run {
  int result = -1;
  std::string console;  // standard output and standard error as interleaved
  std::string file;
};

// With `onOneThread`, every token is read on demand and the program goes to
// HandleProgram, which rewrites the whole tree before dumping it; otherwise
// the lexer reads ahead and each statement is dumped as soon as the second
// thread has rewritten it.
Run translate(std::string_view source, bool onOneThread) {
  Run r;
  StringSink file;
  Console::instance().capture(&r.console, &r.console);
  {
    Arena arena;
    QzLex lex(source, &file, arena);
    QzParserImpl parser;
    parser.readAhead = !onOneThread;
    if (onOneThread) parser.handleProgram = HandleProgram;
    r.result = parser.Parse(&lex);
  }
  Console::instance().capture(nullptr, nullptr);
  r.console = maskTimes(r.console);
  r.file = std::move(file.data);
  return r;
}

void expectSameAsOnDemand(const std::string& name, const std::string& source) {
  const Run ahead = translate(source, false);
  const Run onDemand = translate(source, true);
  EXPECT_EQ(ahead.result, onDemand.result) << name;
  EXPECT_EQ(ahead.file, onDemand.file) << name;
  ASSERT_EQ(ahead.console.size(), onDemand.console.size()) << name;
  EXPECT_TRUE(ahead.console == onDemand.console) << name;
}

// A statement list tens of thousands of tokens long, with a statement that
// makes the lexer speak (an invalid byte in a name, an out-of-range integer)
// every `every` statements.
std::string longProgram(std::size_t statements, std::size_t every) {
  std::string s;
  for (std::size_t i = 0; i < statements; ++i) {
    if (every != 0 && i % every == 0) {
      // Each diagnostic names its statement, so that any change of order shows.
      const std::string n = std::to_string(i);
      if ((i / every) % 2 == 0) {
        s.append("a\xff" "b = 99999999999999999999").append(n).append(";\n");
      } else {
        s.append("x = 1ee").append(n).append(" + y;\n");
      }
    } else if (i % 7 == 3) {
      // Chained assignments, which the hand-over splits, at the top and
      // deeper down.
      s.append("p = q[").append(std::to_string(i)).append("] = r = 1;\n");
    } else if (i % 11 == 5) {
      s.append("if (x) { a = b = c; while (y) { d = e = ").append(std::to_string(i)).append("; } }\n");
    } else {
      s.append("for (n in 'c e g') { x[").append(std::to_string(i)).append("] = n.vol * 2; }\n");
    }
  }
  return s;
}

// Statements whose names hold invalid bytes (a log line each) and whose
// values are integers out of range (a diagnostic that names the statement).
std::string floods(std::size_t statements) {
  std::string s;
  for (std::size_t i = 0; i < statements; ++i) {
    s.append("v\xff\xff\xff\xff = 99999999999999999999").append(std::to_string(i)).append(";\n");
  }
  return s;
}

TEST(ReadAhead, WritesWhatReadingOnDemandWrites) {
  const std::string flood(70000, '\xff');  // one log line per byte, in one name
  const struct {
    const char* name;
    std::string source;
  } cases[] = {
      {"empty", ""},
      {"one statement", "x = 5;"},
      {"chained assignments and diagnostics", "a = b = c; x = $; y = ??; z = 0x;"},
      {"long, quiet", longProgram(20000, 0)},
      {"long, a diagnostic now and then", longProgram(20000, 97)},
      {"long, a diagnostic on every statement", longProgram(20000, 1)},
      {"a flood of log lines inside one token", "x = 1;\nname" + flood + "end = 2;\ny = 3;"},
      {"a flood after many tokens", longProgram(9000, 5) + "q" + flood + "r = 1;" + longProgram(50, 1)},
      {"floods one after another", floods(30000)},
      {"syntax error early, diagnostics after it", "x = (1;\n" + longProgram(20000, 3)},
      {"syntax error late", longProgram(20000, 50) + "x = = 2;\n" + longProgram(1000, 2)},
      {"syntax error inside the flood's token", longProgram(5000, 0) + "x = 1 w" + flood + "w;"},
      // The hand-over splits the chained assignment with nodes from the
      // lexer's arena while tokens after the closer are still to be read.
      {"stray closer after the program",
       "p = q = r;\n" + longProgram(20000, 40) + ")\n" + longProgram(2000, 1)},
      {"unterminated phrase at the end", longProgram(5000, 7) + "x = 'c e g"},
  };
  for (const auto& c : cases) expectSameAsOnDemand(c.name, c.source);
}

// The same on the shapes a fuzzer would try: long runs of single tokens, a
// program cut at every length around a batch boundary.
TEST(ReadAhead, AgreesOnTruncatedAndDegenerateInputs) {
  const std::string program = longProgram(3000, 13);
  for (std::size_t cut = program.size() / 3; cut < program.size(); cut += program.size() / 7) {
    expectSameAsOnDemand(std::string("cut at ").append(std::to_string(cut)), program.substr(0, cut));
  }
  expectSameAsOnDemand("semicolons", std::string(50000, ';'));
  expectSameAsOnDemand("closers", std::string(50000, '}'));
  expectSameAsOnDemand("openers", std::string(50000, '('));
  expectSameAsOnDemand("invalid bytes only", std::string(200000, '\x80'));
}

// Tokens as the parser sees them: the code and what its value record holds.
struct Taken {
  std::vector<std::string> tokens;
  std::string console;
};

std::string describe(int code, const Node* n) {
  std::string d = std::to_string(code);
  if (n != nullptr) {
    d.append(" ").append(std::to_string(n->stype())).append(" ").append(std::to_string(n->num()));
    d.append(" ");
    d.append(n->name()).append(n->str()).append(n->phr());
  }
  return d;
}

// Reads every token with the pipeline, stopping it after `stopAt` tokens
// (never, if the input has fewer), and reads on from there.
Taken takeThroughPipeline(std::string_view source, std::size_t stopAt) {
  Taken t;
  Console::instance().capture(&t.console, &t.console);
  {
    Arena arena;
    QzLex lex(source, nullptr, arena);
    TokenPipeline pipeline(lex, QzSymType{}, [](int code) {
      return TokenClass{static_cast<int16_t>(QzTokenNumber(code)), static_cast<int16_t>(code % 1000)};
    });
    QzSymType lval{};
    for (;;) {
      if (t.tokens.size() == stopAt) pipeline.stopReadingAhead();
      const TokenPipeline::Read r = pipeline.next(&lval);
      // The class travels with its token.
      EXPECT_EQ(r.cls.number, QzTokenNumber(r.code));
      EXPECT_EQ(r.cls.symbol, r.code % 1000);
      t.tokens.push_back(describe(r.code, lval.node));
      if (r.code <= 0) break;
    }
  }
  Console::instance().capture(nullptr, nullptr);
  t.console = maskTimes(t.console);
  return t;
}

Taken takeOnDemand(std::string_view source) {
  Taken t;
  Console::instance().capture(&t.console, &t.console);
  {
    Arena arena;
    QzLex lex(source, nullptr, arena);
    QzSymType lval{};
    for (;;) {
      const int code = lex.Lex(&lval);
      t.tokens.push_back(describe(code, lval.node));
      if (code <= 0) break;
    }
  }
  Console::instance().capture(nullptr, nullptr);
  t.console = maskTimes(t.console);
  return t;
}

// Once reading ahead stops (the program is handed over), the tokens it has
// read and not handed out come first, with their diagnostics, then reading
// goes on from where it stopped.
TEST(ReadAhead, StoppingKeepsTheTokensAlreadyRead) {
  std::string source = longProgram(12000, 3);
  source.append("q").append(70000, '\xff').append("r;").append(longProgram(3000, 2));
  const Taken onDemand = takeOnDemand(source);
  for (std::size_t stopAt : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{4096},
                             std::size_t{50000}, onDemand.tokens.size() - 1,
                             onDemand.tokens.size() + 1}) {
    const Taken ahead = takeThroughPipeline(source, stopAt);
    EXPECT_EQ(ahead.tokens, onDemand.tokens) << "stopped after " << stopAt;
    EXPECT_TRUE(ahead.console == onDemand.console) << "stopped after " << stopAt;
  }
}

// Every kind of token code gets its own class as it is read ahead: each
// character code (non-ASCII characters are tokens of their own, whose codes
// the class table does not hold), each operator and reserved word, and the
// tokens with values. `takeThroughPipeline` checks the class of each.
TEST(ReadAhead, EveryKindOfCodeCarriesItsClass) {
  std::string source;
  for (int c = 1; c < 0x80; ++c) {
    // Quotes open literals (given below) and `#` a line to be skipped.
    if (c == '"' || c == '\'' || c == '#') continue;
    source.append(1, static_cast<char>(c)).append(" ");
  }
  source.append("# a line to be skipped\n");
  source.append("\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5 \xc2\x80 ");
  source.append("!= &= && *= += ++ -= -- /= <= << <<= == >= >> >>= ?? ^= |= || ~~ ... $$ ");
  source.append("function return if else while for in break continue task eval vol chan pitch time dur ");
  source.append("length number type defined undefine delete flags varg attrib nargs typeof xy port ");
  source.append("x 1 0 0x1f 1.5 $3 \"s\" 'p' ");
  const Taken onDemand = takeOnDemand(source);
  const Taken ahead = takeThroughPipeline(source, SIZE_MAX);
  EXPECT_EQ(ahead.tokens, onDemand.tokens);
  EXPECT_TRUE(ahead.console == onDemand.console);
}


// The read-ahead takes most tokens in one loop over the input and leaves the
// rest to the general rules, token by token. Each piece below sits on an
// edge between the two: an operator whose next byte is missing, not ASCII or
// NUL, or begins a third character; a name that ends at a multi-byte
// character; numbers too long or with a suffix; phrases with nested units;
// `#` lines that ask for a directive; a dot before a digit. Each piece is
// read alone, at the end of the input, and repeated across many batches,
// where the values the record keeps between tokens must carry over.
TEST(ReadAhead, AgreesWhereTheRunInPlaceHandsOver) {
  const std::string_view pieces[] = {
      "=", "x =", "x = y", "a <", "a <<", "a << b", "a <<= b", "a >>= 2 >> 3 > 1", "a &&& b",
      "a !", "a != b", "x +\xc3\xa9", "x -\xff", std::string_view("x *\0y", 5), "a ?? b ? c",
      "n\xc3\xa9 = 1", "name\xff = 2", "v = 12345678901234567890", "v = 123456789012345678",
      "v = 1234567890123456789", "v = 7b + 3q", "v = 1.5e3 + .5", "v = 0 + 00 + 0x1f + 07",
      "v = 1024 + 1023", "p = 'c (e g) [a] {b} \"d\"'", "p = 'c e", "s = \"a\\tb\"", "s = \"ab",
      "s = \"a\nb\"", "#define x 1\ny = 2", "#include <z>\ny", "# just a line\ny", "#",
      "v = x.y . z", "v = x..y", "v = x...", "v = $1 + $$ + $-2", "v = \t\r\n  w",
      "function f(a) { return a.vol; }", "if (x) { y = \"s\"; } else { y = 'p'; }",
      std::string_view("x = 1\0 y", 8),
  };
  for (std::string_view piece : pieces) {
    std::string repeated;
    for (int i = 0; i < 1500; ++i) repeated.append(piece).append(i % 3 == 0 ? "\n" : " ");
    for (const std::string& source : {std::string(piece), repeated}) {
      const Taken onDemand = takeOnDemand(source);
      const Taken ahead = takeThroughPipeline(source, SIZE_MAX);
      EXPECT_EQ(ahead.tokens, onDemand.tokens) << piece;
      EXPECT_TRUE(ahead.console == onDemand.console) << piece;
    }
  }
}

}  // namespace
}  // namespace qz
