// The tree dump and the chained-assignment rewrite.
//
// Both walks keep their own explicit stack, so the depth of a tree (which the
// source text controls) never deepens the call stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "arena.h"
#include "node.h"
#include "sink.h"

namespace qz {

// The depth at which `treePrint` writes its next line; 0 between dumps.
extern int64_t treeIndent;

// Indentation for depth `n`: n times four spaces, empty for n <= 0.
std::string nspaces(int64_t n);

// The dump of the subtree rooted at `n` (which may be null): one line per
// node, four spaces per level, "NIL" for a missing node.
std::string treePrint(const Node* n);

// The same dump, handed to `out` in large blocks instead of being built as
// one string (a dump grows with the square of the tree's depth). Starts at
// depth `treeIndent`, which holds its previous value again afterwards.
void treePrintTo(const Node* n, ByteSink& out);

// The node that stands in `n`'s place after chained assignments below it are
// split into separate statements; child lists are changed in place. New
// nodes are made in `arena`.
Node* treePostProcess(Arena& arena, Node* n);

}  // namespace qz
