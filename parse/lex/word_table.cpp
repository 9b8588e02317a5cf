#include "word_table.h"

#include "tables.h"

namespace qz {

namespace {
// Room for a few thousand names from the start: the table is made before
// the lexer reads ahead on its own thread, which then rarely has to grow it
// (each growth touches fresh memory and moves every slot).
constexpr std::size_t kFirstSize = 4096;
}  // namespace

WordTable::WordTable() : slots_(kFirstSize, Slot{0, nullptr, 0, 0}), mask_(kFirstSize - 1) {
  for (const Keyword& k : Keywords()) place(slotOf(keywordLeaf(k.word)));
}

void WordTable::addName(Node* leaf) {
  if (names_ == kMaxNames) return;
  // At most half full, so that a probe ends soon at an empty slot.
  if (2 * (used_ + 1) > slots_.size()) grow();
  if (place(slotOf(leaf))) ++names_;
}

bool WordTable::place(const Slot& s) {
  std::size_t i = s.hash & mask_;
  for (std::size_t probe = 0; probe <= kMaxProbe; ++probe, i = (i + 1) & mask_) {
    if (slots_[i].node == nullptr) {
      slots_[i] = s;
      ++used_;
      return true;
    }
  }
  return false;
}

void WordTable::grow() {
  std::vector<Slot> old(slots_.size() * 2, Slot{0, nullptr, 0, 0});
  old.swap(slots_);
  mask_ = slots_.size() - 1;
  used_ = 0;
  names_ = 0;
  // Reserved words first, into the empty table; then the names, any that no
  // longer find room within reach being forgotten.
  for (const Slot& s : old) {
    if (s.node != nullptr && s.node->stype() != NAME) place(s);
  }
  for (const Slot& s : old) {
    if (s.node != nullptr && s.node->stype() == NAME && place(s)) ++names_;
  }
}

}  // namespace qz
