// The sink of a translation: rewrite, dump, generate, show and write.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "arena.h"
#include "background_task.h"
#include "codegen.h"
#include "console.h"
#include "expected_sizes.h"
#include "tree.h"
#include "write_behind.h"

namespace qz {

namespace {

// Hands the dump to standard output block by block, so that a large
// program's dump is never held whole.
class ConsoleSink final : public ByteSink {
 public:
  void write(std::string_view bytes) override { Console::instance().out(bytes); }
};

// Keeps what it is given, in the blocks it came in, to write it again. The
// blocks live in an arena of their own, which takes its memory in a few
// large pieces (huge pages where the system allows): filling tens of
// megabytes page by page costs more in page faults than the text itself.
// A writer gathers its blocks in room lent from that arena, so they are
// kept where they were written; other bytes are copied in.
class TextStore final : public ByteSink {
 public:
  char* lend(std::size_t size) override {
    lent_ = static_cast<char*>(arena_.allocate(size, 1));
    lentEnd_ = lent_ + size;
    return lent_;
  }

  void write(std::string_view bytes) override {
    if (lent_ != nullptr && bytes.data() == lent_) {
      arena_.giveBack(lent_ + bytes.size(), lentEnd_);
      lent_ = nullptr;
      if (!bytes.empty()) blocks_.push_back(bytes);
      return;
    }
    blocks_.push_back(arena_.copyText(bytes));
  }

  void writeTo(ByteSink& out) const {
    for (std::string_view b : blocks_) out.write(b);
  }

 private:
  Arena arena_;
  std::vector<std::string_view> blocks_;
  char* lent_ = nullptr;  // room lent and not yet written back
  char* lentEnd_ = nullptr;
};

// Passes on what it is given but for its first `skip` bytes.
class SkipFirst final : public ByteSink {
 public:
  SkipFirst(ByteSink& to, std::size_t skip) : to_(to), skip_(skip) {}
  void write(std::string_view bytes) override {
    const std::size_t dropped = std::min(skip_, bytes.size());
    skip_ -= dropped;
    bytes.remove_prefix(dropped);
    if (!bytes.empty()) to_.write(bytes);
  }

 private:
  ByteSink& to_;
  std::size_t skip_;
};

// Takes the diagnostics of a second run of the generator, which the first
// run has already reported.
class AlreadyReported final : public GenDiagnostics {
 public:
  void unknownKind(int64_t) override {}
  void forShape() override {}
};

// Rewrites the root's statements one after another on a second thread,
// each dumped as soon as it is rewritten, and then makes the Go text there
// while the main thread finishes the dump. Only for a root that the rewrite
// keeps in place, in a tree whose interior nodes each have one parent, so
// that rewriting one statement never touches another.
void dumpWhileRewritingAndMaking(QzLex* lex, Node* n, bool largeDump, ByteSink& text,
                                 DeferredDiagnostics& diagnostics) {
  const std::size_t statements = n->childCount();
  constexpr std::size_t kFailed = ~std::size_t{0};
  std::atomic<std::size_t> rewritten{0};
  BackgroundTask work([&] {
    try {
      ChainRewriter rewriter(lex->arena());
      for (std::size_t i = 0; i < statements; ++i) {
        if (Node* c = n->child(i); c != nullptr) {
          if (Node* r = rewriter.rewrite(c); r != c) n->setChild(i, r);
        }
        rewritten.store(i + 1, std::memory_order_release);
        rewritten.notify_one();
      }
    } catch (...) {
      rewritten.store(kFailed, std::memory_order_release);
      rewritten.notify_one();
      throw;
    }
    generateGo(n, text, diagnostics);
  });
  // Without a second thread the work is done before the dump.
  if (!work.onOwnThread()) work.wait();
  {
    WriteBehind out(largeDump);
    treePrintTo(n, out, [&](std::size_t i) {
      std::size_t done = rewritten.load(std::memory_order_acquire);
      while (done <= i && done != kFailed) {
        rewritten.wait(done, std::memory_order_acquire);
        done = rewritten.load(std::memory_order_acquire);
      }
      return done != kFailed;
    });
  }
  Console::instance().out("\n");
  work.wait();
}

void handleProgram(QzLexer* qzlex, Node* n, bool oneParentEach, bool mayHoldChains) {
  Console& console = Console::instance();
  auto* lex = dynamic_cast<QzLex*>(qzlex);
  if (lex == nullptr) {
    // Only the translator's own lexer knows the output file.
    console.out("<<bad type for qzlex>>\n");
    return;
  }

  // The text is made once, on a second thread while the dump is written
  // (both only read the rewritten tree); its diagnostics are kept and shown
  // after the dump, where a run on one thread writes them as it makes it.
  // An output file that can be read again takes the text as it is made, and
  // standard output gets it from there after the dump; otherwise the text
  // is kept in memory for both.
  TextStore kept;
  int64_t textFrom = 0;
  ByteSink* file = lex->Outf != nullptr && lex->Outf->readBack(textFrom) >= 0 ? lex->Outf : nullptr;
  ByteSink& text = file != nullptr ? *file : kept;
  DeferredDiagnostics diagnostics;
  diagnostics.expect(expectedSizes(lex->sourceBytes()).diagnosticKindBytes);
  // A large program's dump is written to standard output on a thread of its
  // own while the next block of it is made.
  const bool largeDump = lex->sourceBytes() >= kExpectFromSourceBytes;
  ConsoleSink sink;
  if (mayHoldChains && oneParentEach && n != nullptr && n->childCount() > 0 && !isChainedAssignment(n)) {
    dumpWhileRewritingAndMaking(lex, n, largeDump, text, diagnostics);
  } else {
    // The root the parser passes is a statement sequence (or nothing),
    // which the rewrite keeps in place; a hand-made root may be rewritten
    // itself, and then the dump shows the rewritten tree and the text is
    // made from the root as given. A program the parser built without a
    // chained assignment has nothing to rewrite: the text and the dump
    // start at once.
    Node* tp = mayHoldChains ? treePostProcess(lex->arena(), n) : n;
    BackgroundTask generation([&] { generateGo(n, text, diagnostics); });
    {
      WriteBehind out(largeDump);
      treePrintTo(tp, out);
    }
    console.out("\n");
    generation.wait();
  }
  diagnostics.replay();
  if (file == nullptr) {
    kept.writeTo(sink);
    console.out("\n");
    // The text reaches standard output before the file, even when both are
    // the same file.
    console.flush();
    if (lex->Outf != nullptr) kept.writeTo(*lex->Outf);
    return;
  }
  int64_t textTo = 0;
  const int fd = file->readBack(textTo);
  std::size_t shown = 0;
  bool whole = false;
  if (fd >= 0 && textTo >= textFrom) {
    const auto size = static_cast<std::size_t>(textTo - textFrom);
    shown = console.outFromFile(fd, textFrom, size);
    whole = shown == size;
  }
  if (!whole) {
    // The file failed (its error ends the run) or could not be read again:
    // the rest of the text is made once more for standard output.
    SkipFirst rest(sink, shown);
    AlreadyReported reported;
    generateGo(n, rest, reported);
  }
  console.out("\n");
}

}  // namespace

void HandleProgram(QzLexer* qzlex, Node* n) { handleProgram(qzlex, n, false, true); }

void HandleParsedProgram(QzLexer* qzlex, Node* n) { handleProgram(qzlex, n, true, true); }

void HandleParsedProgram(QzLexer* qzlex, Node* n, bool mayHoldChains) {
  handleProgram(qzlex, n, true, mayHoldChains);
}

}  // namespace qz
