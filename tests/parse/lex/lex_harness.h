// Shared helpers of the lexer tests: capturing the two output streams,
// masking the date and time of log lines, and rendering a token stream as
// text so that a whole stream compares in one expectation.
#pragma once

#include <gtest/gtest.h>

#include <charconv>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "arena.h"
#include "console.h"
#include "lexer.h"
#include "node.h"
#include "sink.h"
#include "tables.h"
#include "tokens.h"

namespace qz::testing {

// Sends standard output and standard error into one string while alive.
class Captured {
 public:
  Captured() { Console::instance().capture(&text_, &text_); }
  ~Captured() { Console::instance().capture(nullptr, nullptr); }
  Captured(const Captured&) = delete;
  Captured& operator=(const Captured&) = delete;

  // Everything written since the last call.
  std::string take() {
    std::string t;
    t.swap(text_);
    return t;
  }

 private:
  std::string text_;
};

// Whether `s` starts with a log-line stamp: local date and time as
// "YYYY/MM/DD HH:MM:SS" and a blank.
inline bool startsWithStamp(std::string_view s) {
  constexpr std::string_view kForm = "dddd/dd/dd dd:dd:dd ";
  if (s.size() < kForm.size()) return false;
  for (std::size_t i = 0; i < kForm.size(); ++i) {
    const bool ok = kForm[i] == 'd' ? (s[i] >= '0' && s[i] <= '9') : s[i] == kForm[i];
    if (!ok) return false;
  }
  return true;
}

// Replaces the stamp at the start of each log line with "<time> ".
inline std::string maskTimes(std::string_view s) {
  constexpr std::size_t kStampSize = 20;
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (startsWithStamp(s.substr(i))) {
      out += "<time> ";
      i += kStampSize;
    }
    const std::size_t nl = s.find('\n', i);
    const std::size_t end = nl == std::string_view::npos ? s.size() : nl + 1;
    out.append(s.substr(i, end - i));
    i = end;
  }
  return out;
}

// A token code as text: the named token's name, a printable ASCII
// character in single quotes, "#" and the decimal code otherwise, "EOF" for 0.
inline std::string codeName(int64_t code) {
  if (code == 0) return "EOF";
  if (code >= firstNamedToken && code <= lastNamedToken) return std::string(Token(code));
  if (code > 32 && code < 127) return std::string{'\'', static_cast<char>(code), '\''};
  return std::to_string(code).insert(0, 1, '#');
}

// The payload of a node as text, chosen by its kind; fields that the kind
// should not carry are shown too, so a stray payload shows up.
inline std::string describe(const Node* n) {
  std::string s;
  switch (n->stype()) {
    case NAME: s = n->name(); break;
    case PHRASE: s = n->phr(); break;
    case DOUBLE: {
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, n->dbl());
      s.assign(buf, r.ptr);
      break;
    }
    case NUMBER:
    case OBJECT:
      s = std::to_string(n->num());
      if (!n->str().empty()) s += " " + std::string(n->str());
      break;
    default:
      s = n->str();
      if (n->num() != 0) s += " num=" + std::to_string(n->num());
      break;
  }
  if (n->childCount() != 0) s += " children=" + std::to_string(n->childCount());
  return s;
}

// One token as text: the code's name alone when `yylval` was left as it was;
// with a node, "{payload}" after it, and the node's kind first when it
// differs from the token code ("INTEGER{NUMBER:31}").
inline std::string renderToken(int code, const QzSymType& v, const Node* sentinel, int yys) {
  std::string s = codeName(code);
  if (v.node != sentinel) {
    s += "{";
    if (v.node == nullptr) {
      s += "null";
    } else {
      if (v.node->stype() != code) s += codeName(v.node->stype()) + ":";
      s += describe(v.node);
    }
    s += "}";
  }
  if (v.yys != yys) s += " yys changed";
  return s;
}

// Lexes `input` the way the parser does, one token at a time, and returns
// the stream: each token rendered by `renderToken`, each stretch of
// diagnostics written while a token was being read as one entry "!" + the
// exact text (log-line stamps masked) just before that token. Lexing goes
// on past an end of input while input remains (a NUL byte), so the stream
// shows what follows it. After the last end of input one more call must
// give end of input again without writing anything.
inline std::vector<std::string> lexStream(std::string_view input, std::size_t maxTokens = 10000) {
  Arena arena;
  StringSink sink;
  QzLex lex(input, &sink, arena);
  Node* sentinel = makeNodeOfType(arena, -77);
  constexpr int kYys = 4242;
  Captured cap;
  std::vector<std::string> out;
  for (std::size_t i = 0;; ++i) {
    if (i == maxTokens) {
      ADD_FAILURE() << "no end of input after " << maxTokens << " tokens";
      break;
    }
    QzSymType v{kYys, sentinel};
    const int code = lex.Lex(&v);
    if (std::string err = cap.take(); !err.empty()) {
      // Built by appending: GCC 12 misreads "!" + temporary as an overlapping copy.
      std::string line(1, '!');
      line += maskTimes(err);
      out.push_back(std::move(line));
    }
    out.push_back(renderToken(code, v, sentinel, kYys));
    if (code == 0 && lex.Line.empty() && lex.peek.empty()) break;
  }
  QzSymType v{kYys, sentinel};
  EXPECT_EQ(lex.Lex(&v), 0) << "a call after the end of input";
  EXPECT_EQ(v.node, sentinel);
  EXPECT_EQ(cap.take(), "") << "a call after the end of input wrote something";
  return out;
}

// `s` with every byte outside printable ASCII written as \xNN, for traces.
inline std::string printable(std::string_view s) {
  std::string out;
  for (char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 32 && b < 127 && b != '\\') {
      out.push_back(ch);
    } else {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

using Stream = std::vector<std::string>;

// One case of a token-stream table.
struct LexCase {
  std::string input;
  Stream want;
};

inline void expectStreams(const std::vector<LexCase>& cases) {
  for (const LexCase& c : cases) {
    SCOPED_TRACE("input: \"" + printable(c.input) + "\"");
    EXPECT_EQ(lexStream(c.input), c.want);
  }
}

}  // namespace qz::testing
