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
#include "source_place.h"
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
// A byte that may continue a name.
inline bool isNameByte(unsigned char b) { return b < 0x80 && isnamechar(static_cast<Char>(b)); }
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
  // `input` must outlive the lexer and the tree: names and strings read
  // straight from it are views of it. Nodes, with copies of every other
  // text, are made in `arena`; the generated text is appended to `outf`.
  QzLex(std::string_view input, ByteSink* outf, Arena& arena);

  int Lex(QzSymType* yylval) override;
  void Error(std::string_view s) override;

  Arena& arena() { return arena_; }
  // With `places`, every lexical diagnostic and the syntax-error log line
  // name the place they are about; `places->text()` is the lexer's input.
  void setPlaces(SourcePlaces* places) { places_ = places; }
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

  std::string_view Line;     // the input not yet read
  std::size_t sourceBytes_;  // the whole input's
  std::vector<Char> peek;    // characters given back; the last one is read first
  // Text of the token being recognised, for the tokens that are built up
  // character by character.
  std::string yytext;
  int64_t macrosused = 0;  // macro expansions while recognising this token
  ByteSink* Outf;          // the generated Go file

 private:
  // What `dblread` makes of a decimal number text.
  struct NumberText {
    bool isdouble = false;
    double dbl = 0.0;  // the value when `isdouble`
    int64_t num = 0;   // the exact value otherwise
  };

  Char nextDecoded();

  // Every lexical problem is written through here: a diagnostic on standard
  // error, or for bytes that are not UTF-8 a log line.
  // The place named, when places are on, is where the current token starts;
  // `complainAt` names the byte at `offset` instead.
  enum class Complaint { diagnostic, logLine };
  void complain(std::string_view message, Complaint how = Complaint::diagnostic) {
    complainAt(tokenOffset(), message, how);
  }
  void complainAt(std::size_t offset, std::string_view message, Complaint how);

  // Source bytes not yet read, counting the characters given back; kept
  // where each token starts in `tokenRest_`.
  std::size_t unreadBytes() const { return peek.empty() ? Line.size() : unreadWithPending(); }
  std::size_t unreadWithPending() const;
  // The byte offset of the current token's start.
  std::size_t tokenOffset() const {
    return tokenRest_ < sourceBytes_ ? sourceBytes_ - tokenRest_ : 0;
  }

  // Reads a decimal number from the next character on and places its
  // NUMBER or DOUBLE node.
  int readnumber(QzSymType* yylval);
  // Reads the text of a decimal number onto `yytext` and converts it.
  NumberText dblread();
  // Operators of two or three characters: read what may follow the first
  // character, choose the token, and give back whatever does not match.
  int follow(Char expect, int ifyes, int ifno);
  int follo2(Char expect1, int ifyes1, Char expect2, int ifyes2, int ifno);
  int follo3(Char expect1, int ifyes1, Char expect2, Char expect3, int ifyes2, int ifyes3,
             int ifno);

  // The token rules; each is entered with the rule's first character read.
  // `lexName` returns `kReadOn` when a macro expanded and lexing must read
  // on from the expansion.
  static constexpr int kReadOn = -1;
  int lexName(QzSymType* yylval);
  // The name or string whose first character was the byte before `Line`,
  // taken as a view of the source when it lies there whole; `kNotFromSource`,
  // having read nothing, when it does not, and the general rule reads it.
  static constexpr int kNotFromSource = -2;
  int lexSourceName(QzSymType* yylval);
  int lexSourceString(QzSymType* yylval);
  // The token of the name `name`; `inSource` when `name` is a view of the
  // source, which its node may then keep.
  int nameToken(QzSymType* yylval, std::string_view name, bool inSource);
  int lexLeadingZero(QzSymType* yylval);
  int lexDot(QzSymType* yylval);
  int lexString(QzSymType* yylval);
  int lexPhrase(QzSymType* yylval);
  int lexDollar(QzSymType* yylval);
  void readOctalEscape();

  SourcePlaces* places_ = nullptr;
  std::size_t tokenRest_ = 0;

  Arena& arena_;
  // The leaves of single-character tokens, as the node constructors give
  // them, looked up once.
  static constexpr std::size_t kCharLeaves = 128;
  std::array<Node*, kCharLeaves> charLeaves_;
  WordTable words_;
};

}  // namespace qz
