// Hostile inputs for the translator: enormous, deep, truncated, broken and
// binary sources. Nothing may crash or overflow, and where a big input has a
// small counterpart its translation must follow from the small one: a deep
// program translates like a shallow one with more levels, a long name like a
// short one, ten million statements like two.
//
// Inputs whose whole run matters (the driver reading a huge file, the dump of
// a deep tree on standard output) go through the built qz2go; the rest are
// translated in memory.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "translator_support.h"

namespace hostile {
namespace {

// A program made of top-level statements, with names, strings and phrases
// that hold no digits, and numbers in decimal only, so that where a NUL byte
// lands can be told from the bytes around it.
const std::vector<std::string> kStatements = {
    "function transpose(ph, steps) {\n\tout = '';\n\tfor (n in ph) {\n\t\tn.pitch += steps;\n"
    "\t\tout = out + n;\n\t}\n\treturn(out)\n}\n",
    "riff = 'c e g e';\n",
    "accents = [0 = 90, 1 = 60, 2 = 60];\n",
    "up = transpose(riff, 12);\n",
    "i = 0;\n",
    "while (i < 4) {\n\tif (accents[i] > 80 && !defined(x)) { loud = loud + up{i} } "
    "else { soft = soft - up{i} }\n\ti++\n}\n",
    "s = \"note \\t \xC3\xA9 \xE2\x99\xAA \\\"quoted\\\"\";\n",
    "for (k = 1; k <= 16; k += 2) { x = k % 3 ? k * 1.5 : -k / .25 }\n",
    "task play(riff, 10);\n",
    "a = b = c;\n",
    "p = '[c e] (g) {a}';\n",
};

std::string wholeProgram() {
  std::string p;
  for (const auto& s : kStatements) p += s;
  return p;
}

// Standard error without its log lines (which carry the time of day) that
// contain `message`, and how many there were.
std::pair<std::string, std::size_t> withoutLogLines(const std::string& err,
                                                     std::string_view message) {
  std::string kept;
  std::size_t dropped = 0;
  std::size_t pos = 0;
  while (pos < err.size()) {
    std::size_t end = err.find('\n', pos);
    end = end == std::string::npos ? err.size() : end + 1;
    const std::string_view line(err.data() + pos, end - pos);
    if (line.find(message) != std::string_view::npos) {
      ++dropped;
    } else {
      kept.append(line);
    }
    pos = end;
  }
  return {kept, dropped};
}

// What every run must get right, whatever the input.
void expectSound(const Translation& t) {
  ASSERT_TRUE(t.result == 0 || t.result == 1) << "result " << t.result;
  if (t.result == 1) {
    EXPECT_EQ(occurrences(t.err, kSyntaxError), 1u) << "a failed parse reports one syntax error";
  } else {
    EXPECT_EQ(occurrences(t.err, kSyntaxError), 0u);
  }
  // Whenever the program was handed to the generator, standard output ends
  // with the text that went to the file.
  if (t.result == 0 || !t.file.empty()) {
    const std::string shown = t.file + "\n";
    ASSERT_GE(t.out.size(), shown.size());
    EXPECT_EQ(t.out.compare(t.out.size() - shown.size(), shown.size(), shown), 0);
  }
}

// ---------------------------------------------------------------------------
// Openers that are never closed.

struct Unclosed {
  const char* name;
  std::string source;
};

TEST(HostileTranslation, AMillionUnclosedOpenersEndInOneSyntaxError) {
  const std::size_t kMillion = 1000000;
  const std::vector<Unclosed> cases = {
      {"parentheses", "x = " + std::string(kMillion, '(')},
      {"braces", std::string(kMillion, '{')},
      {"brackets", "x = " + std::string(kMillion, '[')},
      {"parentheses inside braces", repeat("{ f(", kMillion / 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Translation t = translate(c.source);
    EXPECT_EQ(t.result, 1);
    EXPECT_EQ(occurrences(t.err, kSyntaxError), 1u);
    // The error comes before the program is complete: nothing is generated.
    EXPECT_EQ(t.out, "");
    EXPECT_EQ(t.file, "");
  }
}

// ---------------------------------------------------------------------------
// A phrase nests brackets and quotes as units, however deep.

TEST(HostileTranslation, APhraseWithAMillionNestedBracketsIsOnePhrase) {
  const std::size_t kMillion = 1000000;
  struct Case {
    const char* name;
    std::string inner;  // what stands between the phrase's quotes
  };
  const std::vector<Case> cases = {
      {"square brackets", std::string(kMillion, '[') + "c e" + std::string(kMillion, ']')},
      {"all three kinds", repeat("[({", kMillion / 3) + "g" + repeat("})]", kMillion / 3)},
      {"quotes inside brackets", repeat("(\"", kMillion / 2) + "a" + repeat("\")", kMillion / 2)},
  };
  const std::string kMarker = "zq";
  const Translation small = translate("p = '" + kMarker + "';");
  ASSERT_EQ(small.result, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Translation t = translate("p = '" + c.inner + "';");
    expectSound(t);
    EXPECT_EQ(t.result, 0);
    // The big phrase stands exactly where the marker stood.
    std::string file = small.file;
    file.replace(file.find(kMarker), kMarker.size(), c.inner);
    EXPECT_TRUE(t.file == file) << "the translation differs from the small one's";
    EXPECT_EQ(t.err, small.err);
  }
}

TEST(HostileTranslation, AnUnterminatedDeepPhraseEndsTheInput) {
  const std::size_t kMillion = 1000000;
  // The closing quote is swallowed by the innermost nested unit.
  const std::vector<std::string> sources = {
      "p = '" + std::string(kMillion, '[') + "';",
      "p = '" + std::string(kMillion, '(') + std::string(kMillion - 1, ')') + "'; x = 1",
  };
  for (const auto& source : sources) {
    const Translation t = translate(source);
    expectSound(t);
    EXPECT_EQ(occurrences(t.err, "Unterminated phrase in input?\n"), 1u);
    // "p =" and then the end: a syntax error, nothing generated.
    EXPECT_EQ(t.result, 1);
    EXPECT_EQ(t.file, "");
  }
}

// ---------------------------------------------------------------------------
// Deep nesting: a valid program 20,000 levels deep, run whole. Its output
// file must follow the law learned from depths 1 and 2 (and checked at 3),
// and its dump on standard output the line and byte counts that grow with
// the depth as the small dumps do (lines linearly, bytes quadratically).

struct Shape {
  const char* name;
  std::string head, open, core, close, tail;

  std::string at(std::size_t depth) const {
    return head + repeat(open, depth) + core + repeat(close, depth) + tail;
  }
};

std::uint64_t lines(const std::string& s) {
  return static_cast<std::uint64_t>(std::count(s.begin(), s.end(), '\n'));
}

TEST(HostileTranslation, AProgramNestedTwentyThousandLevelsTranslatesLikeAShallowOne) {
  const std::size_t kDepth = 20000;
  // The core holds the marker "zq" that nothing else contains.
  const std::vector<Shape> shapes = {
      {"if blocks", "", "if (a) { ", "zq = 1", " }", "\n"},
      {"loops in braces", "", "while (a) { { ", "zq++", " } }", ""},
      {"parentheses", "x = ", "(", "zq", ")", ";"},
      {"calls", "x = ", "f(a, ", "zq", ")", ""},
      {"unary minus", "x = ", "- ", "zq", "", ""},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    std::vector<Translation> small;
    for (std::size_t d = 0; d <= 4; ++d) small.push_back(translate(shape.at(d)));
    for (const auto& t : small) ASSERT_EQ(t.result, 0);

    const auto law = NestingLaw::learn(small[1].file, small[2].file, "zq");
    ASSERT_TRUE(law.has_value()) << small[1].file << "\n" << small[2].file;
    ASSERT_EQ(law->at(3), small[3].file);
    ASSERT_EQ(law->at(4), small[4].file);

    // Standard output: lines grow by a fixed number per level, bytes by a
    // fixed second difference (each level is indented four more spaces).
    const std::uint64_t l1 = lines(small[1].out), l2 = lines(small[2].out);
    const std::uint64_t b1 = small[1].out.size(), b2 = small[2].out.size();
    const std::uint64_t second = small[3].out.size() - 2 * b2 + b1;
    auto linesAt = [&](std::uint64_t d) { return l1 + (d - 1) * (l2 - l1); };
    auto bytesAt = [&](std::uint64_t d) {
      return b1 + (d - 1) * (b2 - b1) + (d - 1) * (d - 2) / 2 * second;
    };
    ASSERT_EQ(linesAt(4), lines(small[4].out));
    ASSERT_EQ(bytesAt(4), small[4].out.size());

    Scratch scratch;
    scratch.write("deep.z", shape.at(kDepth));
    const RunResult run = runQz2go(scratch.dir(), {"deep.z"}, Stdout::count);
    EXPECT_EQ(run.status, 0) << run.err.substr(0, 200);
    EXPECT_EQ(run.outLines, linesAt(kDepth));
    EXPECT_EQ(run.outBytes, bytesAt(kDepth));
    EXPECT_TRUE(scratch.read("deep.go") == kHeader + law->at(kDepth))
        << "the deep translation does not follow the shallow ones";
    EXPECT_EQ(occurrences(run.err, "parse error"), 0u);
  }
}

// ---------------------------------------------------------------------------
// Sheer size.

TEST(HostileTranslation, TenMillionStatementsTranslateLikeAFew) {
  const std::size_t kCount = 10000000;
  const std::string statement = "x = 1\n";
  const Translation one = translate(statement), two = translate(repeat(statement, 2)),
                    three = translate(repeat(statement, 3)), four = translate(repeat(statement, 4));
  const auto law = RepetitionLaw::learn(two.file, three.file);
  ASSERT_TRUE(law.has_value()) << two.file << "\n" << three.file;
  ASSERT_EQ(law->at(4), four.file);
  const std::uint64_t perStatement = three.out.size() - two.out.size();
  ASSERT_EQ(four.out.size() - three.out.size(), perStatement);
  const std::uint64_t linesPer = lines(three.out) - lines(two.out);

  Scratch scratch;
  scratch.write("many.z", repeat(statement, kCount));
  const RunResult run = runQz2go(scratch.dir(), {"many.z"}, Stdout::count);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.outBytes, two.out.size() + (kCount - 2) * perStatement);
  EXPECT_EQ(run.outLines, lines(two.out) + (kCount - 2) * linesPer);
  EXPECT_TRUE(scratch.read("many.go") == kHeader + law->at(kCount))
      << "ten million statements do not translate like a few";
  EXPECT_EQ(run.err, "");
}

// A payload that the lexer copies as it is: no quote, backslash, line feed or
// byte above 127.
std::string plainText(std::size_t size) {
  static constexpr std::string_view kPattern =
      "The quick brown fox jumps over the lazy dog; 0123456789 (){}[] +-*/ ";
  std::string s;
  s.reserve(size);
  while (s.size() < size) s.append(kPattern.substr(0, std::min(kPattern.size(), size - s.size())));
  return s;
}

std::string replaceAll(std::string text, std::string_view marker, std::string_view with) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit = text.find(marker); hit != std::string::npos;
       hit = text.find(marker, pos)) {
    out.append(text, pos, hit - pos);
    out.append(with);
    pos = hit + marker.size();
  }
  out.append(text, pos);
  return out;
}

TEST(HostileTranslation, AHundredMegabyteFileTranslatesLikeASmallOne) {
  const std::size_t kSize = std::size_t{100} << 20;
  const std::string kMarker = "ZQ";
  const std::string payload = plainText(kSize);
  // One string literal that makes up nearly the whole file.
  const auto program = [](std::string_view text) {
    return "song = \"" + std::string(text) + "\";\nplay(song)\n";
  };
  const Translation small = translate(program(kMarker));
  ASSERT_EQ(small.result, 0);
  ASSERT_EQ(occurrences(small.file, kMarker), 1u);

  Scratch scratch;
  const std::string big = program(payload);
  ASSERT_GE(big.size(), kSize);
  scratch.write("big.z", big);
  const RunResult run = runQz2go(scratch.dir(), {"big.z"}, Stdout::keep);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.out == replaceAll(small.out, kMarker, payload))
      << "standard output differs from the small program's";
  EXPECT_TRUE(scratch.read("big.go") == kHeader + replaceAll(small.file, kMarker, payload))
      << "the output file differs from the small program's";
  EXPECT_EQ(run.err, small.err);
}

TEST(HostileTranslation, ATenMegabyteNameTranslatesLikeAShortOne) {
  const std::size_t kSize = std::size_t{10} << 20;
  std::string name = "n";
  static constexpr std::string_view kNameChars = "abcdefghijklmnopqrstuvwxyz_ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  while (name.size() < kSize) name.push_back(kNameChars[name.size() % kNameChars.size()]);
  const std::string kMarker = "zq";
  const auto program = [](std::string_view n) {
    return std::string(n) + " = 1; " + std::string(n) + ".pitch += " + std::string(n) + "[2];";
  };
  const Translation small = translate(program(kMarker));
  ASSERT_EQ(small.result, 0);
  const Translation t = translate(program(name));
  expectSound(t);
  EXPECT_TRUE(t.file == replaceAll(small.file, kMarker, name));
  EXPECT_TRUE(t.out == replaceAll(small.out, kMarker, name));
  EXPECT_EQ(t.err, small.err);
}

// Numbers millions of digits long are out of range (or round to zero) just
// like short ones are: the same translation, the same diagnostic with the
// long text in it.
TEST(HostileTranslation, NumbersTenMegabytesLongReadLikeShortOnes) {
  const std::size_t kSize = std::size_t{10} << 20;
  struct Case {
    const char* name;
    std::string small, big;  // the two number texts
  };
  const std::vector<Case> cases = {
      {"integer beyond 64 bits", std::string(20, '9'), std::string(kSize, '9')},
      {"float beyond the double range", "9.5e999", "9.5e" + std::string(kSize, '9')},
      {"float below the smallest subnormal", "2.5e-999", "2.5e-" + std::string(kSize, '9')},
      {"float with ten million digits before the point", std::string(400, '7') + ".5",
       std::string(kSize, '7') + ".5"},
      {"float with ten million zeros after the point", "0." + std::string(400, '0') + "3",
       "0." + std::string(kSize, '0') + "3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Translation small = translate("x = " + c.small + "; y = 2");
    ASSERT_EQ(small.result, 0);
    const Translation big = translate("x = " + c.big + "; y = 2");
    expectSound(big);
    EXPECT_EQ(big.file, small.file);
    EXPECT_EQ(big.out, small.out);
    EXPECT_TRUE(big.err == replaceAll(small.err, c.small, c.big));
  }
}

// ---------------------------------------------------------------------------
// Bytes that are not text.

TEST(HostileTranslation, InvalidUtf8AnywhereIsDroppedWithOneLogLinePerByte) {
  struct Bad {
    const char* name;
    std::string bytes;
    std::size_t dropped;  // bytes dropped, one log line each
  };
  const std::vector<Bad> bads = {
      {"byte FF", "\xFF", 1},
      {"stray continuation byte", "\x80", 1},
      {"surrogate", "\xED\xA0\x80", 3},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", 4},
      {"overlong slash", "\xC0\xAF", 2},
      {"three-byte sequence cut short", "\xE2\x82", 2},
  };
  const std::string program = wholeProgram();
  const Translation clean = translate(program);
  ASSERT_EQ(clean.result, 0);
  for (const auto& bad : bads) {
    SCOPED_TRACE(bad.name);
    for (std::size_t i = 0; i <= program.size(); ++i) {
      // Only between characters: inside a multi-byte character the bad bytes
      // would break that character too.
      if (i < program.size() && (static_cast<unsigned char>(program[i]) & 0xC0) == 0x80) continue;
      std::string source = program;
      source.insert(i, bad.bytes);
      const Translation t = translate(source);
      ASSERT_EQ(t.result, clean.result) << "at byte " << i;
      ASSERT_TRUE(t.file == clean.file) << "at byte " << i;
      ASSERT_TRUE(t.out == clean.out) << "at byte " << i;
      const auto [rest, logLines] = withoutLogLines(t.err, "invalid utf8");
      ASSERT_EQ(logLines, bad.dropped) << "at byte " << i;
      ASSERT_EQ(rest, clean.err) << "at byte " << i;
    }
  }
}

// A NUL byte reads as the end of the input. The readers that meet it at the
// end of a decimal number consume it there, as they consume the end of the
// input, so lexing goes on after it: such a NUL separates like a blank.
TEST(HostileTranslation, ANulByteAnywhereEndsTheProgramThere) {
  const std::string program = wholeProgram();
  const Translation whole = translate(program);
  ASSERT_EQ(whole.result, 0);
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t separating = 0;
  for (std::size_t i = 0; i <= program.size(); ++i) {
    std::string source = program;
    source.insert(i, 1, '\0');
    const Translation t = translate(source);
    expectSound(t);
    std::size_t run = i;
    while (run > 0 && isDigit(program[run - 1])) --run;
    const bool endsNumber = run < i && program[run] != '0';
    if (endsNumber) {
      ++separating;
      std::string blank = program;
      blank.insert(i, 1, ' ');
      const Translation separated = translate(blank);
      ASSERT_EQ(t.result, separated.result) << "NUL after a number at byte " << i;
      ASSERT_TRUE(t.file == separated.file) << "NUL after a number at byte " << i;
      ASSERT_TRUE(t.out == separated.out) << "NUL after a number at byte " << i;
    } else {
      const Translation prefix = translate(std::string_view(program).substr(0, i));
      ASSERT_EQ(t.result, prefix.result) << "NUL at byte " << i;
      ASSERT_TRUE(t.file == prefix.file) << "NUL at byte " << i;
      ASSERT_TRUE(t.out == prefix.out) << "NUL at byte " << i;
    }
  }
  EXPECT_GT(separating, 0u) << "the program has numbers";
}

TEST(HostileTranslation, InputsMadeOfNulAndBadBytesAreHarmless) {
  const std::vector<std::string> sources = {
      std::string(1 << 20, '\0'),
      repeat(std::string("\0\xFF", 2), 1 << 19),
      repeat("\xC3", 1 << 20),
      repeat(std::string("x\0", 2), 1 << 19),
  };
  for (const auto& source : sources) {
    const Translation t = translate(source);
    expectSound(t);
  }
  // A NUL at the very start is an empty program.
  const Translation empty = translate("");
  EXPECT_EQ(translate(sources[0]).out, empty.out);
  EXPECT_EQ(translate(sources[3]).out, translate("x").out);
}

// ---------------------------------------------------------------------------
// Truncation at every byte.

TEST(HostileTranslation, EveryPrefixOfAProgramIsHandled) {
  const std::string program = wholeProgram();
  const Translation whole = translate(program);
  ASSERT_EQ(whole.result, 0);
  std::vector<std::size_t> boundaries;
  std::size_t at = 0;
  for (const auto& s : kStatements) boundaries.push_back(at += s.size());

  std::size_t failed = 0;
  for (std::size_t n = 0; n <= program.size(); ++n) {
    const Translation t = translate(std::string_view(program).substr(0, n));
    ASSERT_NO_FATAL_FAILURE(expectSound(t)) << "prefix of " << n << " bytes";
    failed += t.result == 1;
    if (std::find(boundaries.begin() + 1, boundaries.end(), n) != boundaries.end()) {
      // Two or more whole statements: the translation so far. (One
      // statement alone ends with the ";" of its sequence.)
      EXPECT_EQ(t.result, 0) << "prefix of " << n << " bytes";
      EXPECT_EQ(whole.file.compare(0, t.file.size(), t.file), 0) << "prefix of " << n << " bytes";
    }
  }
  EXPECT_GT(failed, 0u) << "cut statements are syntax errors";
}

// ---------------------------------------------------------------------------
// Stray closers at the outermost level let the program before them complete
// and be written, and only then is the syntax error reported.

TEST(HostileTranslation, AStrayCloserWritesWhatCameBeforeItThenFails) {
  struct Case {
    std::string source;
    std::string before;  // the program that completes first
  };
  const std::vector<Case> cases = {
      {"}", ""},
      {")", ""},
      {"]", ""},
      {",", ""},
      {":", ""},
      {std::string(100000, '}'), ""},
      {"x = 1 } y = 2", "x = 1"},
      {"if (a) { b } } }", "if (a) { b }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.substr(0, 20));
    const Translation before = translate(c.before);
    ASSERT_EQ(before.result, 0);
    Scratch scratch;
    scratch.write("stray.z", c.source);
    const RunResult run = runQz2go(scratch.dir(), {"stray.z"}, Stdout::keep);
    EXPECT_EQ(run.status, 1);  // a syntax error fails the run
    EXPECT_EQ(run.out, before.out + "Parse returns ERROR!?\n");
    EXPECT_EQ(scratch.read("stray.go"), kHeader + before.file);
    const auto [rest, errors] = withoutLogLines(run.err, "parse error: syntax error");
    EXPECT_EQ(errors, 1u);
    EXPECT_EQ(rest, before.err);
  }
}

// Diagnostics around a syntax error: the lexer is never asked for a token past
// the one that decides the error, so whatever follows it costs nothing, and
// the diagnostics of the offending token itself are written once each. A run
// that went back over pending text for every message would take minutes on
// these inputs; the bound only catches such a blow-up.
TEST(HostileTranslation, DiagnosticsAroundASyntaxErrorTakeLinearTime) {
  const std::string unknownEscape = "Unrecognized backslashed character (q) is ignored\n";
  struct Case {
    std::string name;
    std::string source;
    std::size_t diagnostics;  // unknown-escape messages before the syntax error
  };
  const std::vector<Case> cases = {
      {"a stray closer, then a million bytes 0xFF", ")" + std::string(1000000, '\xFF'), 0},
      {"a stray closer, then a string of unknown escapes",
       "x = 1 ) \"" + repeat("\\q", 100000) + "\"", 0},
      {"a string of unknown escapes where a bracket must be",
       "return \"" + repeat("\\q", 100000) + "\" x", 100000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    scratch.write("after_error.z", c.source);
    const auto start = std::chrono::steady_clock::now();
    const RunResult run = runQz2go(scratch.dir(), {"after_error.z"}, Stdout::keep);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took.count(), 60.0);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.ends_with("Parse returns ERROR!?\n"));
    const auto [rest, errors] = withoutLogLines(run.err, "parse error: syntax error");
    EXPECT_EQ(errors, 1u);
    EXPECT_EQ(rest, repeat(unknownEscape, c.diagnostics));
    EXPECT_TRUE(run.err.ends_with(kSyntaxError));

    // Naming the place of each of those messages takes linear time as well.
    const auto placedStart = std::chrono::steady_clock::now();
    const RunResult placed = runQz2go(scratch.dir(), {"-pos", "after_error.z"}, Stdout::keep);
    const std::chrono::duration<double> placedTook = std::chrono::steady_clock::now() - placedStart;
    EXPECT_LT(placedTook.count(), 60.0);
    EXPECT_EQ(placed.status, 1);
    EXPECT_EQ(placed.out, run.out);
    EXPECT_EQ(occurrences(placed.err, "after_error.z:1:"), c.diagnostics + 1);
  }
}

// ---------------------------------------------------------------------------
// Running out of memory: one line on standard error and status 1, never an
// abort or a core dump.

TEST(HostileTranslation, RunningOutOfMemoryEndsWithOneLineAndStatusOne) {
#if QZ_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than the cap allows";
#else
  // About four million statements need far more than the 192 MB the run is
  // allowed; the input itself is 24 MB.
  Scratch scratch;
  scratch.write("huge.z", repeat("x = 1\n", 4000000));
  const RunResult run =
      runQz2go(scratch.dir(), {"huge.z"}, Stdout::count, rlim_t{192} << 20);
  EXPECT_FALSE(run.signalled) << "signal " << run.status - 128;
  EXPECT_FALSE(run.coreDumped);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "qz2go: out of memory\n");
#endif
}

}  // namespace
}  // namespace hostile
