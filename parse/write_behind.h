// Standard output written on a thread of its own while the caller makes the
// next block of it.
//
// A large program's dump is about ten times its source, and on some
// machines the kernel's copy of it into a file takes as long as making it.
// This sink lends the dump's block writer room in a ring of blocks; each
// block it is handed back goes to a writer thread, which writes the blocks
// to standard output in order while the dump goes on in the next one. Other
// bytes wait for every block before them and are written by the caller.
// Only a large dump is worth a thread: for a small one, and wherever
// standard output is captured or diverted or no second thread can be had,
// everything passes straight to the console.
//
// While the sink lives, nothing else may write to the console: it is the
// console's only user (the dump is the only writer at that time). When it
// goes away, every byte it was given has been written.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "background_task.h"
#include "sink.h"

namespace qz {

class WriteBehind final : public ByteSink {
 public:
  // Writes behind when `large` (a dump worth a thread) and the console
  // allows it; else passes everything on to the console.
  explicit WriteBehind(bool large);
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;
  // Waits until every block handed over has been written.
  ~WriteBehind();

  char* lend(std::size_t size) override;
  void write(std::string_view bytes) override;

  // Whether blocks are written on a thread of their own.
  bool behind() const { return ring_ != nullptr; }

  static constexpr std::size_t kSlots = 8;
  static constexpr std::size_t kSlotBytes = std::size_t{256} << 10;

 private:
  // The writer thread's loop: each queued block in turn, until closed.
  void writeQueued();
  // Waits until the writer has written `count` blocks.
  void awaitWritten(uint64_t count);

  static constexpr uint64_t kClosed = uint64_t{1} << 63;

  char* ring_ = nullptr;  // kSlots blocks of kSlotBytes, when writing behind
  std::size_t sizes_[kSlots] = {};
  uint64_t handed_ = 0;        // blocks handed over so far (the caller's count)
  char* lent_ = nullptr;       // the block lent and not yet handed back
  // Blocks queued for the writer (with kClosed once no more will come), and
  // blocks it has written; each only grows, and each side waits on the
  // other's.
  std::atomic<uint64_t> queued_{0};
  std::atomic<uint64_t> written_{0};
  std::optional<BackgroundTask> writer_;
};

}  // namespace qz
