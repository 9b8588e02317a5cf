// Stacks of plain values that a long program makes megabytes deep (the
// parser's LR stack and its statement lists keep every statement of a list
// until the list ends). They live in one mapping reserved large: the system
// provides its pages only as the stack reaches them, and a stack that
// outgrows it grows in place or moves whole, its pages moved by the system
// rather than copied value by value into fresh memory.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <new>
#include <type_traits>

#include "huge_pages.h"

namespace qz {

// A mapping of `bytes` bytes, or the one at `old` (of `oldBytes`) grown to
// `bytes`, its contents kept. Running out of memory is reported as any
// allocation's: std::bad_alloc.
inline void* mapStackBytes(void* old, std::size_t oldBytes, std::size_t bytes) {
  void* p = old == nullptr ? ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)
                           : ::mremap(old, oldBytes, bytes, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

// A stack of trivially copyable values, mapped at its first push.
template <typename T>
class MappedStack {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  MappedStack() = default;
  ~MappedStack() { release(); }
  MappedStack(const MappedStack&) = delete;
  MappedStack& operator=(const MappedStack&) = delete;

  T* data() { return base_; }
  T* begin() { return base_; }
  T* end() { return top_; }
  std::size_t size() const { return static_cast<std::size_t>(top_ - base_); }
  bool empty() const { return top_ == base_; }
  // The last value; the stack must not be empty.
  T& back() { return top_[-1]; }

  void push_back(const T& v) {
    if (top_ == end_) grow();
    *top_++ = v;
  }
  // Drops the last `n` values (at most the size).
  void dropLast(std::size_t n) { top_ -= n; }
  // Keeps the first `n` values (at most the size).
  void shrinkTo(std::size_t n) { top_ = base_ + n; }
  void clear() { top_ = base_; }
  // For a loop that keeps the top in a local pointer: the end of the room
  // mapped so far, the size set from such a pointer (one past the last
  // value), and room made for at least one more value.
  T* limit() { return end_; }
  void setEnd(T* end) { top_ = end; }
  void reserveOne() {
    if (top_ == end_) grow();
  }
  // Tells an unmapped stack that it will hold about `values` values: from
  // a megabyte of them on, its first mapping is large enough for them all
  // and in huge pages, so that filling it costs a page fault per huge page
  // rather than one per 4 KB. No effect once the stack is mapped.
  void expect(std::size_t values) {
    if (base_ == nullptr) expected_ = values;
  }
  // Drops every value and gives the memory back.
  void release() {
    if (base_ != nullptr) ::munmap(base_, capacityBytes());
    base_ = top_ = end_ = nullptr;
  }

 private:
  static constexpr std::size_t kFirstReserve = (std::size_t{4} << 20) / sizeof(T);
  // Expectations from this many bytes on are mapped in huge pages.
  static constexpr std::size_t kHugeFrom = std::size_t{1} << 20;

  std::size_t capacityBytes() const { return static_cast<std::size_t>(end_ - base_) * sizeof(T); }

  [[gnu::noinline]] void grow() {
    const std::size_t had = static_cast<std::size_t>(end_ - base_);
    const std::size_t size = this->size();
    if (had == 0 && mapExpected()) return;
    const std::size_t want = had == 0 ? kFirstReserve : had * 2;
    base_ = static_cast<T*>(mapStackBytes(base_, had * sizeof(T), want * sizeof(T)));
    top_ = base_ + size;
    end_ = base_ + want;
  }

  // The first mapping, sized for the expected values in huge pages; false
  // when none is expected or the system refuses it.
  bool mapExpected() {
    const std::size_t values = expected_;
    expected_ = 0;
    if constexpr (kHugePage % sizeof(T) == 0) {
      if (values < kHugeFrom / sizeof(T) || values > kLargestExpectedBytes / sizeof(T)) return false;
      const std::size_t bytes = roundUpToHugePages(values * sizeof(T));
      void* p = mapHugeAligned(bytes, true);
      if (p == nullptr) return false;
      base_ = top_ = static_cast<T*>(p);
      end_ = base_ + bytes / sizeof(T);
      return true;
    } else {
      (void)values;
      return false;
    }
  }

  T* base_ = nullptr;
  T* top_ = nullptr;
  T* end_ = nullptr;
  std::size_t expected_ = 0;  // expect()'s values, until the first mapping
};

}  // namespace qz
