// Token codes of the Qz language. The same numbers are the kinds of syntax
// tree nodes: a named token's code, or the character code of a
// single-character token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace qz {

// End of input: the lexer returns 0; the parser reads every code <= 0 so.
inline constexpr int eof = 0;

// The parser's own codes just below the named tokens.
inline constexpr int QzPrivate = 57344;  // the `error` token
inline constexpr int QzUnknown = 57345;  // the unknown token

// Named tokens, consecutive from 57346 in their fixed order.
enum TokenCode : int {
  VAR = 57346,
  UNDEF = 57347,
  MACRO = 57348,
  QMARK2 = 57349,
  DOLLAR2 = 57350,
  WHILE = 57351,
  DOTDOTDOT = 57352,
  IF = 57353,
  ELSE = 57354,
  FOR = 57355,
  SYM_IN = 57356,
  BEINGREAD = 57357,
  EVAL = 57358,
  BREAK = 57359,
  CONTINUE = 57360,
  TASK = 57361,
  SYM_DELETE = 57362,
  UNDEFINE = 57363,
  RETURN = 57364,
  FUNC = 57365,
  DEFINED = 57366,
  NARGS = 57367,
  TYPEOF = 57368,
  XY = 57369,
  DUR = 57370,
  VOL = 57371,
  TIME = 57372,
  CHAN = 57373,
  PITCH = 57374,
  LENGTH = 57375,
  NUMBER = 57376,
  TYPE = 57377,
  ATTRIB = 57378,
  FLAGS = 57379,
  VARG = 57380,
  PORT = 57381,
  PHRASE = 57382,
  STRING = 57383,
  NAME = 57384,
  INTEGER = 57385,
  OBJECT = 57386,
  DOUBLE = 57387,
  STMTSEQUENCE = 57388,
  SELECTION = 57389,
  FUNCCALL = 57390,
  PRMLIST = 57391,
  PARAM = 57392,
  ARRITEMEQ = 57393,
  EQUALS = 57394,
  PLUSEQ = 57395,
  MINUSEQ = 57396,
  MULEQ = 57397,
  DIVEQ = 57398,
  AMPEQ = 57399,
  INC = 57400,
  DEC = 57401,
  PREINC = 57402,
  PREDEC = 57403,
  POSTINC = 57404,
  POSTDEC = 57405,
  OREQ = 57406,
  XOREQ = 57407,
  RSHIFTEQ = 57408,
  LSHIFTEQ = 57409,
  OR = 57410,
  AND = 57411,
  GT = 57412,
  GE = 57413,
  LT = 57414,
  LE = 57415,
  EQ = 57416,
  NE = 57417,
  REGEXEQ = 57418,
  LSHIFT = 57419,
  RSHIFT = 57420,
  UNARYMINUS = 57421,
  BANG = 57422,
};

inline constexpr int firstNamedToken = VAR;
inline constexpr int lastNamedToken = BANG;
inline constexpr int namedTokenCount = lastNamedToken - firstNamedToken + 1;
static_assert(namedTokenCount == 77);
static_assert(WHILE == 57351 && NAME == 57384 && STMTSEQUENCE == 57388);
static_assert(PLUSEQ == 57395 && INC == 57400 && LSHIFTEQ == 57409 && OR == 57410);

// What the parser makes of a token's code besides the code itself: its
// internal token number and the grammar's symbol for it.
struct TokenClass {
  int16_t number;
  int16_t symbol;
};
using TokenClassifier = TokenClass (*)(int code);

// The classes of token codes as a classifier gives them, with those of the
// codes tokens mostly have (character codes and named tokens) looked up in
// a table. The table is indexed by the low seven bits of the code and one
// bit that tells the two ranges apart (the named tokens start at a multiple
// of 128); each entry keeps its code, so that any other code that lands on
// it goes to the classifier.
class TokenClassTable {
 public:
  explicit TokenClassTable(TokenClassifier classify) : classify_(classify) {
    // A slot that no such code reaches keeps code 0, whose slot is another.
    for (Entry& e : entries_) e = {0, TokenClass{}};
    for (int c = 0; c < 128; ++c) entries_[slot(c)] = {c, classify(c)};
    for (int c = QzPrivate; c <= lastNamedToken; ++c) entries_[slot(c)] = {c, classify(c)};
  }
  TokenClass operator()(int code) const {
    const Entry& e = entries_[slot(code)];
    return e.code == code ? e.cls : classify_(code);
  }
  // The code `code` and its class as one word: the code in the low 32 bits,
  // the class's number and symbol above it (the order a token read ahead
  // keeps them in).
  uint64_t codeAndClass(int code) const {
    const Entry& e = entries_[slot(code)];
    if (e.code == code) return bitsOf(e);
    return bitsOf(Entry{code, classify_(code)});
  }
  // The same for a character code `c` (0 to 127), which the table holds.
  uint64_t charCodeAndClass(unsigned char c) const { return bitsOf(entries_[c & 0x7F]); }

 private:
  struct Entry {
    int code;
    TokenClass cls;
  };
  static_assert(sizeof(Entry) == sizeof(uint64_t));
  static uint64_t bitsOf(const Entry& e) {
    uint64_t v;
    std::memcpy(&v, &e, sizeof v);
    return v;
  }
  static constexpr std::size_t kSlots = 256;
  static constexpr std::size_t slot(int code) {
    return static_cast<std::size_t>((code & 0x7F) | ((code >> 8) & 0x80));
  }
  static_assert(QzPrivate % 128 == 0 && lastNamedToken - QzPrivate < 128 && ((QzPrivate >> 8) & 0x80) != 0);

  Entry entries_[kSlots];
  TokenClassifier classify_;
};

}  // namespace qz
