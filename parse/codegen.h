// Go code generation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lexer.h"
#include "node.h"

namespace qz {

// The Go text of `n` (empty for a missing node).
std::string prettyPrint(const Node* n);

// The Go text of child `childnum` of `n`: empty when there is no such child.
std::string PrettyChild(const Node* n, int64_t childnum);

// The Go operator of a two-operand comparison, logic or shift kind.
std::string_view binaryOp(int64_t kind);

// The sink of the translation, called once by the grammar's start rule:
// rewrites, dumps and translates the program and appends the text to the
// output file held by the lexer.
void HandleProgram(QzLexer* qzlex, Node* n);

}  // namespace qz
