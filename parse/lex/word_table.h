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
  Node* find(std::string_view word) const { return find(word, headOf(word.data(), word.size())); }
  // The same, with `head` = `headOf(word.data(), word.size())` already known
  // (the lexer has the word's first bytes in hand when it has read it).
  [[gnu::always_inline]] Node* find(std::string_view word, uint64_t head) const {
    const std::size_t n = word.size();
    const uint32_t h = hashWithHead(word, head);
    std::size_t i = h & mask_;
    for (std::size_t probe = 0; probe <= kMaxProbe; ++probe, i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      // A word of up to eight bytes is told by its head and length alone;
      // a longer one also by its hash and the rest of its text.
      if (s.head == head && s.length == n &&
          (n <= 8 ||
           (s.hash == h && sameText(textOf(s.node).data() + 8, word.data() + 8, n - 8)))) {
        return s.node;
      }
      if (s.node == nullptr) return nullptr;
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

  // The first eight bytes of the `n` bytes at `p` (all of them when fewer),
  // as a little-endian number with zeros past the word. No load reaches
  // past the `n` bytes.
  static uint64_t headOf(const char* p, std::size_t n) {
    if (n >= 8) return load8(p);
    uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i)
      v |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    return v;
  }
  // The hash that chooses a word's home slot. Words are mostly short: a word
  // of up to eight bytes is hashed by one multiplication of its head; longer
  // ones eight bytes at a time.
  static uint32_t hash(std::string_view word) {
    return hashWithHead(word, headOf(word.data(), word.size()));
  }
  static uint32_t hashWithHead(std::string_view word, uint64_t head) {
    const std::size_t n = word.size();
    if (n <= 8) return static_cast<uint32_t>((head * 0x9E3779B97F4A7C15ull) >> 32);
    const char* p = word.data();
    uint64_t a = head;
    const uint64_t b = load8(p + n - 8);
    for (std::size_t i = 8; i + 8 < n; i += 8) a = mix(a ^ load8(p + i), 0xBF58476D1CE4E5B9ull);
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

  // An empty slot has no node, a zero head and length; a lookup of the
  // empty word finds it and so returns null, as for any word not there.
  struct Slot {
    uint64_t head;
    Node* node;
    uint32_t length;
    uint32_t hash;
  };

  static std::string_view textOf(const Node* n) {
    return n->stype() == NAME ? n->name() : n->str();
  }
  static Slot slotOf(Node* leaf) {
    const std::string_view word = textOf(leaf);
    const uint64_t head = headOf(word.data(), word.size());
    return {head, leaf, static_cast<uint32_t>(word.size()), hashWithHead(word, head)};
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
