// A bump allocator that owns every syntax tree node and text of one run.
// Nothing is released before the arena itself goes away, which matches the
// tree's lifetime: after the chained-assignment rewrite a node may have two
// parents, so the run owns the tree as a whole.
//
// The arena takes its memory from the heap in blocks that grow with what it
// has already handed out: small arenas (tests, short programs) stay small,
// and a large one takes few, large blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qz {

class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  // Uninitialised storage of `bytes` bytes aligned to `align` (a power of two
  // no larger than alignof(std::max_align_t)).
  void* allocate(std::size_t bytes, std::size_t align) {
    const auto at = reinterpret_cast<std::uintptr_t>(cur_);
    const std::uintptr_t aligned = (at + (align - 1)) & ~static_cast<std::uintptr_t>(align - 1);
    if (cur_ != nullptr && bytes <= static_cast<std::size_t>(end_ - cur_) &&
        aligned - at <= static_cast<std::size_t>(end_ - cur_) - bytes) {
      cur_ += aligned - at + bytes;
      return reinterpret_cast<void*>(aligned);
    }
    return allocateSlow(bytes, align);
  }

  // allocate() for a small size and an alignment fixed when compiling: one
  // comparison on the common path. (An empty arena has no room: both its
  // pointers are null.)
  template <std::size_t kBytes, std::size_t kAlign>
  void* allocateSmall() {
    static_assert(kBytes > 0 && kBytes <= 4096, "a small allocation");
    static_assert((kAlign & (kAlign - 1)) == 0 && kAlign <= alignof(std::max_align_t));
    const std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(cur_) + (kAlign - 1)) &
                              ~static_cast<std::uintptr_t>(kAlign - 1);
    if (at + kBytes <= reinterpret_cast<std::uintptr_t>(end_)) [[likely]] {
      cur_ = reinterpret_cast<std::byte*>(at + kBytes);
      return reinterpret_cast<void*>(at);
    }
    return allocateSlow(kBytes, kAlign);
  }

  // A copy of `text` that lives as long as the arena (empty text: a view of
  // nothing).
  std::string_view copyText(std::string_view text);

  // Bytes obtained from the system so far, and bytes handed out (padding
  // included), for memory figures.
  std::size_t reservedBytes() const { return reserved_; }
  std::size_t usedBytes() const {
    return reserved_ - unused_ - static_cast<std::size_t>(end_ - cur_);
  }

 private:
  // The header at the start of every block: blocks form a list, newest first.
  struct Block {
    Block* prev;
    std::size_t size;  // the whole block, header included
  };

  void* allocateSlow(std::size_t bytes, std::size_t align);
  void newBlock(std::size_t atLeast);

  Block* last_ = nullptr;
  std::byte* cur_ = nullptr;
  std::byte* end_ = nullptr;
  std::size_t reserved_ = 0;
  std::size_t unused_ = 0;  // block headers and the tails of full blocks
};

}  // namespace qz
