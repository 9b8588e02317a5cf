#include "arena.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace qz {

namespace {

constexpr std::size_t kFirstBlock = std::size_t{64} << 10;
constexpr std::size_t kLargestGrowth = std::size_t{32} << 20;

}  // namespace

Arena::~Arena() {
  Block* b = last_;
  while (b != nullptr) {
    Block* prev = b->prev;
    ::operator delete(static_cast<void*>(b));
    b = prev;
  }
}

void Arena::newBlock(std::size_t atLeast) {
  // Each block is as large as everything before it (up to a limit), so a
  // run takes O(log n) blocks and wastes at most about half of the last.
  const std::size_t size =
      std::max(std::clamp(reserved_, kFirstBlock, kLargestGrowth), atLeast + sizeof(Block));
  void* p = ::operator new(size);
  auto* b = static_cast<Block*>(p);
  unused_ += static_cast<std::size_t>(end_ - cur_) + sizeof(Block);
  b->prev = last_;
  b->size = size;
  last_ = b;
  reserved_ += size;
  cur_ = reinterpret_cast<std::byte*>(b) + sizeof(Block);
  end_ = reinterpret_cast<std::byte*>(b) + size;
}
void* Arena::allocateSlow(std::size_t bytes, std::size_t align) {
  newBlock(bytes + align);
  return allocate(bytes, align);
}

std::string_view Arena::copyText(std::string_view text) {
  if (text.empty()) return {};
  auto* p = static_cast<char*>(allocate(text.size(), 1));
  std::memcpy(p, text.data(), text.size());
  return {p, text.size()};
}

}  // namespace qz
