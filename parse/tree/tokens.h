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
  kBeforeNamedTokens = QzUnknown,
#define QZ_TOKEN(name) name,
#include "tokens.def"
#undef QZ_TOKEN
};

inline constexpr int firstNamedToken = VAR;
inline constexpr int lastNamedToken = BANG;
inline constexpr int namedTokenCount = lastNamedToken - firstNamedToken + 1;
static_assert(namedTokenCount == 77);
static_assert(WHILE == 57351 && NAME == 57384 && STMTSEQUENCE == 57388);
static_assert(PLUSEQ == 57395 && INC == 57400 && LSHIFTEQ == 57409 && OR == 57410);

// The name of a named token (`Token(57395)` is "PLUSEQ"); empty for any code
// that is not a named token.
std::string_view Token(int64_t code);

}  // namespace qz
