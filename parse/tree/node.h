// The syntax tree node: one record type for every element of a Qz program.
//
// A node is either a leaf made by the lexer (a name, literal, keyword or
// single character, with its payload) or an interior node made by the parser
// or the chained-assignment rewrite (a kind and an ordered child list whose
// entries may hold no node). Nodes live in an `Arena` owned by the run.
//
// The tree of a large program is kept until the run ends, so nodes are
// compact: a kind, a word of bookkeeping and one payload word. An interior
// node made with its children keeps them right behind that header; a leaf
// keeps its number, or a view of its text, in the payload word. Leaves never
// change once made, and those whose content is fixed (single characters,
// operator leaves, keywords as written, small numbers) are shared by the
// whole process: which copy of such a leaf a tree holds is never seen.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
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
  std::span<Node* const> children() const { return {kids(), childCount()}; }
  std::size_t childCount() const {
    const Tag t = tag();
    if (t < kInline) return 0;
    if (t != kOutOfLineLong) return meta_ >> kTagBits;
    return longCount();
  }
  // Child `i`, or null when the entry is missing or beyond the list.
  Node* child(std::size_t i) const { return i < childCount() ? kids()[i] : nullptr; }

  // Payloads. `name` belongs to NAME nodes, `phr` to PHRASE nodes, `str` to
  // STRING literals and keyword nodes; unset texts are empty, unset numbers 0.
  int64_t num() const { return tag() == kNumber && stype_ != DOUBLE ? word_.num : 0; }
  double dbl() const { return tag() == kNumber && stype_ == DOUBLE ? word_.dbl : 0.0; }
  std::string_view name() const { return stype_ == NAME ? text() : std::string_view{}; }
  std::string_view phr() const { return stype_ == PHRASE ? text() : std::string_view{}; }
  std::string_view str() const {
    return stype_ == NAME || stype_ == PHRASE ? std::string_view{} : text();
  }

  // Replaces child entry `i` (which must exist).
  void setChild(std::size_t i, Node* c) { kids()[i] = c; }
  // Gives the node a fresh child list holding `kids` in order; its payload,
  // if any, is dropped.
  void setChildren(Arena& arena, std::span<Node* const> kids);
  // The same with `kids` taken from last to first.
  void setChildrenReversed(Arena& arena, std::span<Node* const> kids);
  // Gives a leaf the text `s` (the keyword as written, for a keyword node),
  // copied into `arena`. A leaf holds one payload: a non-empty text replaces
  // a number; an empty text leaves a number leaf as it is.
  void setStr(Arena& arena, std::string_view s);

  // "Node(stype=%d)".
  std::string String() const;

  // How the payload word is used; the rest of `meta_` holds a count or a
  // length.
  enum Tag : uint32_t {
    kPlain = 0,          // no children, no payload
    kNumber = 1,         // `num`, or `dbl` for a DOUBLE node
    kText = 2,           // a text of the length in `meta_`
    kLongText = 3,       // a text too long for `meta_`: pointer to its view
    kInline = 4,         // children right behind the header
    kOutOfLine = 5,      // children in an array of their own
    kOutOfLineLong = 6,  // the same, the count kept in front of the array
  };
  static constexpr unsigned kTagBits = 3;
  static constexpr std::size_t kMaxSmall = (std::size_t{1} << (32 - kTagBits)) - 1;

  // A process-wide leaf, for the tables of shared leaves.
  constexpr Node(int32_t kind, Tag tag, uint32_t size, const char* text)
      : stype_(kind), meta_(static_cast<uint32_t>(tag) | (size << kTagBits)), word_{.text = text} {}
  constexpr Node(int32_t kind, int64_t num) : stype_(kind), meta_(kNumber), word_{.num = num} {}

 private:
  friend Node* newNode(Arena&, int64_t);
  friend Node* makeNodeWithChildren(Arena&, int64_t, std::span<Node* const>);
  friend Node* makeTextLeaf(Arena&, int64_t, std::string_view);
  friend Node* makeNumberLeaf(Arena&, int64_t, int64_t);
  friend Node* makeNodeDouble(Arena&, double);
  template <typename... Kids>
  friend Node* makeNodeWith(Arena& arena, int64_t kind, Kids... kids);

  Node() = default;

  Tag tag() const { return static_cast<Tag>(meta_ & ((1u << kTagBits) - 1)); }
  void setMeta(Tag t, std::size_t n) {
    meta_ = static_cast<uint32_t>(t) | static_cast<uint32_t>(n << kTagBits);
  }
  Node** inlineKids() const {
    auto* self = const_cast<std::byte*>(reinterpret_cast<const std::byte*>(this));
    return reinterpret_cast<Node**>(self + kHeaderBytes);
  }
  Node** kids() const {
    const Tag t = tag();
    if (t == kInline) return inlineKids();
    return t > kInline ? word_.kids : nullptr;
  }
  std::string_view text() const {
    if (tag() == kText) return {word_.text, meta_ >> kTagBits};
    if (tag() == kLongText) return *word_.longText;
    return {};
  }
  // Room for a fresh child list of `n` entries (n > 0), the header set.
  Node** newChildArray(Arena& arena, std::size_t n);
  // Points the node at `s` (which must outlive it) without copying.
  void borrowText(Arena& arena, std::string_view s);

  std::size_t longCount() const {
    uint64_t n;
    __builtin_memcpy(&n, reinterpret_cast<const std::byte*>(word_.kids) - sizeof n, sizeof n);
    return static_cast<std::size_t>(n);
  }
  static constexpr std::size_t kHeaderBytes = 8;

  int32_t stype_;
  uint32_t meta_;
  union Word {
    int64_t num;
    double dbl;
    const char* text;
    const std::string_view* longText;
    // For kOutOfLineLong the count is kept in the 8 bytes before the array.
    Node** kids;
  };
  Word word_;
};

// Nodes are kept compact: the tree of a large program is held until the run
// ends. Interior nodes made with their children keep them behind the header.
static_assert(sizeof(Node) == 16);

// A fresh node of kind `kind` with no children and no payload.
Node* newNode(Arena& arena, int64_t kind);

// Leaf constructors. Each fills exactly the payload its name says; texts are
// copied into the arena.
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

// The same as makeNodeWithChildren(arena, kind, {kids...}) for one to four
// entries, made in place: the grammar's actions make most of a tree's
// interior nodes, each with a count of children fixed by its rule.
template <typename... Kids>
inline Node* makeNodeWith(Arena& arena, int64_t kind, Kids... kids) {
  constexpr std::size_t n = sizeof...(Kids);
  static_assert(n >= 1 && n <= 4, "an interior node made in place has one to four entries");
  constexpr std::size_t bytes = Node::kHeaderBytes + n * sizeof(Node*);
  Node* node =
      ::new (arena.allocateSmall<(bytes < sizeof(Node) ? sizeof(Node) : bytes), alignof(Node)>())
          Node;
  node->stype_ = static_cast<int32_t>(kind);
  node->setMeta(Node::kInline, n);
  Node** to = node->inlineKids();
  std::size_t i = 0;
  ((to[i++] = kids), ...);
  return node;
}

// --- leaves for the lexer and the parser ---
//
// The nodes these return are never to be changed: they may be shared.

// A leaf of kind `kind` without payload: a shared one for character codes
// and named tokens, else a fresh one.
Node* leafOfType(Arena& arena, int64_t kind);

// The shared leaves of leafOfType: character codes 0 to 127, then the named
// tokens in order.
extern std::array<Node, 128> gCharLeaves;
extern std::array<Node, lastNamedToken - QzPrivate + 1> gNamedLeaves;

// leafOfType for a kind that has a shared leaf, found without a call.
inline Node* sharedLeaf(int64_t kind) {
  return kind < 128 ? &gCharLeaves[static_cast<std::size_t>(kind)]
                    : &gNamedLeaves[static_cast<std::size_t>(kind - QzPrivate)];
}

// A leaf of kind `kind` (NAME, PHRASE, STRING or a keyword kind) whose text
// is `text` itself, not a copy: `text` must outlive the tree, as the source
// of a translation does.
Node* makeTextLeaf(Arena& arena, int64_t kind, std::string_view text);

// makeTextLeaf made in place, without a call: the lexer makes a leaf for
// every string and phrase it reads. The same node as makeTextLeaf gives.
inline Node* makeTextLeafInline(Arena& arena, int64_t kind, std::string_view text) {
  if (text.empty() || text.size() > Node::kMaxSmall) return makeTextLeaf(arena, kind, text);
  return ::new (arena.allocateSmall<sizeof(Node), alignof(Node)>()) Node(
      static_cast<int32_t>(kind), Node::kText, static_cast<uint32_t>(text.size()), text.data());
}

// A NUMBER or OBJECT leaf holding `n`; small numbers are shared.
Node* makeNumberLeaf(Arena& arena, int64_t kind, int64_t n);

}  // namespace qz
