// The tree dump and the chained-assignment rewrite.
#pragma once

#include <cstdint>
#include <string>

#include "arena.h"
#include "node.h"

namespace qz {

// The depth at which `treePrint` writes its next line; 0 between dumps.
extern int64_t treeIndent;

// Indentation for depth `n`: n times four spaces, empty for n <= 0.
std::string nspaces(int64_t n);

// The dump of the subtree rooted at `n` (which may be null): one line per
// node, four spaces per level, "NIL" for a missing node.
std::string treePrint(const Node* n);

// The node that stands in `n`'s place after chained assignments below it are
// split into separate statements; child lists are changed in place.
Node* treePostProcess(Arena& arena, Node* n);

}  // namespace qz
