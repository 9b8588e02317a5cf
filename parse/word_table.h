// The leaves of the words a lexer has read: reserved words and names.
//
// A program names the same few variables over and over; one shared leaf per
// distinct name (leaves never change once made) keeps the tree from holding
// a node for every occurrence. The table starts with the reserved words, so
// that one lookup tells a reserved word, a known name or a new one. It stops
// taking new names past a limit, so that a source of endless distinct names
// costs a node per name and no more.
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

  // The leaf of `word`: a reserved word's shared leaf or a name's leaf; null
  // when the word has not been seen.
  Node* find(std::string_view word) const {
    const uint32_t h = hash(word);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.node == nullptr) return nullptr;
      if (s.hash == h && s.length == word.size() && textOf(s.node) == word) return s.node;
    }
  }

  // Remembers the NAME leaf `leaf` for its name, while there is room.
  void addName(Node* leaf);

  // Names are remembered up to this many.
  static constexpr std::size_t kMaxNames = std::size_t{1} << 16;

 private:
  struct Slot {
    Node* node;
    uint32_t hash;
    uint32_t length;
  };

  static uint32_t hash(std::string_view word) {
    uint64_t h = 0xcbf29ce484222325ull ^ word.size();
    for (unsigned char c : word) h = (h ^ c) * 0x100000001b3ull;
    return static_cast<uint32_t>(h ^ (h >> 32));
  }
  static std::string_view textOf(const Node* n) {
    return n->stype() == NAME ? n->name() : n->str();
  }
  void insert(Node* leaf);
  void grow();

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t used_ = 0;
  std::size_t names_ = 0;
};

}  // namespace qz
