#include "parser.h"

#include <algorithm>
#include <ostream>
#include <streambuf>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "console.h"
#include "qz.tab.hpp"
#include "token_pipeline.h"
#include "tokens.h"
#include "tree.h"

namespace qz {

int QzDebug = 0;
bool QzErrorVerbose = false;

const std::array<std::string_view, QzTokenCount> QzToknames = {
    "$end", "error", "$unk",
    "VAR", "UNDEF", "MACRO", "QMARK2", "DOLLAR2", "WHILE", "DOTDOTDOT", "IF", "ELSE", "FOR",
    "SYM_IN", "BEINGREAD", "EVAL", "BREAK", "CONTINUE", "TASK", "SYM_DELETE", "UNDEFINE",
    "RETURN", "FUNC", "DEFINED", "NARGS", "TYPEOF", "XY", "DUR", "VOL", "TIME", "CHAN", "PITCH",
    "LENGTH", "NUMBER", "TYPE", "ATTRIB", "FLAGS", "VARG", "PORT", "PHRASE", "STRING", "NAME",
    "INTEGER", "OBJECT", "DOUBLE", "STMTSEQUENCE", "SELECTION", "FUNCCALL", "PRMLIST", "PARAM",
    "ARRITEMEQ", "EQUALS", "PLUSEQ", "MINUSEQ", "MULEQ", "DIVEQ", "AMPEQ", "INC", "DEC",
    "PREINC", "PREDEC", "POSTINC", "POSTDEC", "OREQ", "XOREQ", "RSHIFTEQ", "LSHIFTEQ",
    "'$'", "'='", "'?'", "':'", "OR", "AND", "'|'", "'^'", "'&'", "GT", "GE", "LT", "LE", "EQ",
    "NE", "REGEXEQ", "LSHIFT", "RSHIFT", "'+'", "'-'", "'*'", "'/'", "UNARYMINUS", "BANG",
    "'~'", "'%'", "'.'", "';'", "'('", "')'", "'{'", "'}'", "'['", "']'", "','",
};

namespace {

// The lexer code of each internal token, in the order of QzToknames (end of
// input as 0).
constexpr std::array<int, QzTokenCount> kTokenCodes = [] {
  std::array<int, QzTokenCount> codes{};
  std::size_t i = 0;
  codes[i++] = eof;
  codes[i++] = QzPrivate;
  codes[i++] = QzUnknown;
  for (int code = VAR; code <= LSHIFTEQ; ++code) codes[i++] = code;
  for (int code : {int{'$'}, int{'='}, int{'?'}, int{':'}, int{OR}, int{AND}, int{'|'},
                   int{'^'}, int{'&'}, int{GT}, int{GE}, int{LT}, int{LE}, int{EQ}, int{NE},
                   int{REGEXEQ}, int{LSHIFT}, int{RSHIFT}, int{'+'}, int{'-'}, int{'*'},
                   int{'/'}, int{UNARYMINUS}, int{BANG}, int{'~'}, int{'%'}, int{'.'},
                   int{';'}, int{'('}, int{')'}, int{'{'}, int{'}'}, int{'['}, int{']'},
                   int{','}}) {
    codes[i++] = code;
  }
  return codes;
}();

// Internal token numbers of the character codes 0 to 126 and of the codes
// from QzPrivate to the last named token; 0 where a code has none.
struct TokenNumbers {
  std::array<unsigned char, 127> chars{};
  std::array<unsigned char, lastNamedToken - QzPrivate + 1> named{};
};

constexpr TokenNumbers kTokenNumbers = [] {
  TokenNumbers t{};
  for (std::size_t i = 1; i < QzTokenCount; ++i) {
    const int code = kTokenCodes[i];
    const auto number = static_cast<unsigned char>(i + 1);
    if (code < 127) {
      t.chars[static_cast<std::size_t>(code)] = number;
    } else {
      t.named[static_cast<std::size_t>(code - QzPrivate)] = number;
    }
  }
  return t;
}();

// Standard output as a stream, for the generated engine's trace.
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

}  // namespace

std::ostream& traceStream() {
  static ConsoleStreamBuf buf;
  static std::ostream stream(&buf);
  return stream;
}

int QzTokenNumber(int code) {
  if (code <= 0) return QzEofCode;
  int number = 0;
  if (code < 127) {
    number = kTokenNumbers.chars[static_cast<std::size_t>(code)];
  } else if (code >= QzPrivate && code <= lastNamedToken) {
    number = kTokenNumbers.named[static_cast<std::size_t>(code - QzPrivate)];
  }
  return number != 0 ? number : QzUnknownToken;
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

std::pair<int, int> Qzlex1(QzLexer* lex, QzSymType* lval) {
  const int code = lex->Lex(lval);
  const int token = QzTokenNumber(code);
  if (QzDebug >= 3) {
    Console::instance().out("lex " + QzTokname(token) + "(" + std::to_string(code) + ")\n");
  }
  return {code, token};
}

// The engine's token reader. The value record is the parser's own and is
// never cleared; the engine gets a copy of its node as the token's value.
// Codes the grammar does not know, and the error token's code, reach the
// engine as its undefined token, which no state shifts.
int yylex(Node** yylval, QzParserImpl& impl, QzLexer* lexer) {
  const auto [code, token] = Qzlex1(lexer, &impl.lval);
  impl.char_ = code;
  impl.token_ = token;
  *yylval = impl.lval.node;
  if (token == QzEofCode) return QzGrammar::token::YYEOF;
  if (token == QzErrCode || token == QzUnknownToken) return QzGrammar::token::YYUNDEF;
  return code;
}

int QzParserImpl::Parse(QzLexer* Qzlex) {
  lval = QzSymType{};
  char_ = -1;
  token_ = 0;
  chainedAssignments_ = false;
  resetSequences();
  int result;
  if (QzDebug > 0) {
    // The generated engine, for its trace of states, shifts and reductions.
    QzGrammar grammar(*this, Qzlex);
#if YYDEBUG
    grammar.set_debug_stream(traceStream());
    grammar.set_debug_level(QzDebug);
#endif
    result = grammar.parse();
  } else {
    result = QzRunEngine(*this, Qzlex);
  }
  char_ = -1;
  // A parse abandoned inside a statement list leaves it open.
  resetSequences();
  return result;
}

void QzParserImpl::handOver(QzLexer* lexer, Node* program) {
  // The hand-over uses the lexer's arena, which the reading thread may no
  // longer use.
  if (pipeline_ != nullptr) pipeline_->stopReadingAhead();
  // The program's statement list is closed: the room gathered for the
  // longest list goes back before the dump and the text need memory.
  if (open_.empty()) statements_.release();
#ifdef __GLIBC__
  // The heap's free pages (the reader's batches, the list's room) go back
  // to the system rather than waiting for the heap to use them again.
  ::malloc_trim(0);
#endif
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
  statements_.shrinkTo(base);
  return stmts;
}

void QzParserImpl::resetSequences() {
  open_.clear();
  innermost_ = nullptr;
  statements_.clear();
}

std::unique_ptr<QzParserImpl> QzNewParser() { return std::make_unique<QzParserImpl>(); }

}  // namespace qz
