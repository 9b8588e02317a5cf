// The leaves of the words a lexer has read: reserved words and names.
//
// A program names the same few variables over and over; one shared leaf per
// distinct name (leaves never change once made) keeps the tree from holding
// a node for every occurrence. The table starts with the reserved words, so
// that one lookup tells a reserved word, a known name or a new one.
//
// For names the table is only a cache: a name it does not find gets a leaf
// of its own, which is never seen in the output. So it may forget, and it
// does, to bound its work whatever the source holds: it stops taking names
// past a limit, and a lookup looks at most `kMaxProbe` slots past a word's
// home slot, so that names made to share home slots cannot turn each lookup
// into a walk over all of them. Reserved words are placed first whenever the
// table is built, into an empty table, so they always sit within reach.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "node.h"

namespace qz {

class WordTable {
 public:
  WordTable();

  // The leaf of `word`: a reserved word's shared leaf or a remembered name's
  // leaf; null when the word is not in the table.
  Node* find(std::string_view word) const {
    const uint32_t h = hash(word);
    std::size_t i = h & mask_;
    for (std::size_t probe = 0; probe <= kMaxProbe; ++probe, i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.node == nullptr) return nullptr;
      if (s.hash == h && s.length == word.size() && textOf(s.node) == word) return s.node;
    }
    return nullptr;
  }

  // Remembers the NAME leaf `leaf` for its name, while there is room within
  // reach of its home slot and the limit of names is not reached.
  void addName(Node* leaf);

  // Names are remembered up to this many.
  static constexpr std::size_t kMaxNames = std::size_t{1} << 16;
  // A lookup looks at a word's home slot and at most this many after it.
  static constexpr std::size_t kMaxProbe = 64;

  // The hash that chooses a word's home slot.
  static uint32_t hash(std::string_view word) {
    uint64_t h = 0xcbf29ce484222325ull ^ word.size();
    for (unsigned char c : word) h = (h ^ c) * 0x100000001b3ull;
    return static_cast<uint32_t>(h ^ (h >> 32));
  }

 private:
  struct Slot {
    Node* node;
    uint32_t hash;
    uint32_t length;
  };

  static std::string_view textOf(const Node* n) {
    return n->stype() == NAME ? n->name() : n->str();
  }
  // Places `s` within reach of its home slot; false when there is no room
  // there (which never happens to a reserved word, placed first).
  bool place(const Slot& s);
  void grow();

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t used_ = 0;
  std::size_t names_ = 0;
};

}  // namespace qz
