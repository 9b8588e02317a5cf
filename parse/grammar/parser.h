// The parser object that runs the Qz grammar over a lexer's tokens, and the
// parser module's token names, settings and syntax-error texts.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "arena.h"
#include "codegen.h"
#include "lexer.h"
#include "node.h"
#include "symtype.h"

namespace qz {

class QzGrammar;

// Trace level of the parser: 0 traces nothing. At 3 or more each token read
// prints "lex NAME(code)"; any level above 0 also turns on the generated
// parser's own trace of states, shifts and reductions. Traces go to standard
// output.
extern int QzDebug;

// Whether a syntax error is reported with the long text that names the
// unexpected token and the expected ones.
extern bool QzErrorVerbose;

// Internal token numbers of end of input and of the `error` token.
inline constexpr int QzEofCode = 1;
inline constexpr int QzErrCode = 2;
// Internal token number of a lexer code the grammar does not know.
inline constexpr int QzUnknownToken = 3;

// The token names, indexed by internal token number minus one: "$end",
// "error", "$unk", the named tokens `VAR` to `LSHIFTEQ`, then the operators
// and punctuation in precedence order. The order is the order in which the
// long syntax-error text lists expected tokens.
inline constexpr std::size_t QzTokenCount = 102;
extern const std::array<std::string_view, QzTokenCount> QzToknames;

// The internal token number (1 to 102) of a lexer code: 1 for end of input
// (any code of 0 or less), 2 for the error token's code, 3 for a code the
// grammar does not know.
int QzTokenNumber(int code);

// The name of internal token `c`, or "tok-%d" outside the list.
std::string QzTokname(int c);

// "state-%d".
std::string QzStatname(int s);

// The text given to the lexer's `Error` for a syntax error in automaton state
// `state` with the internal token `lookAhead` as lookahead: "syntax error",
// or with `QzErrorVerbose` the long text.
std::string QzErrorMessage(int state, int lookAhead);

// Reads one token: calls `lex->Lex(lval)` once and returns the lexer code and
// its internal token number.
std::pair<int, int> Qzlex1(QzLexer* lex, QzSymType* lval);

// Where the start rule hands the finished program: the lexer that the parse
// was given and the program's STMTSEQUENCE (none for an empty program).
using ProgramHandler = void (*)(QzLexer* lexer, Node* program);

struct QzParserImpl {
  // The value record passed to every Lex call. It persists from one token to
  // the next, so a token for which the lexer stores no node carries the node
  // of the last token that had one. Each parse starts it with no node.
  QzSymType lval{};
  // Lexer code of the last token read while a parse runs; -1 when no parse
  // runs.
  int char_ = -1;
  // Called once by the start rule; the code generator unless replaced.
  ProgramHandler handleProgram = HandleParsedProgram;

  // Parses the whole program: 0 when it was accepted, 1 after a syntax error
  // (reported once through the lexer's Error). There is no depth limit
  // besides memory.
  int Parse(QzLexer* Qzlex);
  int Lookahead() const { return char_; }

  // Where the grammar's actions make their nodes. It lives as long as the
  // parser object; the leaves come from the lexer's arena.
  Arena& arena() { return arena_; }

 private:
  friend class QzGrammar;
  friend int yylex(Node** yylval, QzParserImpl& impl, QzLexer* lexer);

  // The start rule's hand-over: calls `handleProgram`.
  void handOver(QzLexer* lexer, Node* program);

  // Rule "expr: expr assignop expr": the EQUALS node of target, operator
  // and value. An assignment whose value is itself an assignment is the
  // chained assignment that the hand-over rewrites; this rule makes every
  // EQUALS node of a parsed program, so a parse that never gives one such a
  // value has nothing to rewrite.
  Node* assignment(Node* target, Node* op, Node* value) {
    if (value != nullptr && value->stype() == EQUALS) chainedAssignments_ = true;
    return makeNodeWith(arena_, EQUALS, target, op, value);
  }
  bool chainedAssignments_ = false;  // seen in the running parse

  // Internal token number of the last token read.
  int lookaheadToken() const { return QzTokenNumber(char_); }

  // A statement list is right-recursive, so its last statement is reduced
  // first. The list under construction keeps its statements on a side stack,
  // last one lowest, and gets its child list, in source order, once, when a
  // rule that consumes a whole list closes it: building a list of n
  // statements costs O(n).
  //
  // Rule "stmts: stmt stmts": `first` in front of the list `rest` (none for
  // the empty list). Returns the list's STMTSEQUENCE node.
  Node* prependStatement(Node* first, Node* rest) {
    // The list just reduced is always the innermost one under construction:
    // "stmt stmts" reduces as soon as its `stmts` is complete, and a list is
    // closed right after its closing brace.
    if (rest != nullptr && rest == innermost_) {
      statements_.push_back(first);
      return rest;
    }
    return startOrCopySequence(first, rest);
  }
  // Gives the list under construction `stmts` its children; none stays none.
  Node* closeSequence(Node* stmts) {
    if (stmts == nullptr || stmts != innermost_) return stmts;
    return closeInnermost();
  }
  void resetSequences();

  // prependStatement for a new list (`rest` none) or a closed one.
  Node* startOrCopySequence(Node* first, Node* rest);
  // closeSequence for the innermost list under construction.
  Node* closeInnermost();

  struct OpenSequence {
    Node* node;
    std::size_t base;  // its first entry in statements_
  };

  Arena arena_;
  std::vector<OpenSequence> open_;
  Node* innermost_ = nullptr;  // open_.back().node; none when open_ is empty
  std::vector<Node*> statements_;
};

// A new parser object.
std::unique_ptr<QzParserImpl> QzNewParser();

}  // namespace qz
