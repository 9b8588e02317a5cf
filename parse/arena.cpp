#include "arena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace qz {

namespace {

constexpr std::size_t kFirstBlock = std::size_t{64} << 10;
constexpr std::size_t kLargestGrowth = std::size_t{32} << 20;
// Blocks from this size on are mapped directly, aligned to and sized in huge
// pages.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Blocks from this size on are also marked for huge pages. A huge page is
// resident as a whole from its first byte on, so the last block of an arena
// can hold up to a huge page that is mostly unused; below this size that
// would weigh on a small program's memory more than the page faults that
// huge pages save are worth.
constexpr std::size_t kHugePagesFrom = std::size_t{4} << 20;

std::size_t roundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// `size` bytes (a multiple of kHugePage) aligned to kHugePage, marked for
// huge pages from kHugePagesFrom on; null when the system refuses.
void* mapHuge(std::size_t size) {
  const std::size_t span = size + kHugePage;
  void* p = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  auto* base = static_cast<std::byte*>(p);
  const auto at = reinterpret_cast<std::uintptr_t>(base);
  auto* aligned = reinterpret_cast<std::byte*>(roundUp(at, kHugePage));
  const std::size_t head = static_cast<std::size_t>(aligned - base);
  if (head > 0) ::munmap(base, head);
  const std::size_t tail = span - head - size;
  if (tail > 0) ::munmap(aligned + size, tail);
#ifdef MADV_HUGEPAGE
  if (size >= kHugePagesFrom) ::madvise(aligned, size, MADV_HUGEPAGE);
#endif
  return aligned;
}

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
  std::size_t size = std::clamp(reserved_, kFirstBlock, kLargestGrowth);
  size = std::max(size, atLeast + sizeof(Block));
  void* p = nullptr;
  bool mapped = false;
  if (size >= kHugePage) {
    size = roundUp(size, kHugePage);
    p = mapHuge(size);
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
