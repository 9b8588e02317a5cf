#include "gen_diagnostics.h"

#include <array>
#include <charconv>
#include <cstring>
#include <memory>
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
  next_ = c->kinds;
  end_ = c->kinds + kChunk;
  ++chunks_;
}

void DeferredDiagnostics::replay() {
  // The lines are gathered and handed to the console in large pieces. A
  // program's diagnostics mostly name the same few kinds, so the lines
  // are made once per kind and kept in a small table by the kind's low
  // bits, each copied again in one fixed-size move of the room a line
  // may take.
  constexpr std::size_t kGather = std::size_t{64} << 10;
  std::unique_ptr<char[]> gathered = std::make_unique_for_overwrite<char[]>(kGather + sizeof(UnknownKindLine));
  std::size_t used = 0;
  struct Made {
    int32_t kept = kWide;  // the kept entry the line was made for; none yet
    uint32_t length = 0;
    UnknownKindLine line{};
  };
  constexpr std::size_t kMade = 16;  // indexed by the top 4 bits of a hash
  std::array<Made, kMade> made{};
  auto showGathered = [&] {
    if (used != 0) Console::instance().err(std::string_view(gathered.get(), used));
    used = 0;
  };
  // Loops of an unknown shape come before the unknown kind at their
  // position; `loopAt` is the position of the next one.
  constexpr uint64_t kNoLoop = ~uint64_t{0};
  std::size_t loop = 0;
  uint64_t loopAt = loops_.empty() ? kNoLoop : loops_[0];
  auto loopsBefore = [&](uint64_t position) {
    while (loopAt == position) {
      showGathered();
      reportForShape();
      ++loop;
      loopAt = loop < loops_.size() ? loops_[loop] : kNoLoop;
    }
  };
  std::size_t wide = 0;
  uint64_t shown = 0;
  for (const Chunk* c = first_; c != nullptr; c = c->next) {
    const std::size_t n = c == last_ ? static_cast<std::size_t>(next_ - c->kinds) : kChunk;
    for (std::size_t i = 0; i < n; ++i, ++shown) {
      if (shown == loopAt) loopsBefore(shown);
      const int32_t kept = c->kinds[i];
      if (kept == kWide) [[unlikely]] {
        UnknownKindLine line;
        const std::size_t length = unknownKindLine(line, wide_[wide++]);
        std::memcpy(gathered.get() + used, line, length);
        used += length;
      } else {
        Made& m = made[(static_cast<uint32_t>(kept) * 0x9E3779B1u) >> 28];
        if (m.kept != kept) [[unlikely]] {
          m.length = static_cast<uint32_t>(unknownKindLine(m.line, kept));
          m.kept = kept;
        }
        std::memcpy(gathered.get() + used, m.line, sizeof m.line);
        used += m.length;
      }
      if (used >= kGather) showGathered();
    }
  }
  loopsBefore(shown);
  showGathered();
  // Kept entries are shown once; the arena's memory goes with the object.
  first_ = last_ = nullptr;
  next_ = end_ = nullptr;
  chunks_ = 0;
  loops_.clear();
  wide_.clear();
}

}  // namespace qz
