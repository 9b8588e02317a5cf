// Where the Go generator's diagnostics go: straight to standard error, or
// kept in order to be shown later, when the text is made on a second thread
// while the dump is still being written.
#pragma once

#include <cstddef>
#include <cstdint>

#include <vector>

#include "arena.h"

namespace qz {

class GenDiagnostics {
 public:
  virtual ~GenDiagnostics() = default;
  // A node of kind `kind` has no template: "ZUB! unknown node stype=%d".
  virtual void unknownKind(int64_t kind) = 0;
  // A loop with a child count that has no template:
  // "Wrong number of children for FOR".
  virtual void forShape() = 0;
};

// Reports each diagnostic on standard error as it comes.
GenDiagnostics& consoleDiagnostics();

// Keeps the diagnostics in the order they came, four bytes each (a node's
// kind; a quarter of what the marker each one leaves in the text takes;
// a kind beyond 32 bits is kept aside), and reports them on
// standard error when asked. A large program has hundreds of thousands:
// they are kept in fixed chunks from an arena of their own, so that keeping
// them never moves what is already kept and costs few page faults.
class DeferredDiagnostics final : public GenDiagnostics {
 public:
  void unknownKind(int64_t kind) override {
    if (next_ == end_) addChunk();
    auto kept = static_cast<int32_t>(kind);
    if (kept != kind || kept == kWide) [[unlikely]] {
      wide_.push_back(kind);
      kept = kWide;
    }
    *next_++ = kept;
  }
  // Loops of a shape without a template are rare: each is kept as the
  // number of unknown kinds reported before it.
  void forShape() override { loops_.push_back(count()); }

  // Reports everything kept, in order, and forgets it.
  void replay();

  // Tells diagnostics that keep nothing yet that about `bytes` of kinds will
  // be kept (see Arena::expect).
  void expect(std::size_t bytes) { arena_.expect(bytes); }

 private:
  static constexpr std::size_t kChunk = 8192;
  struct Chunk {
    Chunk* next;
    int32_t kinds[kChunk];
  };
  // Stands for the next of the kinds kept aside.
  static constexpr int32_t kWide = INT32_MIN;
  void addChunk();
  // Unknown kinds kept so far.
  uint64_t count() const {
    return last_ == nullptr ? 0 : (chunks_ - 1) * kChunk + static_cast<uint64_t>(next_ - last_->kinds);
  }

  Arena arena_;
  Chunk* first_ = nullptr;
  Chunk* last_ = nullptr;
  int32_t* next_ = nullptr;  // the next free entry of the last chunk
  int32_t* end_ = nullptr;   // the end of the last chunk's entries
  uint64_t chunks_ = 0;
  std::vector<uint64_t> loops_;
  std::vector<int64_t> wide_;  // kinds beyond 32 bits, in order
};

}  // namespace qz
