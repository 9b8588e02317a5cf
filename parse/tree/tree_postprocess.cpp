// The one rewrite of the syntax tree before translation: a chained
// assignment `a = b = c` becomes the two statements `b = c` and `a = b`.

#include <span>
#include <vector>

#include "tree.h"

namespace qz {

namespace {

// An assignment whose value is itself an assignment.
bool isChainedAssignment(const Node* n) {
  if (n->stype() != EQUALS || n->childCount() != 3) return false;
  const Node* value = n->child(2);
  return value != nullptr && value->stype() == EQUALS;
}

// The sequence "inner; outer-target = inner-target" that replaces the chained
// assignment `n`. The inner assignment is taken over untouched (its value may
// be a chain again), the outer operator is dropped in favour of '=', and the
// inner target becomes a child of both assignments.
Node* splitChain(Arena& arena, const Node* n) {
  Node* inner = n->child(2);
  Node* secondeq =
      makeNodeWithChildren(arena, EQUALS, {n->child(0), leafOfType(arena, '='), inner->child(0)});
  return makeNodeWithChildren(arena, STMTSEQUENCE, {inner, secondeq});
}

// A node whose children are being processed, and its entries still to look
// at.
struct Frame {
  Node* node;
  Node* const* first;
  Node* const* next;
  Node* const* end;
};

}  // namespace

Node* treePostProcess(Arena& arena, Node* n) {
  if (n == nullptr) return nullptr;
  if (isChainedAssignment(n)) return splitChain(arena, n);

  // Children are processed in order at every depth; a rewritten child is
  // replaced in its parent's list and not looked into again.
  std::vector<Frame> stack;
  auto enter = [&](Node* node) {
    const std::span<Node* const> kids = node->children();
    if (!kids.empty()) stack.push_back({node, kids.data(), kids.data(), kids.data() + kids.size()});
  };
  enter(n);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.end) {
      stack.pop_back();
      continue;
    }
    const std::size_t i = static_cast<std::size_t>(top.next - top.first);
    Node* c = *top.next++;
    if (c == nullptr) continue;
    if (isChainedAssignment(c)) {
      top.node->setChild(i, splitChain(arena, c));
    } else {
      enter(c);
    }
  }
  return n;
}

}  // namespace qz
