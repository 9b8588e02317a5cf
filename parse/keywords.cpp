/*
 * Pairs the reserved words with their token codes and finds a word's code through a hash map,
 * filled from the same table by the first lookup that passes the length check.
 */
#include <array>

#include "tables.h"
#include "tokens.h"

namespace qz {

namespace {

// Spellings may share a code: "vol" and "velocity" both give VOL. A word added here outside 2 to 8
// bytes is never found unless the bounds in lookupKeyword change too.
constexpr std::array<Keyword, 34> kKeywords{{
    {"function", FUNC},   {"return", RETURN},   {"if", IF},
    {"else", ELSE},       {"while", WHILE},     {"for", FOR},
    {"in", SYM_IN},       {"break", BREAK},     {"continue", CONTINUE},
    {"task", TASK},       {"eval", EVAL},       {"vol", VOL},
    {"volume", VOL},      {"vel", VOL},         {"velocity", VOL},
    {"chan", CHAN},       {"channel", CHAN},    {"pitch", PITCH},
    {"time", TIME},       {"dur", DUR},         {"duration", DUR},
    {"length", LENGTH},   {"number", NUMBER},   {"type", TYPE},
    {"defined", DEFINED}, {"undefine", UNDEFINE}, {"delete", SYM_DELETE},
    {"flags", FLAGS},     {"varg", VARG},       {"attrib", ATTRIB},
    {"nargs", NARGS},     {"typeof", TYPEOF},   {"xy", XY},
    {"port", PORT},
}};

}  // namespace

std::span<const Keyword> Keywords() { return kKeywords; }

int lookupKeyword(std::string_view word) {
  // Reserved words are 2 to 8 bytes long; anything else is a name at once.
  if (word.size() < 2 || word.size() > 8) return 0;
  static const std::unordered_map<std::string_view, int> byWord = [] {
    std::unordered_map<std::string_view, int> m;
    for (const Keyword& k : kKeywords) m.emplace(k.word, k.code);
    return m;
  }();
  auto it = byWord.find(word);
  // 0 means "not reserved", so no entry may use it as its code.
  return it == byWord.end() ? 0 : it->second;
}

}  // namespace qz
