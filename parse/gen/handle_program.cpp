// The sink of a translation: rewrite, dump, generate, show and write.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "codegen.h"
#include "console.h"
#include "tree.h"

namespace qz {

namespace {

// Hands the dump and the text to standard output block by block, so that a
// large program's dump is never held whole.
class ConsoleSink final : public ByteSink {
 public:
  void write(std::string_view bytes) override { Console::instance().out(bytes); }
};

// Keeps what it is given, in the blocks it came in, to write it again.
class TextStore final : public ByteSink {
 public:
  void write(std::string_view bytes) override { blocks_.emplace_back(bytes); }

  void writeTo(ByteSink& out) const {
    for (const std::string& b : blocks_) out.write(b);
  }

 private:
  std::vector<std::string> blocks_;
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

void handleProgram(QzLexer* qzlex, Node* n, bool mayHoldChains) {
  Console& console = Console::instance();
  auto* lex = dynamic_cast<QzLex*>(qzlex);
  if (lex == nullptr) {
    // Only the translator's own lexer knows the output file.
    console.out("<<bad type for qzlex>>\n");
    return;
  }

  // The root the parser passes is a statement sequence (or nothing), which
  // the rewrite keeps in place; a hand-made root may be rewritten itself,
  // and then the dump shows the rewritten tree and the text is made from
  // the root as given. A program the parser built without a chained
  // assignment has nothing to rewrite.
  Node* tp = mayHoldChains ? treePostProcess(lex->arena(), n) : n;
  ConsoleSink sink;
  treePrintTo(tp, sink);
  console.out("\n");

  // The text's diagnostics go to standard error as the generator meets
  // their nodes, before the text is shown. An output file that can be read
  // again takes the text as it is made, and standard output gets it from
  // there; otherwise the text is kept in memory for both.
  int64_t textFrom = 0;
  ByteSink* file = lex->Outf != nullptr && lex->Outf->readBack(textFrom) >= 0 ? lex->Outf : nullptr;
  if (file == nullptr) {
    TextStore kept;
    generateGo(n, kept);
    kept.writeTo(sink);
    console.out("\n");
    // The text reaches standard output before the file, even when both are
    // the same file.
    console.flush();
    if (lex->Outf != nullptr) kept.writeTo(*lex->Outf);
    return;
  }
  generateGo(n, *file);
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

void HandleProgram(QzLexer* qzlex, Node* n) { handleProgram(qzlex, n, true); }

void HandleParsedProgram(QzLexer* qzlex, Node* n) { handleProgram(qzlex, n, true); }

void HandleParsedProgram(QzLexer* qzlex, Node* n, bool mayHoldChains) {
  handleProgram(qzlex, n, mayHoldChains);
}

}  // namespace qz
