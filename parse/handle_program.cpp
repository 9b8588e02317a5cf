// The sink of a translation: rewrite, dump, generate, show and write.

#include <string>
#include <string_view>
#include <vector>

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

// Keeps what it is given, in the blocks it came in, to write it again. Each
// block is held in an allocation of its own size, so the text costs its own
// length in memory and no more.
class TextStore final : public ByteSink {
 public:
  void write(std::string_view bytes) override { blocks_.emplace_back(bytes); }

  void writeTo(ByteSink& out) const {
    for (const std::string& b : blocks_) out.write(b);
  }

 private:
  std::vector<std::string> blocks_;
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
  // statements. The text is made once, its diagnostics going to standard
  // error as it is made, and kept in large blocks for standard output and
  // then the file.
  TextStore text;
  generateGo(n, text);
  text.writeTo(sink);
  console.out("\n");
  // The text reaches standard output before the file, even when both are
  // the same file.
  console.flush();
  if (lex->Outf != nullptr) text.writeTo(*lex->Outf);
}

}  // namespace qz
