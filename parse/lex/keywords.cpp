#include <array>
#include <cstring>
#include <utility>

#include "node.h"
#include "tables.h"
#include "tokens.h"

namespace qz {

namespace {

constexpr std::array<Keyword, 34> kKeywords{{
    {"function", FUNC},   {"return", RETURN},     {"if", IF},
    {"else", ELSE},       {"while", WHILE},       {"for", FOR},
    {"in", SYM_IN},       {"break", BREAK},       {"continue", CONTINUE},
    {"task", TASK},       {"eval", EVAL},         {"vol", VOL},
    {"volume", VOL},      {"vel", VOL},           {"velocity", VOL},
    {"chan", CHAN},       {"channel", CHAN},      {"pitch", PITCH},
    {"time", TIME},       {"dur", DUR},           {"duration", DUR},
    {"length", LENGTH},   {"number", NUMBER},     {"type", TYPE},
    {"defined", DEFINED}, {"undefine", UNDEFINE}, {"delete", SYM_DELETE},
    {"flags", FLAGS},     {"varg", VARG},         {"attrib", ATTRIB},
    {"nargs", NARGS},     {"typeof", TYPEOF},     {"xy", XY},
    {"port", PORT},
}};

// Reserved words are 2 to 8 bytes long.
constexpr std::size_t kShortest = 2;
constexpr std::size_t kLongest = 8;

// For each length and first letter, the words that may match, as a bit set
// of their indices in kKeywords: one probe and a few comparisons decide.
using Candidates = std::array<std::array<uint64_t, 26>, kLongest + 1>;

constexpr Candidates kCandidates = [] {
  Candidates c{};
  for (std::size_t i = 0; i < kKeywords.size(); ++i) {
    const std::string_view w = kKeywords[i].word;
    c[w.size()][static_cast<std::size_t>(w[0] - 'a')] |= uint64_t{1} << i;
  }
  return c;
}();

template <std::size_t... I>
constexpr std::array<Node, sizeof...(I)> keywordLeaves(std::index_sequence<I...>) {
  return {{Node(kKeywords[I].code, Node::kText, static_cast<uint32_t>(kKeywords[I].word.size()),
                kKeywords[I].word.data())...}};
}

// One leaf per reserved word, its text the word as written. Leaves never
// change, so every occurrence of a word can share its leaf.
constinit std::array<Node, kKeywords.size()> gKeywordLeaves =
    keywordLeaves(std::make_index_sequence<kKeywords.size()>());

// The index in kKeywords of `word`, or -1.
int keywordIndex(std::string_view word) {
  if (word.size() < kShortest || word.size() > kLongest) return -1;
  const auto first = static_cast<unsigned char>(word[0]);
  if (first < 'a' || first > 'z') return -1;
  for (uint64_t set = kCandidates[word.size()][first - 'a']; set != 0; set &= set - 1) {
    const int i = __builtin_ctzll(set);
    if (std::memcmp(kKeywords[static_cast<std::size_t>(i)].word.data(), word.data(), word.size()) ==
        0) {
      return i;
    }
  }
  return -1;
}

}  // namespace

std::span<const Keyword> Keywords() { return kKeywords; }

int lookupKeyword(std::string_view word) {
  const int i = keywordIndex(word);
  return i < 0 ? 0 : kKeywords[static_cast<std::size_t>(i)].code;
}

Node* keywordLeaf(std::string_view word) {
  const int i = keywordIndex(word);
  return i < 0 ? nullptr : &gKeywordLeaves[static_cast<std::size_t>(i)];
}

}  // namespace qz
