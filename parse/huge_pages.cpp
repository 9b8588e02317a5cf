/*
 * Maps one huge page more than asked, then unmaps both ends so that only the aligned block stays.
 */
#include "huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace qz {

void* mapHugeAligned(std::size_t size, bool markHuge) {
  const std::size_t span = size + kHugePage;
  void* p = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  auto* base = static_cast<std::byte*>(p);
  const auto at = reinterpret_cast<std::uintptr_t>(base);
  auto* aligned = reinterpret_cast<std::byte*>(roundUpToHugePages(at));
  const std::size_t head = static_cast<std::size_t>(aligned - base);
  if (head > 0) ::munmap(base, head);
  // Head and tail together make one huge page: a base 4 KB past a boundary gives a 2044 KB head
  // and a 4 KB tail.
  const std::size_t tail = span - head - size;
  if (tail > 0) ::munmap(aligned + size, tail);
#ifdef MADV_HUGEPAGE
  if (markHuge) ::madvise(aligned, size, MADV_HUGEPAGE);
#else
  (void)markHuge;
#endif
  return aligned;
}

}  // namespace qz
