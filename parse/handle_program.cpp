// The sink of a translation: rewrite, dump, generate, show and write.

#include <cstdint>
#include <vector>

#include "codegen.h"
#include "console.h"
#include "dump_walk.h"
#include "tree.h"

namespace qz {

namespace {

// Hands the dump to standard output block by block, so that a large
// program's dump is never held whole.
class ConsoleSink final : public ByteSink {
 public:
  void write(std::string_view bytes) override { Console::instance().out(bytes); }
};

// Follows the dump of the program and notes, in order, the diagnostics that
// making its Go text reports. The text includes a subset of the nodes,
// children in index order, so they come in the dump's order; noting them on
// the way saves a walk of the whole tree. Runs of the same diagnostic are
// kept as one entry with a count; past a limit of entries nothing more is
// kept and the walk is left to the generator after all.
class ReportTap {
 public:
  struct State {
    bool written;
    GoVisit visit;
  };

  State root(const Node* n) { return note(n, n != nullptr); }
  State child(const State& parent, std::size_t i, const Node* c) {
    return note(c, c != nullptr && parent.written && parent.visit.writesChild(i));
  }

  bool complete() const { return !overflow_; }

  // Writes the noted diagnostics to standard error.
  void replay() const {
    for (const Entry& e : entries_) {
      const auto report = (e.run & kForShape) != 0 ? GoVisit::kForShape : GoVisit::kUnknownKind;
      for (uint32_t k = e.run & ~kForShape; k > 0; --k) reportGoDiagnostic(report, e.kind);
    }
  }

 private:
  // A run of one diagnostic: the node kind, the run's length and, in the top
  // bit, whether it is the loop-shape report (else the unknown-kind one).
  struct Entry {
    int32_t kind;
    uint32_t run;
  };
  static constexpr uint32_t kForShape = uint32_t{1} << 31;
  static constexpr std::size_t kMaxEntries = std::size_t{1} << 20;

  State note(const Node* n, bool written) {
    if (!written) return {false, {}};
    const GoVisit v = goVisitOf(n);
    if (v.report != GoVisit::kNone) record(v.report, n->stype());
    return {true, v};
  }

  void record(GoVisit::Report report, int64_t kind) {
    if (overflow_) return;
    // Node kinds are 32-bit values.
    const auto k = static_cast<int32_t>(kind);
    const uint32_t flag = report == GoVisit::kForShape ? kForShape : 0;
    if (!entries_.empty()) {
      Entry& last = entries_.back();
      if (last.kind == k && (last.run & kForShape) == flag && (last.run & ~kForShape) < kForShape - 1) {
        ++last.run;
        return;
      }
    }
    if (entries_.size() == kMaxEntries) {
      overflow_ = true;
      entries_.clear();
      entries_.shrink_to_fit();
      return;
    }
    entries_.push_back({k, flag | 1u});
  }

  std::vector<Entry> entries_;
  bool overflow_ = false;
};

}  // namespace

void HandleProgram(QzLexer* qzlex, Node* n) {
  Console& console = Console::instance();
  auto* lex = dynamic_cast<QzLex*>(qzlex);
  if (lex == nullptr) {
    // Only the translator's own lexer knows the output file.
    console.out("<<bad type for qzlex>>\n");
    return;
  }

  // The root the parser passes is a statement sequence (or nothing), which
  // the rewrite keeps in place, so `n` already holds the rewritten
  // statements and is what the dump shows. The diagnostics of the text must
  // all precede the text on standard output; they are noted while the dump
  // walks the same tree. Only a root that the rewrite replaces (which no
  // parse passes) has them found by a walk of the generator of its own.
  Node* tp = treePostProcess(lex->arena(), n);
  ConsoleSink sink;
  ReportTap reports;
  const bool sameRoot = tp == n;
  if (sameRoot) {
    walkDump(tp, sink, reports);
  } else {
    treePrintTo(tp, sink);
  }
  console.out("\n");
  if (sameRoot && reports.complete()) {
    reports.replay();
  } else {
    generateGo(n, nullptr, true);
  }

  // The text is never held whole: it is made for standard output and then
  // once more for the file, each time in large blocks.
  generateGo(n, &sink, false);
  console.out("\n");
  // The text reaches standard output before the file, even when both are
  // the same file.
  console.flush();
  if (lex->Outf != nullptr) generateGo(n, lex->Outf, false);
}

}  // namespace qz
