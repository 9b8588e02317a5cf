/*
 * Builds syntax tree nodes in the caller's arena. Each constructor starts from the blank leaf of
 * newNode and then sets at most one payload. Text and child list share one pointer slot, and
 * count_ tells which it holds, so both setters write the count together with the pointer.
 */
#include "node.h"

#include <cstring>
#include <new>

namespace qz {

Node* newNode(Arena& arena, int64_t kind) {
  Node* n = ::new (arena.allocate(sizeof(Node), alignof(Node))) Node;
  n->stype_ = static_cast<int32_t>(kind);
  n->text_ = nullptr;
  n->num_ = 0;
  return n;
}

void Node::setChildren(Arena& arena, std::span<Node* const> kids) {
  count_ = static_cast<uint32_t>(kids.size());
  if (kids.empty()) {
    // With a count of 0 the slot is read as text, so no old child pointer may stay in it.
    text_ = nullptr;
    return;
  }
  kids_ = static_cast<Node**>(arena.allocate(kids.size() * sizeof(Node*), alignof(Node*)));
  // Copies only the pointers, null entries included: three kids take 24 bytes, and the nodes
  // themselves stay shared.
  std::memcpy(kids_, kids.data(), kids.size() * sizeof(Node*));
}

void Node::setStr(Arena& arena, std::string_view s) {
  // Drops any child list; under a nonzero count the text would read as empty.
  count_ = 0;
  text_ = s.empty() ? nullptr : arena.storeText(s);
}

std::string Node::String() const { return "Node(stype=" + std::to_string(stype_) + ")"; }

Node* makeNodeOfType(Arena& arena, int64_t kind) { return newNode(arena, kind); }

Node* makeNodeOfName(Arena& arena, std::string_view name) {
  Node* n = newNode(arena, NAME);
  n->setStr(arena, name);
  return n;
}

Node* makeNodePhrase(Arena& arena, std::string_view phrase) {
  Node* n = newNode(arena, PHRASE);
  n->setStr(arena, phrase);
  return n;
}

Node* makeNodeString(Arena& arena, std::string_view literal) {
  Node* n = newNode(arena, STRING);
  n->setStr(arena, literal);
  return n;
}

namespace {
Node* numberNode(Arena& arena, int64_t kind, int64_t value) {
  Node* n = newNode(arena, kind);
  n->setNum(value);
  return n;
}
}  // namespace

Node* makeNodeInteger(Arena& arena, int64_t v) { return numberNode(arena, NUMBER, v); }
Node* makeNodeNumber(Arena& arena, int64_t v) { return numberNode(arena, NUMBER, v); }
Node* makeNodeObject(Arena& arena, int64_t v) { return numberNode(arena, OBJECT, v); }

Node* makeNodeDouble(Arena& arena, double d) {
  Node* n = newNode(arena, DOUBLE);
  n->setDbl(d);
  return n;
}

Node* makeNodeWithChildren(Arena& arena, int64_t kind, std::span<Node* const> kids) {
  Node* n = newNode(arena, kind);
  n->setChildren(arena, kids);
  return n;
}

Node* makeNodeWithChildren(Arena& arena, int64_t kind, std::initializer_list<Node*> kids) {
  // The list's backing array need only outlive this call, since setChildren copies its entries.
  return makeNodeWithChildren(arena, kind, std::span<Node* const>(kids.begin(), kids.size()));
}

}  // namespace qz
