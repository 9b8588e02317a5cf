// Hand-made syntax trees for the generator's tests, shaped as the parser
// builds them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "arena.h"
#include "node.h"

namespace qz::testing {

// Builds syntax trees bottom-up, leaves first and then the nodes that take them as children, with
// all nodes made in one arena that must outlive their use.
struct Trees {
  Arena arena;

  Node* name(std::string_view s) { return makeNodeOfName(arena, s); }
  Node* number(int64_t v) { return makeNodeNumber(arena, v); }
  Node* dbl(double d) { return makeNodeDouble(arena, d); }
  Node* leaf(int64_t kind) { return makeNodeOfType(arena, kind); }
  // Unlike leaf(), also stores the source spelling on the node.
  Node* keyword(int64_t kind, std::string_view written) {
    Node* n = makeNodeOfType(arena, kind);
    n->setStr(arena, written);
    return n;
  }
  Node* node(int64_t kind, std::initializer_list<Node*> kids) {
    return makeNodeWithChildren(arena, kind, kids);
  }
  // The operator is a leaf between the two sides, so the value is child 2: op PLUSEQ gives
  // EQUALS[a, PLUSEQ, 1].
  Node* assign(Node* target, Node* value, int64_t op = '=') {
    return node(EQUALS, {target, leaf(op), value});
  }
  Node* seq(std::initializer_list<Node*> kids) { return node(STMTSEQUENCE, kids); }
};

}  // namespace qz::testing
