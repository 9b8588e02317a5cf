// The lexer's published tables: reserved words, user macros and the click
// count of one beat. Built once before the first token is read; only `Macros`
// may be filled by a user of the module.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qz {

// Number of clicks in one beat: the multiplier of the `b` and `q` suffixes.
inline constexpr int64_t Clicks = 96;

// One reserved word and the token it gives.
struct Keyword {
  std::string_view word;
  int code;
};

// The 34 reserved words, in the order of the language's keyword table.
std::span<const Keyword> Keywords();

// The token code of a reserved word, or 0 when `word` is not reserved.
// Case matters: `Pitch` is a name.
int lookupKeyword(std::string_view word);

struct Node;

// The shared leaf of a reserved word: its kind the word's token, its text the
// word as written; null when `word` is not reserved. The leaf must never be
// changed.
Node* keywordLeaf(std::string_view word);

// One user macro.
struct Macro {
  std::string name;
  std::string templ;                // replacement text
  std::vector<std::string> params;  // empty for a macro without parameters
};

// User macros by name. Created empty; nothing in the translator adds an
// entry (a `#define` line is only reported), so expansion happens only for
// entries a user of the module places here.
extern std::unordered_map<std::string, Macro> Macros;

}  // namespace qz
