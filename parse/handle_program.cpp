// The sink of a translation: rewrite, dump, generate, show and write.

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
  ConsoleSink sink;
  treePrintTo(tp, sink);
  console.out("\n");

  // The root the parser passes is a statement sequence (or nothing), which
  // the rewrite keeps in place, so `n` already holds the rewritten
  // statements. The text is never held whole: a first pass only reports the
  // nodes without a template (their diagnostics must all precede the text on
  // standard output), then the text is made again for standard output and
  // once more for the file, each time in large blocks.
  generateGo(n, nullptr, true);
  generateGo(n, &sink, false);
  console.out("\n");
  // The text reaches standard output before the file, even when both are
  // the same file.
  console.flush();
  if (lex->Outf != nullptr) generateGo(n, lex->Outf, false);
}

}  // namespace qz
