#include "gen_diagnostics.h"

#include <charconv>
#include <cstring>
#include <string_view>

#include "console.h"

namespace qz {

namespace {

// What eprint makes of "ZUB! unknown node stype=%d", written in one piece.
void reportUnknownKind(int64_t kind) {
  constexpr std::string_view kHead = ": ZUB! unknown node stype=";
  char line[kHead.size() + 24];
  std::memcpy(line, kHead.data(), kHead.size());
  char* end = std::to_chars(line + kHead.size(), line + sizeof line - 1, kind).ptr;
  *end++ = '\n';
  Console::instance().err(std::string_view(line, static_cast<std::size_t>(end - line)));
}

void reportForShape() { eprint("Wrong number of children for FOR"); }

class ConsoleDiagnostics final : public GenDiagnostics {
 public:
  void unknownKind(int64_t kind) override { reportUnknownKind(kind); }
  void forShape() override { reportForShape(); }
};

}  // namespace

GenDiagnostics& consoleDiagnostics() {
  static ConsoleDiagnostics diagnostics;
  return diagnostics;
}

void DeferredDiagnostics::addChunk() {
  auto* c = static_cast<Chunk*>(arena_.allocate(sizeof(Chunk), alignof(Chunk)));
  c->next = nullptr;
  if (last_ != nullptr) {
    last_->next = c;
  } else {
    first_ = c;
  }
  last_ = c;
  used_ = 0;
}

void DeferredDiagnostics::replay() {
  std::size_t loop = 0;
  uint64_t shown = 0;
  auto loopsBefore = [&](uint64_t position) {
    while (loop < loops_.size() && loops_[loop] == position) {
      reportForShape();
      ++loop;
    }
  };
  for (const Chunk* c = first_; c != nullptr; c = c->next) {
    const std::size_t n = c == last_ ? used_ : kChunk;
    for (std::size_t i = 0; i < n; ++i) {
      loopsBefore(shown++);
      reportUnknownKind(c->kinds[i]);
    }
  }
  loopsBefore(shown);
  // Kept entries are shown once; the arena's memory goes with the object.
  first_ = last_ = nullptr;
  used_ = kChunk;
  count_ = 0;
  loops_.clear();
}

}  // namespace qz
