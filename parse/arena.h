// A bump allocator that owns every syntax tree node and text of one run.
// Nothing is released before the arena itself goes away, which matches the
// tree's lifetime: after the chained-assignment rewrite a node may have two
// parents, so the run owns the tree as a whole.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace qz {

class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // Uninitialised storage of `bytes` bytes aligned to `align` (a power of two
  // no larger than alignof(std::max_align_t)).
  void* allocate(std::size_t bytes, std::size_t align);

  // A copy of `text` that lives as long as the arena. The bytes are preceded
  // by their length (see `textAt`), so one pointer is enough to keep a text.
  const char* storeText(std::string_view text);

  // The text stored by `storeText`, given the pointer it returned.
  static std::string_view textAt(const char* stored);

  // Bytes obtained from the system so far (for memory figures).
  std::size_t reservedBytes() const { return reserved_; }

 private:
  void grow(std::size_t atLeast);

  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::byte* cur_ = nullptr;
  std::byte* end_ = nullptr;
  std::size_t reserved_ = 0;
};

}  // namespace qz
