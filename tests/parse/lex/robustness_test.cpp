// Large and hostile inputs: very long tokens, deep nesting, and random byte
// soup, checked against what every token and diagnostic must look like.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "lex_harness.h"

namespace qz::testing {
namespace {

using namespace std::string_literals;

// Lexes `input` to its final end of input and hands each token to `check`.
// False when more than `maxCalls` tokens came without reaching the end.
// Nodes go to `arena`.
template <typename Check>
bool lexAll(Arena& arena, std::string_view input, Check check, std::size_t maxCalls = SIZE_MAX) {
  StringSink sink;
  QzLex lex(input, &sink, arena);
  for (std::size_t calls = 0; calls < maxCalls; ++calls) {
    QzSymType v{};
    const int code = lex.Lex(&v);
    check(code, v.node);
    if (code == 0 && lex.Line.empty() && lex.peek.empty()) return true;
  }
  return false;
}

TEST(LexLarge, LongTokensAndDeepPhrases) {
  constexpr std::size_t kBig = 16u << 20;
  Captured cap;
  struct Case {
    std::string input;
    int code;
    std::size_t payload;  // length of the first token's text
    std::string err;
  };
  std::vector<Case> cases;
  cases.push_back({std::string(kBig, 'n') + ";", NAME, kBig, ""});
  {
    std::string s = "\"";
    while (s.size() < kBig) s += "notes and \\n rests \\\" ";
    s += "\"";
    cases.push_back({s, STRING, s.size(), ""});
  }
  {
    std::string p(1, '\'');
    p.append(1'000'000, '(').append("c e g").append(1'000'000, ')').push_back('\'');
    cases.push_back({p, PHRASE, p.size(), ""});
  }
  cases.push_back({std::string(1, '\'').append(1'000'000, '{'), 0, 0, "Unterminated phrase in input?\n"});
  cases.push_back({std::string(kBig, '7'), NUMBER, 0,
                   "Unrecognized integer? (" + std::string(kBig, '7') + ") assuming 0\n"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 20));
    int first = -1;
    std::size_t len = 0;
    Arena arena;
    lexAll(arena, c.input, [&](int code, const Node* n) {
      if (first != -1) return;
      first = code;
      if (code == NAME) len = n->name().size();
      if (code == STRING) len = n->str().size();
      if (code == PHRASE) len = n->phr().size();
    });
    EXPECT_EQ(first, c.code);
    EXPECT_EQ(len, c.payload);
    EXPECT_EQ(cap.take(), c.err);
  }
}

TEST(LexLarge, ManyLinesGiveEveryToken) {
  const std::string line = "x1 = pitch + 'c e [g]' * 0x1f; # note\n";
  const std::vector<int> lineCodes = {NAME, '=', PITCH, '+', PHRASE, '*', INTEGER, ';'};
  constexpr std::size_t kLines = 400'000;
  std::string input;
  input.reserve(line.size() * kLines);
  for (std::size_t i = 0; i < kLines; ++i) input += line;
  std::size_t i = 0, mismatches = 0;
  Arena arena;
  lexAll(arena, input, [&](int code, const Node*) {
    const int want = i < kLines * lineCodes.size() ? lineCodes[i % lineCodes.size()] : 0;
    if (code != want) ++mismatches;
    ++i;
  });
  EXPECT_EQ(i, kLines * lineCodes.size() + 1);
  EXPECT_EQ(mismatches, 0u);
}

// Whether `s` is valid UTF-8: shortest forms only, no surrogates, nothing
// beyond U+10FFFF.
bool validUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len;
    uint32_t cp;
    if (b < 0x80) {
      len = 1, cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2, cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, cp = b & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// Whether a string token's text, copied as it is, is a valid Go
// interpreted string literal (a raw line feed excepted, which the language
// keeps in the text after reporting it).
bool validGoLiteral(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  if (!validUtf8(s)) return false;
  auto isOct = [](char c) { return c >= '0' && c <= '7'; };
  auto isHex = [](char c) { return charclass::hexchar(static_cast<unsigned char>(c)) >= 0; };
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    if (s[i] == '"') return false;
    if (s[i] != '\\') continue;
    if (i + 2 >= s.size()) return false;
    const char e = s[i + 1];
    if (std::string_view("\"\\bfnrtv").find(e) != std::string_view::npos) {
      i += 1;
    } else if (isOct(e)) {
      if (i + 4 >= s.size() || !isOct(s[i + 2]) || !isOct(s[i + 3]) || e > '3') return false;
      i += 3;
    } else if (e == 'u') {
      if (i + 6 >= s.size()) return false;
      for (std::size_t k = 2; k < 6; ++k) {
        if (!isHex(s[i + k])) return false;
      }
      i += 5;
    } else {
      return false;
    }
  }
  return true;
}

// Whether `line` (a line of standard error, stamps masked, without its line
// feed) is one of the lexer's messages.
bool isLexerMessage(std::string_view line) {
  static const std::set<std::string_view> exact = {
      "<time> invalid utf8",           ".. is not valid - perhaps you meant ... ?",
      "Invalid octal number!",         "missing ending-quote on string",
      "newline inside string",         "Unterminated phrase in input?",
      "Need to implement #define",     "Need to implement #include",
  };
  if (exact.count(line)) return true;
  // The forms with a text in them: prefix, what the text may hold, suffix.
  struct Form {
    std::string_view prefix, allowed, suffix;
  };
  static const Form forms[] = {
      {"Unrecognized float? (", "0123456789.e+-", ") assuming 0.0"},
      {"Unrecognized integer? (", "0123456789", ") assuming 0"},
  };
  for (const Form& f : forms) {
    if (line.size() >= f.prefix.size() + f.suffix.size() && line.starts_with(f.prefix) &&
        line.ends_with(f.suffix)) {
      const std::string_view text =
          line.substr(f.prefix.size(), line.size() - f.prefix.size() - f.suffix.size());
      if (text.find_first_not_of(f.allowed) == std::string_view::npos) return true;
    }
  }
  // One character, which may take several bytes.
  constexpr std::string_view kPrefix = "Unrecognized backslashed character (";
  constexpr std::string_view kSuffix = ") is ignored";
  if (line.starts_with(kPrefix) && line.ends_with(kSuffix)) {
    const std::size_t n = line.size() - kPrefix.size() - kSuffix.size();
    const std::string_view ch = line.substr(kPrefix.size(), n);
    const auto b = ch.empty() ? 0 : static_cast<unsigned char>(ch[0]);
    const std::size_t want = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    return n == want && validUtf8(ch);
  }
  return false;
}

TEST(LexRandom, EveryTokenAndMessageHasItsShape) {
  // Characters that start or change tokens, with some that are not UTF-8
  // and the NUL byte.
  const std::string alphabet =
      "abeqxdfinclu_EX0178999..\"\"''\\\\(()[]{}#$-+<>=!&|*/?^~%;:, \n\t\r\f\x01"
      "\0\xff\xc3\xa9\xe2\x99\xaa\x80"s;
  const std::set<int> noNode = {'&', '*', '+', '-', '/', '=', '?', '^', '|', '~', '.', '$'};
  const std::set<int> namedWithoutNode = {QMARK2, DOLLAR2, DOTDOTDOT, PLUSEQ, MINUSEQ, MULEQ,
                                          DIVEQ,  AMPEQ,   INC,       DEC,    OREQ,    XOREQ,
                                          RSHIFTEQ, LSHIFTEQ, OR,     AND,    GT,      GE,
                                          LT,     LE,      EQ,        NE,     REGEXEQ, LSHIFT,
                                          RSHIFT, BANG};
  const std::set<int> literals = {NAME, STRING, PHRASE, OBJECT, INTEGER, NUMBER, DOUBLE};
  // One arena for all inputs: a fresh one each time would cost more than
  // the lexing.
  Arena arena;
  std::mt19937 rng(20240917);
  for (int iter = 0; iter < 20000; ++iter) {
    std::string input(rng() % 48, ' ');
    for (char& ch : input) ch = alphabet[rng() % alphabet.size()];
    SCOPED_TRACE(printable(input));
    Captured cap;
    // Every token but the last end of input consumes at least one byte.
    const bool ended = lexAll(arena, input, [&](int code, const Node* n) {
      const bool named = code >= firstNamedToken && code <= lastNamedToken;
      if (code == 0 || noNode.count(code) || namedWithoutNode.count(code)) {
        if (n != nullptr) ADD_FAILURE() << codeName(code) << " placed a node";
        return;
      }
      if (n == nullptr) {
        ADD_FAILURE() << codeName(code) << " without a node";
        return;
      }
      if (!named) {
        if (code < 0 || code == '!' || code == '<' || code == '>' || code == ' ' || code == '\n' ||
            code == '\t' || code == '\r' || n->stype() != code || !n->str().empty()) {
          ADD_FAILURE() << "bad single-character token " << code;
        }
        return;
      }
      const int64_t kind = code == INTEGER ? NUMBER : code;
      if (n->stype() != kind) ADD_FAILURE() << codeName(code) << " node of kind " << n->stype();
      if (!literals.count(code)) {
        if (lookupKeyword(n->str()) != code) ADD_FAILURE() << "keyword node " << n->str();
        return;
      }
      switch (code) {
        case NAME: {
          const std::string_view s = n->name();
          bool good = !s.empty() && charclass::isname1char(static_cast<unsigned char>(s[0]));
          for (char ch : s) good = good && charclass::isnamechar(static_cast<unsigned char>(ch));
          if (!good || lookupKeyword(s) != 0) ADD_FAILURE() << "bad name " << s;
          break;
        }
        case STRING:
          if (!validGoLiteral(n->str())) ADD_FAILURE() << "not a Go literal: " << printable(n->str());
          break;
        case PHRASE: {
          const std::string_view s = n->phr();
          if (s.size() < 2 || s.front() != '\'' || s.back() != '\'' || !validUtf8(s)) {
            ADD_FAILURE() << "bad phrase " << printable(s);
          }
          break;
        }
        case DOUBLE:
          if (!std::isfinite(n->dbl())) ADD_FAILURE() << "double " << n->dbl();
          break;
        default:
          break;
      }
    }, input.size() + 2);
    EXPECT_TRUE(ended) << "more tokens than bytes";
    // Every line on standard error is one of the lexer's messages.
    const std::string err = maskTimes(cap.take());
    std::size_t start = 0;
    while (start < err.size()) {
      const std::size_t nl = err.find('\n', start);
      ASSERT_NE(nl, std::string::npos) << "unterminated message";
      const std::string line = err.substr(start, nl - start);
      EXPECT_TRUE(isLexerMessage(line)) << printable(line);
      start = nl + 1;
    }
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace qz::testing
