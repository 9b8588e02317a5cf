#include "write_behind.h"

#include <sys/mman.h>

#include "console.h"
#include "huge_pages.h"

namespace qz {

static_assert(WriteBehind::kSlots * WriteBehind::kSlotBytes == kHugePage, "the ring is one huge page");

WriteBehind::WriteBehind(bool large) {
  Console& console = Console::instance();
  if (!large || !console.outGoesToDescriptor()) return;
  void* ring = mapHugeAligned(kHugePage, true);
  if (ring == nullptr) return;
  // What the console holds goes out before the first block.
  console.flush();
  writer_.emplace([this] { writeQueued(); });
  if (!writer_->onOwnThread()) {
    // The loop would only run at the end: everything passes straight on.
    queued_.store(kClosed, std::memory_order_release);
    writer_->wait();
    writer_.reset();
    ::munmap(ring, kHugePage);
    return;
  }
  ring_ = static_cast<char*>(ring);
}

WriteBehind::~WriteBehind() {
  if (!behind()) return;
  queued_.store(handed_ | kClosed, std::memory_order_release);
  queued_.notify_one();
  // The loop never throws: a failed write is not reported (see Console).
  writer_->wait();
  ::munmap(ring_, kHugePage);
}

void WriteBehind::writeQueued() {
  uint64_t done = 0;
  for (;;) {
    const uint64_t queued = queued_.load(std::memory_order_acquire);
    if ((queued & ~kClosed) == done) {
      if ((queued & kClosed) != 0) return;
      queued_.wait(queued, std::memory_order_acquire);
      continue;
    }
    const std::size_t slot = done % kSlots;
    Console::writeOutNow(std::string_view(ring_ + slot * kSlotBytes, sizes_[slot]));
    ++done;
    written_.store(done, std::memory_order_release);
    written_.notify_one();
  }
}

void WriteBehind::awaitWritten(uint64_t count) {
  uint64_t written = written_.load(std::memory_order_acquire);
  while (written < count) {
    written_.wait(written, std::memory_order_acquire);
    written = written_.load(std::memory_order_acquire);
  }
}

char* WriteBehind::lend(std::size_t size) {
  if (!behind() || size > kSlotBytes) return nullptr;
  // The next slot is free once the block that last used it is written.
  if (handed_ >= kSlots) awaitWritten(handed_ - kSlots + 1);
  lent_ = ring_ + (handed_ % kSlots) * kSlotBytes;
  return lent_;
}

void WriteBehind::write(std::string_view bytes) {
  if (lent_ != nullptr && bytes.data() == lent_) {
    lent_ = nullptr;
    // Room given back unused keeps its slot for the next block.
    if (bytes.empty()) return;
    sizes_[handed_ % kSlots] = bytes.size();
    ++handed_;
    queued_.store(handed_, std::memory_order_release);
    queued_.notify_one();
    return;
  }
  if (bytes.empty()) return;
  Console& console = Console::instance();
  if (!behind()) {
    console.out(bytes);
    return;
  }
  // After every block before them, and out of the console's buffer before
  // the next block.
  awaitWritten(handed_);
  console.out(bytes);
  console.flush();
}

}  // namespace qz
