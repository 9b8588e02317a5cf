#include "gen_diagnostics.h"

#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "console.h"

namespace qz {

namespace {

// What eprint makes of "ZUB! unknown node stype=%d" for `kind`, written
// into `line`; returns its length.
constexpr std::string_view kUnknownKindHead = ": ZUB! unknown node stype=";
using UnknownKindLine = char[kUnknownKindHead.size() + 24];
std::size_t unknownKindLine(UnknownKindLine& line, int64_t kind) {
  std::memcpy(line, kUnknownKindHead.data(), kUnknownKindHead.size());
  char* end = std::to_chars(line + kUnknownKindHead.size(), line + sizeof line - 1, kind).ptr;
  *end++ = '\n';
  return static_cast<std::size_t>(end - line);
}

// The line written in one piece.
void reportUnknownKind(int64_t kind) {
  UnknownKindLine line;
  Console::instance().err(std::string_view(line, unknownKindLine(line, kind)));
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
  // The lines are gathered and handed to the console in large pieces; a
  // program's diagnostics mostly name the same few kinds, so the line of
  // the kind before is kept and copied again.
  constexpr std::size_t kGather = std::size_t{64} << 10;
  std::string gathered;
  gathered.reserve(kGather + sizeof(UnknownKindLine));
  UnknownKindLine line;
  std::size_t lineLength = 0;
  int64_t lineKind = 0;
  auto showGathered = [&] {
    if (!gathered.empty()) Console::instance().err(gathered);
    gathered.clear();
  };
  std::size_t loop = 0;
  std::size_t wide = 0;
  uint64_t shown = 0;
  auto loopsBefore = [&](uint64_t position) {
    while (loop < loops_.size() && loops_[loop] == position) {
      showGathered();
      reportForShape();
      ++loop;
    }
  };
  for (const Chunk* c = first_; c != nullptr; c = c->next) {
    const std::size_t n = c == last_ ? used_ : kChunk;
    for (std::size_t i = 0; i < n; ++i) {
      loopsBefore(shown++);
      const int64_t kind = c->kinds[i] == kWide ? wide_[wide++] : c->kinds[i];
      if (lineLength == 0 || kind != lineKind) {
        lineLength = unknownKindLine(line, kind);
        lineKind = kind;
      }
      gathered.append(line, lineLength);
      if (gathered.size() >= kGather) showGathered();
    }
  }
  loopsBefore(shown);
  showGathered();
  // Kept entries are shown once; the arena's memory goes with the object.
  first_ = last_ = nullptr;
  used_ = kChunk;
  count_ = 0;
  loops_.clear();
  wide_.clear();
}

}  // namespace qz
