// Go code generation: one template per node kind, filled from the node's
// payload and the texts of its children, all on one line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gen_diagnostics.h"
#include "lexer.h"
#include "node.h"
#include "sink.h"

namespace qz {

// The Go text of `n` (empty for a missing node). Nodes without a template
// report a diagnostic on standard error, in tree order, as they are met.
std::string prettyPrint(const Node* n);

// The same text appended to `out`. The whole text is built in one pass with
// an explicit stack, so its cost is linear in its size whatever the depth.
void prettyPrintTo(const Node* n, std::string& out);

// Runs the generator over `n`: the text goes to `out` in large blocks, and
// the diagnostics of the nodes without a template go to standard error in
// tree order as they are met.
void generateGo(const Node* n, ByteSink& out);
// The same, with the diagnostics going to `diagnostics`.
void generateGo(const Node* n, ByteSink& out, GenDiagnostics& diagnostics);

// The Go text of child `childnum` of `n`: empty when there is no such child.
std::string PrettyChild(const Node* n, int64_t childnum);

// The Go operator of a two-operand comparison, logic or shift kind; "???"
// for any other kind.
std::string_view binaryOp(int64_t kind);

// The sink of the translation, called once by the grammar's start rule:
// rewrites the program's chained assignments, shows the dump on standard
// output followed by an empty line, then the generated text followed by a
// line feed, and appends the text alone to the output file held by the
// lexer. A lexer other than the translator's own has no output file: then
// only the marker "<<bad type for qzlex>>" is shown on standard output.
void HandleProgram(QzLexer* qzlex, Node* n);

// HandleProgram for a program as the parser builds it.
void HandleParsedProgram(QzLexer* qzlex, Node* n);
// The same, told by the parser whether the program may hold a chained
// assignment: without one the rewrite, which would find nothing, is left out.
void HandleParsedProgram(QzLexer* qzlex, Node* n, bool mayHoldChains);

}  // namespace qz
