// The parser object that runs the Qz grammar over a lexer's tokens.
#pragma once

#include "lexer.h"
#include "symtype.h"

namespace qz {

struct QzParserImpl {
  QzSymType lval{};  // the value record passed to every Lex call; never cleared
  int char_ = -1;    // lexer code of the lookahead token; -1 when none is held

  // Parses the whole program: 0 when it was accepted, 1 after a syntax error.
  int Parse(QzLexer* Qzlex);
  int Lookahead() const { return char_; }
};

}  // namespace qz
