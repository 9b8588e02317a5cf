#include "parser.h"

#include <algorithm>
#include <ostream>
#include <streambuf>

#include "automaton.h"
#include "console.h"
#include "qz.tab.hpp"
#include "tokens.h"
#include "tree.h"

namespace qz {

int QzDebug = 0;
bool QzErrorVerbose = false;

// The grammar declares every token, and its order of declaration is the
// order of the symbols in the generated parser; the named tokens are the
// lexer's own list, with the same codes.
#define QZ_TOKEN(name) \
  static_assert(static_cast<int>(QzGrammar::token::name) == static_cast<int>(name), \
                "the grammar gives " #name " the lexer's code");
#include "tokens.def"
#undef QZ_TOKEN
static_assert(QzGrammar::symbol_kind::YYNTOKENS == QzTokenCount);

// The first three names are the parser module's own; the others are the
// grammar's, as the generated parser names its symbols.
const std::array<std::string_view, QzTokenCount> QzToknames = [] {
  std::array<std::string_view, QzTokenCount> names{"$end", "error", "$unk"};
  for (std::size_t i = 3; i < QzTokenCount; ++i) {
    names[i] = QzGrammar::symbol_name(static_cast<QzGrammar::symbol_kind_type>(i));
  }
  return names;
}();

namespace {

// Standard output as a stream, for the generated parser's trace.
class ConsoleStreamBuf final : public std::streambuf {
 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      const char ch = traits_type::to_char_type(c);
      Console::instance().out(std::string_view(&ch, 1));
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    Console::instance().out(std::string_view(s, static_cast<std::size_t>(n)));
    return n;
  }
};

std::ostream& traceStream() {
  static ConsoleStreamBuf buf;
  static std::ostream stream(&buf);
  return stream;
}

}  // namespace

int QzTokenNumber(int code) {
  if (code <= 0) return QzEofCode;
  if (code == QzPrivate) return QzErrCode;
  // No token of the grammar has a code beyond the last named token.
  if (code > lastNamedToken) return QzUnknownToken;
  const int kind = QzGrammar::by_kind(static_cast<QzGrammar::token_kind_type>(code)).kind();
  // The generated parser's own code for its error token is no code of the
  // lexer's.
  if (kind == QzGrammar::symbol_kind::S_YYerror) return QzUnknownToken;
  return kind + 1;
}

std::string QzTokname(int c) {
  if (c >= 1 && c <= static_cast<int>(QzTokenCount) && !QzToknames[c - 1].empty()) {
    return std::string(QzToknames[c - 1]);
  }
  return "tok-" + std::to_string(c);
}

std::string QzStatname(int s) { return "state-" + std::to_string(s); }

std::string QzErrorMessage(int state, int lookAhead) {
  if (!QzErrorVerbose) return "syntax error";
  std::string text = "syntax error: unexpected " + QzTokname(lookAhead);
  // A state that takes a reduction by default would have reduced instead of
  // failing on every token it does not know: only the tokens it refuses are
  // errors there, so there is no short list of what it expects.
  if (QzAutomaton::defaultReduces(state)) return text;

  constexpr int kMaxExpected = 4;
  std::array<int, kMaxExpected> expected{};
  int count = 0;
  // The first three names (end of input, error, unknown) are never listed.
  constexpr int kFirstListed = 4;
  for (int pass = 0; pass < 2; ++pass) {
    for (int tok = kFirstListed; tok <= static_cast<int>(QzTokenCount); ++tok) {
      const bool qualifies =
          pass == 0 ? QzAutomaton::shifts(state, tok) : QzAutomaton::reducesExplicitly(state, tok);
      if (!qualifies) continue;
      if (count == kMaxExpected) return text;
      expected[static_cast<std::size_t>(count++)] = tok;
    }
  }
  for (int i = 0; i < count; ++i) {
    text += i == 0 ? ", expecting " : " or ";
    text += QzTokname(expected[static_cast<std::size_t>(i)]);
  }
  return text;
}

namespace {

// The trace line of a token read, at trace level 3 or more.
void traceToken(int code) {
  Console::instance().out("lex " + QzTokname(QzTokenNumber(code)) + "(" + std::to_string(code) +
                          ")\n");
}

}  // namespace

std::pair<int, int> Qzlex1(QzLexer* lex, QzSymType* lval) {
  const int code = lex->Lex(lval);
  if (QzDebug >= 3) traceToken(code);
  return {code, QzTokenNumber(code)};
}

// The generated parser's token reader: Qzlex1 without the internal token
// number, which only a syntax error needs (lookaheadToken works it out from
// the code). The value record is the parser object's own and is never
// cleared; the generated parser gets a copy of its node as the token's
// value. The generated parser itself takes a code of 0 or less as end of
// input and a code it does not declare as its undefined token, which no
// state shifts; its own error token's code is no code of the lexer's, so it
// is passed on as undefined too.
int yylex(Node** yylval, QzParserImpl& impl, QzLexer* lexer) {
  const int code = lexer->Lex(&impl.lval);
  if (QzDebug >= 3) [[unlikely]]
    traceToken(code);
  impl.char_ = code;
  *yylval = impl.lval.node;
  return code == QzGrammar::token::YYerror ? QzGrammar::token::YYUNDEF : code;
}

int QzParserImpl::Parse(QzLexer* Qzlex) {
  lval = QzSymType{};
  char_ = -1;
  chainedAssignments_ = false;
  resetSequences();
  int result;
  {
    QzGrammar grammar(*this, Qzlex);
#if YYDEBUG
    if (QzDebug > 0) {
      grammar.set_debug_stream(traceStream());
      grammar.set_debug_level(QzDebug);
    }
#endif
    result = grammar.parse();
  }
  char_ = -1;
  // A parse abandoned inside a statement list leaves it open.
  resetSequences();
  return result;
}

void QzParserImpl::handOver(QzLexer* lexer, Node* program) {
  if (handleProgram == static_cast<ProgramHandler>(HandleParsedProgram)) {
    // The translator's own hand-over is told whether the rewrite has
    // anything to find.
    HandleParsedProgram(lexer, program, chainedAssignments_);
    return;
  }
  handleProgram(lexer, program);
}

Node* QzParserImpl::startOrCopySequence(Node* first, Node* rest) {
  if (rest == nullptr) {
    Node* seq = newNode(arena_, STMTSEQUENCE);
    open_.push_back({seq, statements_.size()});
    innermost_ = seq;
    statements_.push_back(first);
    return seq;
  }
  // A list that is already closed: copy its statements behind `first`.
  std::vector<Node*> kids{first};
  if (rest->stype() == STMTSEQUENCE) {
    kids.insert(kids.end(), rest->children().begin(), rest->children().end());
  } else {
    kids.push_back(rest);
  }
  return makeNodeWithChildren(arena_, STMTSEQUENCE, kids);
}

Node* QzParserImpl::closeInnermost() {
  Node* stmts = innermost_;
  const std::size_t base = open_.back().base;
  open_.pop_back();
  innermost_ = open_.empty() ? nullptr : open_.back().node;
  // The list's statements are on the side stack last one lowest.
  stmts->setChildrenReversed(
      arena_, std::span<Node* const>(statements_.data() + base, statements_.size() - base));
  statements_.resize(base);
  return stmts;
}

void QzParserImpl::resetSequences() {
  open_.clear();
  innermost_ = nullptr;
  statements_.clear();
}

std::unique_ptr<QzParserImpl> QzNewParser() { return std::make_unique<QzParserImpl>(); }

}  // namespace qz
