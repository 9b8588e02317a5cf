#include "arena.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace qz {

namespace {
constexpr std::size_t kBlockSize = std::size_t{1} << 20;
}

void Arena::grow(std::size_t atLeast) {
  // Large requests get a block of their own so that the current block's
  // remaining space is not wasted.
  std::size_t size = std::max(kBlockSize, atLeast);
  blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(size));
  reserved_ += size;
  cur_ = blocks_.back().get();
  end_ = cur_ + size;
}

void* Arena::allocate(std::size_t bytes, std::size_t align) {
  auto misalign = [&] {
    return static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(cur_) & (align - 1));
  };
  std::size_t pad = cur_ ? (align - misalign()) & (align - 1) : 0;
  if (cur_ == nullptr || static_cast<std::size_t>(end_ - cur_) < pad + bytes) {
    grow(bytes + align);
    pad = (align - misalign()) & (align - 1);
  }
  void* p = cur_ + pad;
  cur_ += pad + bytes;
  return p;
}

const char* Arena::storeText(std::string_view text) {
  const std::uint64_t len = text.size();
  auto* p = static_cast<char*>(allocate(sizeof len + text.size(), alignof(std::uint64_t)));
  std::memcpy(p, &len, sizeof len);
  if (!text.empty()) std::memcpy(p + sizeof len, text.data(), text.size());
  return p;
}

std::string_view Arena::textAt(const char* stored) {
  if (stored == nullptr) return {};
  std::uint64_t len;
  std::memcpy(&len, stored, sizeof len);
  return {stored + sizeof len, static_cast<std::size_t>(len)};
}

}  // namespace qz
