#include "arena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "huge_pages.h"

namespace qz {

namespace {

constexpr std::size_t kFirstBlock = std::size_t{64} << 10;
constexpr std::size_t kLargestGrowth = std::size_t{32} << 20;
// Blocks from a huge page's size on are mapped directly, aligned to and
// sized in huge pages; from this size on they are also marked for huge
// pages. A huge page is resident as a whole from its first byte on, so the
// last block of an arena can hold up to a huge page that is mostly unused;
// below this size that would weigh on a small program's memory more than
// the page faults that huge pages save are worth.
constexpr std::size_t kHugePagesFrom = std::size_t{4} << 20;

}  // namespace

Arena::~Arena() {
  Block* b = last_;
  while (b != nullptr) {
    Block* prev = b->prev;
    if (b->mapped) {
      ::munmap(b, b->size);
    } else {
      ::operator delete(static_cast<void*>(b));
    }
    b = prev;
  }
}

void Arena::newBlock(std::size_t atLeast) {
  // Each block is as large as everything before it (up to a limit), so a
  // run takes O(log n) blocks and wastes at most about half of the last.
  std::size_t size = std::max(std::clamp(reserved_, kFirstBlock, kLargestGrowth), atLeast + sizeof(Block));
  void* p = nullptr;
  bool mapped = false;
  // A first block sized for what the arena was told to expect is mostly
  // filled, so only its last huge page may be mostly unused: it is marked
  // for huge pages whatever its size. When the system refuses so much, the
  // arena grows as usual.
  if (expected_ >= kHugePage && expected_ <= kLargestExpectedBytes) {
    const std::size_t expectedSize = roundUpToHugePages(std::max(expected_ + sizeof(Block), size));
    p = mapHugeAligned(expectedSize, true);
    if (p != nullptr) {
      size = expectedSize;
      mapped = true;
    }
  }
  expected_ = 0;
  if (p == nullptr && size >= kHugePage) {
    size = roundUpToHugePages(size);
    p = mapHugeAligned(size, size >= kHugePagesFrom);
    mapped = p != nullptr;
  }
  // The heap also serves when the system refuses a mapping: it reports
  // running out of memory through the program's own handler.
  if (p == nullptr) p = ::operator new(size);
  auto* b = static_cast<Block*>(p);
  unused_ += static_cast<std::size_t>(end_ - cur_) + sizeof(Block);
  b->prev = last_;
  b->size = size;
  b->mapped = mapped;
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
