// The syntax tree node: one record type for every element of a Qz program.
//
// A node is either a leaf made by the lexer (a name, literal, keyword or
// single character, with its payload) or an interior node made by the parser
// or the chained-assignment rewrite (a kind and an ordered child list whose
// entries may hold no node). Nodes live in an `Arena` owned by the run.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "arena.h"
#include "tokens.h"

namespace qz {

struct Node {
  // The node's kind: a named token's code, or a character code.
  int64_t stype() const { return stype_; }

  // The child entries in order; an entry may be null (a missing child).
  std::span<Node* const> children() const {
    return {count_ ? kids_ : nullptr, count_};
  }
  std::size_t childCount() const { return count_; }
  // Child `i`, or null when the entry is missing or beyond the list.
  Node* child(std::size_t i) const { return i < count_ ? kids_[i] : nullptr; }

  // Payloads. `name` belongs to NAME nodes, `phr` to PHRASE nodes, `str` to
  // STRING literals and keyword nodes; unset texts are empty, unset numbers 0.
  int64_t num() const { return stype_ == DOUBLE ? 0 : num_; }
  double dbl() const { return stype_ == DOUBLE ? dbl_ : 0.0; }
  std::string_view name() const { return stype_ == NAME ? text() : std::string_view{}; }
  std::string_view phr() const { return stype_ == PHRASE ? text() : std::string_view{}; }
  std::string_view str() const {
    return stype_ == NAME || stype_ == PHRASE ? std::string_view{} : text();
  }

  // Replaces child entry `i` (which must exist).
  void setChild(std::size_t i, Node* c) { kids_[i] = c; }
  // Gives the node a fresh child list holding `kids` in order.
  void setChildren(Arena& arena, std::span<Node* const> kids);
  // Sets the text payload (the keyword as written, for a keyword node).
  void setStr(Arena& arena, std::string_view s);
  void setNum(int64_t v) { num_ = v; }
  void setDbl(double d) { dbl_ = d; }

  // "Node(stype=%d)".
  std::string String() const;

 private:
  friend Node* newNode(Arena&, int64_t);
  std::string_view text() const { return count_ ? std::string_view{} : Arena::textAt(text_); }

  int32_t stype_ = 0;
  uint32_t count_ = 0;  // number of child entries
  union {
    Node** kids_;       // when count_ > 0
    const char* text_;  // when count_ == 0: the stored text, or null
  };
  union {
    int64_t num_;
    double dbl_;
  };
};

// Nodes are kept compact: the dump and the tree of a large program are held
// until the run ends.
static_assert(sizeof(Node) == 24);

// A fresh node of kind `kind` with no children and no payload.
Node* newNode(Arena& arena, int64_t kind);

// Leaf constructors. Each fills exactly the payload its name says.
Node* makeNodeOfType(Arena& arena, int64_t kind);
Node* makeNodeOfName(Arena& arena, std::string_view name);
Node* makeNodePhrase(Arena& arena, std::string_view phrase);
Node* makeNodeString(Arena& arena, std::string_view literal);
Node* makeNodeInteger(Arena& arena, int64_t n);  // kind NUMBER
Node* makeNodeNumber(Arena& arena, int64_t n);
Node* makeNodeObject(Arena& arena, int64_t n);
Node* makeNodeDouble(Arena& arena, double d);

// An interior node "new K [a, b, ...]": kind `kind`, exactly the given child
// entries in order (null entries allowed), every payload empty.
Node* makeNodeWithChildren(Arena& arena, int64_t kind, std::span<Node* const> kids);
Node* makeNodeWithChildren(Arena& arena, int64_t kind, std::initializer_list<Node*> kids);

}  // namespace qz
