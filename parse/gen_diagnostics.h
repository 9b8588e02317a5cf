// Where the Go generator's diagnostics go: straight to standard error, or
// kept in order to be shown later, when the text is made on a second thread
// while the dump is still being written.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Keeps the diagnostics in the order they came, sixteen bytes each (about
// what the marker each one leaves in the text takes), and reports them on
// standard error when asked. A large program has hundreds of thousands:
// they are kept in fixed chunks from an arena of their own, so that keeping
// them never moves what is already kept and costs few page faults.
class DeferredDiagnostics final : public GenDiagnostics {
 public:
  void unknownKind(int64_t kind) override { keep({kind, false}); }
  void forShape() override { keep({0, true}); }

  // Reports everything kept, in order, and forgets it.
  void replay();

 private:
  struct Kept {
    int64_t kind;
    bool forShape;
  };
  static constexpr std::size_t kChunk = 4096;
  struct Chunk {
    Chunk* next;
    Kept items[kChunk];
  };

  void keep(const Kept& k) {
    if (used_ == kChunk) addChunk();
    last_->items[used_++] = k;
  }
  void addChunk();

  Arena arena_;
  Chunk* first_ = nullptr;
  Chunk* last_ = nullptr;
  std::size_t used_ = kChunk;  // entries of the last chunk in use
};

}  // namespace qz
