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
#include <cstring>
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
      if (s.hash == h && s.length == word.size() && sameText(textOf(s.node).data(), word.data(), word.size())) {
        return s.node;
      }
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

  // The hash that chooses a word's home slot. Words are mostly short: up to
  // sixteen bytes are taken as two overlapping loads from the word itself,
  // longer ones eight bytes at a time, so that hashing costs a few
  // multiplications rather than one per byte.
  static uint32_t hash(std::string_view word) {
    const std::size_t n = word.size();
    const char* p = word.data();
    uint64_t a;
    uint64_t b;
    if (n >= 8) {
      a = load8(p);
      b = load8(p + n - 8);
      for (std::size_t i = 8; i + 8 < n; i += 8) a = mix(a ^ load8(p + i), 0xBF58476D1CE4E5B9ull);
    } else if (n >= 4) {
      a = load4(p);
      b = load4(p + n - 4);
    } else if (n > 0) {
      a = static_cast<unsigned char>(p[0]) | static_cast<uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8 |
          static_cast<uint64_t>(static_cast<unsigned char>(p[n - 1])) << 16;
      b = 0;
    } else {
      a = b = 0;
    }
    // Neither factor can be zero for a word of name characters.
    const uint64_t h = mix(a ^ 0x9E3779B97F4A7C15ull, b ^ 0xBF58476D1CE4E5B9ull ^ n);
    return static_cast<uint32_t>(h ^ (h >> 32));
  }

  // Whether the `n` bytes at `a` and at `b` are the same. Words are mostly
  // short: up to sixteen bytes they are compared as two overlapping loads
  // from each, without a library call; no load reaches past the `n` bytes.
  static bool sameText(const char* a, const char* b, std::size_t n) {
    if (n >= 8) {
      if (n > 16) return std::memcmp(a, b, n) == 0;
      return ((load8(a) ^ load8(b)) | (load8(a + n - 8) ^ load8(b + n - 8))) == 0;
    }
    if (n >= 4) return ((load4(a) ^ load4(b)) | (load4(a + n - 4) ^ load4(b + n - 4))) == 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }

 private:
  static uint64_t load8(const char* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static uint64_t load4(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  // A 64 x 64 -> 128 bit product folded to 64 bits.
  static uint64_t mix(uint64_t a, uint64_t b) {
    const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
  }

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
