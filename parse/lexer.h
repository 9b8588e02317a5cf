// The lexer state and the interface through which the parser reads tokens.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "arena.h"
#include "sink.h"
#include "symtype.h"

namespace qz {

// A character: a Unicode code point; 0 stands for end of input.
using Char = int32_t;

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
  // `input` must outlive the lexer; nodes are made in `arena`; the generated
  // text is appended to `outf`.
  QzLex(std::string_view input, ByteSink* outf, Arena& arena)
      : Line(input), Outf(outf), arena_(arena) {}

  int Lex(QzSymType* yylval) override;
  void Error(std::string_view s) override;

  Arena& arena() { return arena_; }

  // --- the source reader ---
  Char next();
  void unget(Char c);
  void stuff(std::string_view s);
  std::pair<std::string, Char> scaninputtill(Char lookfor);
  void eatpound();

  // --- macro expansion ---
  bool macroeval(std::string_view name);

  std::string_view Line;    // the input not yet read
  std::vector<Char> peek;   // characters given back; the last one is read first
  std::string yytext;       // text of the token being recognised
  int64_t macrosused = 0;   // macro expansions while recognising this token
  ByteSink* Outf;           // the generated Go file

 private:
  Arena& arena_;
};

}  // namespace qz
