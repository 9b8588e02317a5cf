// The sink of a translation: rewrite, dump, generate, show and write.

#include <string>
#include <string_view>
#include <vector>

#include "arena.h"
#include "background_task.h"
#include "codegen.h"
#include "console.h"
#include "tree.h"

namespace qz {

namespace {

// Hands the dump to standard output block by block, so that a large
// program's dump is never held whole.
class ConsoleSink final : public ByteSink {
 public:
  void write(std::string_view bytes) override { Console::instance().out(bytes); }
};

// Keeps what it is given, in the blocks it came in, to write it again. The
// blocks are copied into an arena of their own, which takes its memory in
// a few large pieces (huge pages where the system allows): filling tens of
// megabytes page by page costs more in page faults than the copy itself.
class TextStore final : public ByteSink {
 public:
  void write(std::string_view bytes) override { blocks_.push_back(arena_.copyText(bytes)); }

  void writeTo(ByteSink& out) const {
    for (std::string_view b : blocks_) out.write(b);
  }

 private:
  Arena arena_;
  std::vector<std::string_view> blocks_;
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

  Node* tp = treePostProcess(lex->arena(), n);

  // The root the parser passes is a statement sequence (or nothing), which
  // the rewrite keeps in place, so `n` already holds the rewritten
  // statements. The text is made once, on a second thread while the dump is
  // written, and kept in large blocks for standard output and then the
  // file; its diagnostics are kept and shown between the two, where a run
  // on one thread writes them as it makes the text. Both walks only read
  // the tree.
  TextStore text;
  DeferredDiagnostics diagnostics;
  BackgroundTask generation([&] { generateGo(n, text, diagnostics); });

  ConsoleSink sink;
  treePrintTo(tp, sink);
  console.out("\n");

  generation.wait();
  diagnostics.replay();
  text.writeTo(sink);
  console.out("\n");
  // The text reaches standard output before the file, even when both are
  // the same file.
  console.flush();
  if (lex->Outf != nullptr) text.writeTo(*lex->Outf);
}

}  // namespace qz
