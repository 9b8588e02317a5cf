// The source reader: decoding, pushback, the scan of nested stretches,
// `#` lines, and the two kinds of messages on standard error.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "lex_harness.h"

namespace qz::testing {
namespace {

using namespace std::string_literals;

// A lexer over `input` with a throwaway arena and output.
struct Reader {
  explicit Reader(std::string_view input) : lex(input, &sink, arena) {}
  Arena arena;
  StringSink sink;
  QzLex lex;
};

// Every character `next` gives until both the input and the pushback are
// used up, with a 0 entry for each end of input met on the way.
std::vector<Char> drain(QzLex& lex) {
  std::vector<Char> got;
  for (int guard = 0; guard < 1000; ++guard) {
    const Char c = lex.next();
    got.push_back(c);
    if (c == 0 && lex.Line.empty() && lex.peek.empty()) break;
  }
  return got;
}

TEST(ReaderNext, DecodingAndInvalidBytes) {
  struct Case {
    std::string input;
    std::vector<Char> chars;  // what `next` returns, in order, up to the last end
    int logLines;             // "invalid utf8" lines written meanwhile
  };
  const std::vector<Case> cases = {
      {"", {0}, 0},
      {"ab", {'a', 'b', 0}, 0},
      // A NUL byte reads as end of input; reading goes on after it.
      {"a\0b"s, {'a', 0, 'b', 0}, 0},
      {"\0"s, {0}, 0},
      {"\xc3\xa9", {0xE9, 0}, 0},
      {"\xdf\xbf", {0x7FF, 0}, 0},
      {"\xef\xbf\xbd", {0xFFFD, 0}, 0},  // a correctly encoded U+FFFD
      {"\xf0\x9f\x8e\xb5", {0x1F3B5, 0}, 0},
      {"\xf4\x8f\xbf\xbf", {0x10FFFF, 0}, 0},
      // The two bytes of a cut-short three-byte sequence, then `a`.
      {"\xe2\x82" "a", {'a', 0}, 2},
      {"\x80x", {'x', 0}, 1},                  // stray continuation byte
      {"\xc0\x80x", {'x', 0}, 2},              // overlong two-byte form
      {"\xe0\x9f\xbfx", {'x', 0}, 3},          // overlong three-byte form
      {"\xf0\x8f\xbf\xbfx", {'x', 0}, 4},      // overlong four-byte form
      {"\xed\xa0\x80x", {'x', 0}, 3},          // surrogate
      {"\xf4\x90\x80\x80x", {'x', 0}, 4},      // beyond U+10FFFF
      {"\xf8x\xfex", {'x', 'x', 0}, 2},        // bad lead bytes
      {"\xf0\x9f\x8e", {0}, 3},                // cut short by the end
      {"\xc3", {0}, 1},
      {"\xe2\x82\0a"s, {0, 'a', 0}, 2},        // cut short by a NUL byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(printable(c.input));
    Reader r(c.input);
    Captured cap;
    const std::vector<Char> got = drain(r.lex);
    EXPECT_EQ(got, c.chars);
    std::string want;
    for (int i = 0; i < c.logLines; ++i) want += "<time> invalid utf8\n";
    EXPECT_EQ(maskTimes(cap.take()), want);
    EXPECT_EQ(r.lex.next(), 0) << "end of input stays end of input";
  }
}

TEST(ReaderPushback, UngetAndStuffOrder) {
  {
    Reader r("z");
    r.lex.unget('x');
    r.lex.unget('y');
    EXPECT_EQ(drain(r.lex), (std::vector<Char>{'y', 'x', 'z', 0}));
  }
  {
    Reader r("z");
    r.lex.unget(';');
    r.lex.stuff("ab");
    EXPECT_EQ(drain(r.lex), (std::vector<Char>{'a', 'b', ';', 'z', 0}));
  }
  {
    // Characters come back as characters, not bytes; an invalid byte is
    // given back as U+FFFD without a log line.
    Reader r("");
    Captured cap;
    r.lex.stuff("\xc3\xa9\xff" "b");
    EXPECT_EQ(drain(r.lex), (std::vector<Char>{0xE9, 0xFFFD, 'b', 0}));
    EXPECT_EQ(cap.take(), "");
  }
  {
    // A 0 given back reads as end of input once; the input follows.
    Reader r("q");
    r.lex.unget(0);
    EXPECT_EQ(drain(r.lex), (std::vector<Char>{0, 'q', 0}));
  }
  {
    Reader r("z");
    r.lex.stuff("");
    r.lex.stuff("cd");
    r.lex.stuff("ab");
    EXPECT_EQ(drain(r.lex), (std::vector<Char>{'a', 'b', 'c', 'd', 'z', 0}));
  }
}

TEST(ReaderScan, NestedStretches) {
  struct Case {
    Char lookfor;
    std::string input;
    std::string scanned;
    Char echar;
    Char after;  // what `next` returns after the scan
  };
  const std::vector<Case> cases = {
      {'\'', "a (b) c'", "a (b) c'", '\'', 0},
      // The apostrophe inside the parentheses opens a nested quote that
      // swallows `s) y'`; the parenthesis is never closed.
      {'\'', "x (it's) y'", "x (", 0, 0},
      {')', "a}b)rest", "a}b)", ')', 'r'},
      {'}', "a [b {c} \"d)\" 'e]'] f}g", "a [b {c} \"d)\" 'e]'] f}", '}', 'g'},
      {'"', "ab\"", "ab\"", '"', 0},
      {')', "\"x)\")r", "\"x)\")", ')', 'r'},
      {'\'', "''", "'", '\'', '\''},
      {')', "ab", "ab", 0, 0},
      {')', "a(b", "a(", 0, 0},
      {']', "a[b[c]", "a[", 0, 0},
      {')', "a(b)c(d(e)", "a(b)c(", 0, 0},
      {')', "a\0b)"s, "a", 0, 'b'},
      {')', "(\xc3\xa9)\xe2\x99\xaa)", "(\xc3\xa9)\xe2\x99\xaa)", ')', 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(printable(c.input));
    Reader r(c.input);
    const auto [scanned, echar] = r.lex.scaninputtill(c.lookfor);
    EXPECT_EQ(scanned, c.scanned);
    EXPECT_EQ(echar, c.echar);
    EXPECT_EQ(r.lex.next(), c.after);
  }
}

TEST(ReaderScan, PendingCharactersAreScannedFirst) {
  Reader r("c)d");
  r.lex.stuff("a(b");
  const auto [scanned, echar] = r.lex.scaninputtill(')');
  EXPECT_EQ(scanned, "a(bc)d");
  EXPECT_EQ(echar, 0);
}

TEST(ReaderScan, AMillionNestedBracketsNeitherCrashNorOverflow) {
  constexpr std::size_t kDepth = 1'000'000;
  {
    const std::string input = std::string(kDepth, '(') + std::string(kDepth, ')') + "'";
    Reader r(input);
    const auto [scanned, echar] = r.lex.scaninputtill('\'');
    EXPECT_EQ(echar, '\'');
    EXPECT_EQ(scanned, input);
  }
  {
    // Never closed: the text stops after the outermost opener.
    const std::string input = "a" + std::string(kDepth, '[') + "'";
    Reader r(input);
    const auto [scanned, echar] = r.lex.scaninputtill('\'');
    EXPECT_EQ(echar, 0);
    EXPECT_EQ(scanned, "a[");
  }
  {
    std::string input;
    for (std::size_t i = 0; i < kDepth / 4; ++i) input += "{[\"'";
    for (std::size_t i = 0; i < kDepth / 4; ++i) input += "'\"]}";
    input += ")";
    Reader r(input);
    const auto [scanned, echar] = r.lex.scaninputtill(')');
    EXPECT_EQ(echar, ')');
    EXPECT_EQ(scanned.size(), input.size());
  }
}

TEST(ReaderPound, SkipsTheLineAndReportsDirectives) {
  // Each input is what follows the `#`.
  struct Case {
    std::string input;
    std::string message;
    Char after;
  };
  const std::vector<Case> cases = {
      {" a comment\nz", "", 'z'},
      {"define X 1\nz", "Need to implement #define\n", 'z'},
      {"include <f>\rz", "Need to implement #include\n", 'z'},
      {"defined(x)\n", "Need to implement #define\n", 0},
      {"includes\n", "Need to implement #include\n", 0},
      {" define\nz", "", 'z'},
      {"Define\n", "", 0},
      {"includ\n", "", 0},
      {"def\0ine\n"s, "", 'i'},
      // The last line without a line feed.
      {"define", "Need to implement #define\n", 0},
      {"no line feed", "", 0},
      {"\n\nz", "", '\n'},
      {"\r\nz", "", '\n'},
      {"x\xff\ny", "<time> invalid utf8\n", 'y'},
      {"d\xc3\xa9" "fine\n", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(printable(c.input));
    Reader r(c.input);
    Captured cap;
    r.lex.eatpound();
    EXPECT_EQ(maskTimes(cap.take()), c.message);
    EXPECT_EQ(r.lex.next(), c.after);
  }
}

TEST(ReaderPound, PendingCharactersAndLongLines) {
  {
    Reader r("ne\nz");
    Captured cap;
    r.lex.stuff("defi");
    r.lex.eatpound();
    EXPECT_EQ(cap.take(), "Need to implement #define\n");
    EXPECT_EQ(r.lex.next(), 'z');
  }
  {
    const std::string input = "include" + std::string(10'000'000, 'x') + "\nz";
    Reader r(input);
    Captured cap;
    r.lex.eatpound();
    EXPECT_EQ(cap.take(), "Need to implement #include\n");
    EXPECT_EQ(r.lex.next(), 'z');
  }
}

TEST(Messages, EprintWritesOneLineAsGiven) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abc", "abc\n"},
      {"abc\n", "abc\n"},
      {"", "\n"},
      {"a\n\n", "a\n\n"},
      {"ZUB! unknown node stype=7", ": ZUB! unknown node stype=7\n"},
      {"x ZUB!\n", ": x ZUB!\n"},
      {"ZUB", "ZUB\n"},
  };
  for (const auto& [message, want] : cases) {
    SCOPED_TRACE(message);
    Captured cap;
    eprint(message);
    EXPECT_EQ(cap.take(), want);
  }
}

// The local date and time now, as a log line shows it.
std::string stampNow() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[32];
  return std::string(buf, std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &local));
}

TEST(Messages, ErrorWritesALogLineWithTheLocalDateAndTime) {
  Reader r("");
  Captured cap;
  const std::string before = stampNow();
  r.lex.Error("syntax error");
  const std::string after = stampNow();
  const std::string got = cap.take();
  ASSERT_TRUE(startsWithStamp(got)) << got;
  EXPECT_EQ(got.substr(20), "parse error: syntax error\n");
  // The stamp sorts as text: it lies between the two readings of the clock.
  const std::string stamp = got.substr(0, 19);
  EXPECT_LE(before, stamp);
  EXPECT_LE(stamp, after);

  r.lex.Error("x\n");
  EXPECT_EQ(maskTimes(cap.take()), "<time> parse error: x\n");
}

TEST(CharacterClasses, AsciiOnly) {
  using namespace charclass;
  struct Case {
    Char c;
    bool digit, alpha, name1, name;
    int hex;
  };
  const std::vector<Case> cases = {
      {'0', true, false, false, true, 0},   {'9', true, false, false, true, 9},
      {'a', false, true, true, true, 10},   {'F', false, true, true, true, 15},
      {'g', false, true, true, true, -1},   {'Z', false, true, true, true, -1},
      {'_', false, false, true, true, -1},  {'/', false, false, false, false, -1},
      {':', false, false, false, false, -1}, {'@', false, false, false, false, -1},
      {'[', false, false, false, false, -1}, {'`', false, false, false, false, -1},
      {'{', false, false, false, false, -1}, {0xE9, false, false, false, false, -1},
      {0xFF10, false, false, false, false, -1}, {0, false, false, false, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.c);
    EXPECT_EQ(isdigit(c.c), c.digit);
    EXPECT_EQ(isalpha(c.c), c.alpha);
    EXPECT_EQ(isalnum(c.c), c.digit || c.alpha);
    EXPECT_EQ(isname1char(c.c), c.name1);
    EXPECT_EQ(isnamechar(c.c), c.name);
    EXPECT_EQ(hexchar(c.c), c.hex);
  }
}

}  // namespace
}  // namespace qz::testing
