/*
 * Builds the linear-probing table that `find` reads: reserved words first, then names up to
 * kMaxNames, doubling as it fills.
 */
#include "word_table.h"

#include "tables.h"

namespace qz {

namespace {
// A power of two, kept so by doubling, so that `hash & mask_` can reach every slot.
constexpr std::size_t kFirstSize = 256;
}  // namespace

WordTable::WordTable() : slots_(kFirstSize, Slot{nullptr, 0, 0}), mask_(kFirstSize - 1) {
  for (const Keyword& k : Keywords()) insert(keywordLeaf(k.word));
}

void WordTable::addName(Node* leaf) {
  if (names_ == kMaxNames) return;
  ++names_;
  insert(leaf);
}

// Does not look for duplicates; the 129th word doubles 256 slots to 512.
void WordTable::insert(Node* leaf) {
  // At most half full, so that a probe ends soon at an empty slot.
  if (2 * (used_ + 1) > slots_.size()) grow();
  const std::string_view word = textOf(leaf);
  const uint32_t h = hash(word);
  std::size_t i = h & mask_;
  while (slots_[i].node != nullptr) i = (i + 1) & mask_;
  slots_[i] = {leaf, h, static_cast<uint32_t>(word.size())};
  ++used_;
}

void WordTable::grow() {
  std::vector<Slot> old(slots_.size() * 2, Slot{nullptr, 0, 0});
  old.swap(slots_);
  mask_ = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.node == nullptr) continue;
    // The stored hash saves reading the word again.
    std::size_t i = s.hash & mask_;
    while (slots_[i].node != nullptr) i = (i + 1) & mask_;
    slots_[i] = s;
  }
}

}  // namespace qz
