// The lexer state and the interface through which the parser reads tokens.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "arena.h"
#include "sink.h"
#include "symtype.h"
#include "tokens.h"
#include "word_table.h"

namespace qz {

// A character: a Unicode code point; 0 stands for end of input.
using Char = int32_t;

// Character classes of the lexer. ASCII only: no other character belongs to
// any class, whatever the locale.
namespace charclass {
constexpr bool isdigit(Char c) { return c >= '0' && c <= '9'; }
constexpr bool isalpha(Char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isalnum(Char c) { return isalpha(c) || isdigit(c); }
// May begin a name.
constexpr bool isname1char(Char c) { return isalpha(c) || c == '_'; }
// May continue a name.
constexpr bool isnamechar(Char c) { return isalnum(c) || c == '_'; }
// A byte that stands for itself as a character: ASCII other than NUL (which
// reads as end of input).
inline bool isPlainByte(char b) { return b > 0; }
// Classes of single bytes, looked up once per byte in the lexer's loops.
enum : uint8_t { kBlankByte = 1, kNameByte = 2 };
inline constexpr auto kByteClasses = [] {
  std::array<uint8_t, 256> t{};
  for (int b : {' ', '\t', '\n', '\r'}) t[static_cast<std::size_t>(b)] = kBlankByte;
  for (int b = 0; b < 256; ++b) {
    if (isnamechar(b)) t[static_cast<std::size_t>(b)] = kNameByte;
  }
  return t;
}();
// A byte of white space between tokens.
inline bool isBlankByte(char b) { return kByteClasses[static_cast<unsigned char>(b)] == kBlankByte; }
// A byte that may continue a name.
inline bool isNameByte(unsigned char b) { return kByteClasses[b] == kNameByte; }
// The value of a hexadecimal digit, or -1 for any other character.
inline int hexchar(Char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace charclass

// Appends the UTF-8 encoding of `c` to `out`; a value that is not a Unicode
// scalar value (negative, a surrogate, beyond U+10FFFF) is written as U+FFFD.
void appendUtf8(std::string& out, Char c);

// A token as read ahead of the parser: its code and class, and the node
// the value record holds after it.
struct LexedToken {
  int code;
  TokenClass cls;
  Node* node;
};
// The code and the class lie together in the first word, as
// `TokenClassTable::codeAndClass` gives them.
static_assert(offsetof(LexedToken, cls) == sizeof(int) && offsetof(LexedToken, node) == sizeof(uint64_t) &&
              sizeof(TokenClass) == sizeof(int));

// What the parser sees of the lexer.
class QzLexer {
 public:
  virtual ~QzLexer() = default;
  // The next token's code; may store the token's node in `yylval->node`.
  virtual int Lex(QzSymType* yylval) = 0;
  // Reports a syntax error with the message text `s`.
  virtual void Error(std::string_view s) = 0;
};

// The lexer state of one run.
class QzLex final : public QzLexer {
 public:
  // `input` must outlive the lexer and the nodes it makes (a name or literal
  // read in place is a view of it); nodes are made in `arena`; the generated
  // text is appended to `outf`.
  QzLex(std::string_view input, ByteSink* outf, Arena& arena);

  int Lex(QzSymType* yylval) override;
  // Reads tokens as `Lex` does, each into `tokens[count++]` (its code, its
  // class from `classes`, and the node `record` holds after it),
  // until `count` reaches `capacity` or the end of input has been read.
  // Whoever gets the lexer's console text meanwhile may hand the tokens
  // over and change `tokens` and `count`: both are read anew after each
  // token.
  void lexAhead(const std::unique_ptr<LexedToken[]>& tokens, std::size_t& count, std::size_t capacity,
                QzSymType& record, const TokenClassTable& classes);
  void Error(std::string_view s) override;

  Arena& arena() { return arena_; }
  // Bytes of the program's source, as the lexer was given it.
  std::size_t sourceBytes() const { return sourceBytes_; }

  // --- the source reader ---

  // The next character: the one given back last, else the next character
  // decoded from `Line`; 0 at end of input and for a NUL byte. Each byte
  // that is not valid UTF-8 is dropped with an "invalid utf8" log line.
  Char next() {
    if (!peek.empty()) {
      Char c = peek.back();
      peek.pop_back();
      return c;
    }
    if (!Line.empty() && static_cast<unsigned char>(Line.front()) < 0x80) {
      Char c = static_cast<unsigned char>(Line.front());
      Line.remove_prefix(1);
      return c;
    }
    return nextDecoded();
  }
  // Gives one character back; the next `next` returns it.
  void unget(Char c) { peek.push_back(c); }
  // Gives a whole text back: `next` returns its characters in order, then
  // whatever was pending before.
  void stuff(std::string_view s);
  // Reads up to and including the first `lookfor`, taking nested brackets
  // and quotes as units. Returns the text read and the closer, or 0 as the
  // closer when the input ended first.
  std::pair<std::string, Char> scaninputtill(Char lookfor);
  // Skips the rest of a `#` line (the `#` has been read).
  void eatpound();

  // --- macro expansion ---

  // Expands the macro named `name` into the pending input; false when there
  // is no such macro or it may not be expanded.
  bool macroeval(std::string_view name);

  std::string_view Line;    // the input not yet read
  std::size_t sourceBytes_;  // the whole input's
  std::vector<Char> peek;   // characters given back; the last one is read first
  // Text of the token being recognised, for the tokens that are built up
  // character by character; a token read in place as a stretch of the input
  // (see `lexInPlace`) leaves it as it was.
  std::string yytext;
  int64_t macrosused = 0;   // macro expansions while recognising this token
  ByteSink* Outf;           // the generated Go file

 private:
  // What `dblread` makes of a decimal number text.
  struct NumberText {
    bool isdouble = false;
    double dbl = 0.0;  // the value when `isdouble`
    int64_t num = 0;   // the exact value otherwise
  };

  Char nextDecoded();
  [[gnu::always_inline]] inline int lexToken(QzSymType* yylval);

  // The next character when it is a plain ASCII byte at the front of the
  // input with nothing given back, else -1. Reading it and giving it back
  // would change nothing, so it may be looked at in place.
  Char peekPlain() const {
    return peek.empty() && !Line.empty() && charclass::isPlainByte(Line.front())
               ? static_cast<Char>(Line.front())
               : -1;
  }
  // The length of the phrase at the front of the input, up to and including
  // its closing quote, when `scaninputtill` would take it from the input
  // unchanged (nothing given back, no byte it drops or stops at); 0 when the
  // scan must be left to `scaninputtill`. Reads nothing.
  std::size_t plainPhraseLength();

  // Reads a decimal number from the next character on and places its
  // NUMBER or DOUBLE node.
  int readnumber(QzSymType* yylval);
  // Reads the text of a decimal number onto `yytext` and converts it.
  NumberText dblread();
  // Operators of two or three characters: read what may follow the first
  // character, choose the token, and give back whatever does not match.
  [[gnu::always_inline]] inline int follow(Char expect, int ifyes, int ifno);
  [[gnu::always_inline]] inline int follo2(Char expect1, int ifyes1, Char expect2, int ifyes2, int ifno);
  [[gnu::always_inline]] inline int follo3(Char expect1, int ifyes1, Char expect2, Char expect3, int ifyes2,
                                           int ifyes3, int ifno);

  // The token rules; each is entered with the rule's first character read.
  // `lexName` returns `kReadOn` when a macro expanded and lexing must read
  // on from the expansion.
  static constexpr int kReadOn = -1;
  // `lexInPlace` leaves the token to the general rules, with its first
  // character read (`kNotInPlace`) or not (`kNotPlain`).
  static constexpr int kNotInPlace = -2;
  static constexpr int kNotPlain = -3;
  [[gnu::always_inline]] inline int lexInPlace(QzSymType* yylval, Char& c);
  // Reads the tokens that `lexInPlace` reads without writing anything but
  // their node (nothing pending, no macro to expand, no console text), each
  // into `tokens[count++]`, keeping the input position and the value
  // record's node in registers. Stops when `count` reaches `capacity` or
  // before the first token it leaves to `lexToken` (end of input among
  // them); the input, `count` and `record` are as if `lexToken` had read
  // the same tokens.
  void lexPlainRun(LexedToken* tokens, std::size_t& count, std::size_t capacity, QzSymType& record,
                   const TokenClassTable& classes);
  // The general rules, entered with the token's first character `c` read;
  // may give `kReadOn`.
  [[gnu::noinline]] int lexGeneral(QzSymType* yylval, Char c);
  // A reserved word's token, or a name's (after macro expansion, which may
  // give `kReadOn`): the leaf of a word seen before is used again; a new
  // name's leaf keeps `word` itself, or a copy of it with `copy`. `head` is
  // the word's head for the word table.
  [[gnu::always_inline]] inline int wordToken(QzSymType* yylval, std::string_view word, uint64_t head,
                                              bool copy);
  int lexName(QzSymType* yylval);
  // An operator of one, two or three characters, or any other character as
  // a token of its own; entered with its first character `c` read.
  [[gnu::always_inline]] inline int lexOperator(QzSymType* yylval, Char c);
  int lexLeadingZero(QzSymType* yylval);
  int lexDot(QzSymType* yylval);
  int lexString(QzSymType* yylval);
  int lexPhrase(QzSymType* yylval);
  int lexDollar(QzSymType* yylval);
  void readOctalEscape();

  // The leaf of a NUMBER token of value `v`.
  Node* numberLeaf(int64_t v) {
    return v >= 0 && v < static_cast<int64_t>(kNumberLeaves) ? numberLeaves_[static_cast<std::size_t>(v)]
                                                             : makeNumberLeaf(arena_, NUMBER, v);
  }

  Arena& arena_;
  // The leaves of single-character tokens and of small numbers, as the
  // node constructors give them, looked up once.
  static constexpr std::size_t kCharLeaves = 128;
  static constexpr std::size_t kNumberLeaves = 1024;
  std::array<Node*, kCharLeaves> charLeaves_;
  std::array<Node*, kNumberLeaves> numberLeaves_;
  std::string closers_;  // the open units of `plainPhraseLength`
  WordTable words_;
};

}  // namespace qz
