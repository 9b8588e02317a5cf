/*
 * Builds tree nodes in an arena, picking for each payload or child list a form that fits the
 * 16-byte record. The low three bits of `meta_` say how the payload word is read, so the two are
 * set together. Children known at creation sit inline behind the header, while lists given later
 * get an array of their own. Leaves with fixed content can come from static tables instead of the
 * arena.
 */
#include "node.h"

#include <array>
#include <cstring>
#include <new>
#include <utility>

namespace qz {

namespace {

template <std::size_t... I>
constexpr std::array<Node, sizeof...(I)> plainLeaves(int32_t first, std::index_sequence<I...>) {
  return {{Node(first + static_cast<int32_t>(I), Node::kPlain, 0, nullptr)...}};
}

template <std::size_t... I>
constexpr std::array<Node, sizeof...(I)> numberLeaves(std::index_sequence<I...>) {
  return {{Node(NUMBER, static_cast<int64_t>(I))...}};
}

constexpr std::size_t kCharKinds = 128;
// Codes 57344 to 57422 give 79 entries; the parser's own two come first, so `VAR` is at index 2.
constexpr std::size_t kNamedKinds = lastNamedToken - QzPrivate + 1;
constexpr std::size_t kSharedNumbers = 1024;

// The index is the value itself, which `makeNumberLeaf` relies on; `constinit` has the table ready
// before any run-time initializer runs.
constinit std::array<Node, kSharedNumbers> gNumberLeaves =
    numberLeaves(std::make_index_sequence<kSharedNumbers>());

}  // namespace

// The shared leaves. They are never changed (nothing changes a leaf once it
// is made), so one copy per kind serves every tree of the process.
constinit std::array<Node, kCharKinds> gCharLeaves =
    plainLeaves(0, std::make_index_sequence<kCharKinds>());
constinit std::array<Node, kNamedKinds> gNamedLeaves =
    plainLeaves(QzPrivate, std::make_index_sequence<kNamedKinds>());

Node* newNode(Arena& arena, int64_t kind) {
  Node* n = ::new (arena.allocate(sizeof(Node), alignof(Node))) Node;
  n->stype_ = static_cast<int32_t>(kind);
  n->meta_ = Node::kPlain;
  n->word_.num = 0;
  return n;
}

// Sets the header before the entries exist, so the caller must fill all `n` slots before anything
// reads the children.
Node** Node::newChildArray(Arena& arena, std::size_t n) {
  const std::size_t bytes = n * sizeof(Node*);
  Node** array;
  if (n <= kMaxSmall) {
    array = static_cast<Node**>(arena.allocate(bytes, alignof(Node*)));
    setMeta(kOutOfLine, n);
  } else {
    // The count does not fit in the header: it goes in front of the array.
    auto* block = static_cast<std::byte*>(arena.allocate(sizeof(uint64_t) + bytes, alignof(Node*)));
    const uint64_t count = n;
    std::memcpy(block, &count, sizeof count);
    // The 8-byte count keeps the pointers after it aligned, and `longCount` reads it back from
    // just before `kids`.
    array = reinterpret_cast<Node**>(block + sizeof count);
    setMeta(kOutOfLineLong, 0);
  }
  word_.kids = array;
  return array;
}

void Node::setChildren(Arena& arena, std::span<Node* const> kids) {
  if (kids.empty()) {
    setMeta(kPlain, 0);
    word_.num = 0;
    return;
  }
  // `kids` must not be this node's own inline list: its first entry shares the payload word, which
  // `newChildArray` overwrites before the copy.
  std::memcpy(newChildArray(arena, kids.size()), kids.data(), kids.size() * sizeof(Node*));
}

void Node::setChildrenReversed(Arena& arena, std::span<Node* const> kids) {
  if (kids.empty()) {
    setMeta(kPlain, 0);
    word_.num = 0;
    return;
  }
  Node** to = newChildArray(arena, kids.size());
  for (auto from = kids.rbegin(); from != kids.rend(); ++from) *to++ = *from;
}

void Node::borrowText(Arena& arena, std::string_view s) {
  // With 3 bits taken by the tag, a length up to 536870911 fits in `meta_`; a longer text needs a
  // view stored in the arena.
  if (s.size() <= kMaxSmall) {
    setMeta(kText, s.size());
    word_.text = s.data();
  } else {
    auto* view = ::new (arena.allocate(sizeof(std::string_view), alignof(std::string_view)))
        std::string_view(s);
    setMeta(kLongText, 0);
    word_.longText = view;
  }
}

void Node::setStr(Arena& arena, std::string_view s) {
  if (s.empty()) {
    if (tag() != kNumber) {
      setMeta(kPlain, 0);
      word_.num = 0;
    }
    return;
  }
  borrowText(arena, arena.copyText(s));
}

std::string Node::String() const { return "Node(stype=" + std::to_string(stype_) + ")"; }

Node* makeNodeOfType(Arena& arena, int64_t kind) { return newNode(arena, kind); }

Node* makeTextLeaf(Arena& arena, int64_t kind, std::string_view text) {
  Node* n = newNode(arena, kind);
  if (!text.empty()) n->borrowText(arena, text);
  return n;
}

Node* makeNodeOfName(Arena& arena, std::string_view name) {
  return makeTextLeaf(arena, NAME, arena.copyText(name));
}

Node* makeNodePhrase(Arena& arena, std::string_view phrase) {
  return makeTextLeaf(arena, PHRASE, arena.copyText(phrase));
}

Node* makeNodeString(Arena& arena, std::string_view literal) {
  return makeTextLeaf(arena, STRING, arena.copyText(literal));
}

Node* makeNumberLeaf(Arena& arena, int64_t kind, int64_t value) {
  // NUMBER 1023 is shared, while NUMBER 1024, NUMBER -1 and OBJECT 5 each get a fresh node.
  if (kind == NUMBER && value >= 0 && value < static_cast<int64_t>(kSharedNumbers)) {
    return &gNumberLeaves[static_cast<std::size_t>(value)];
  }
  Node* n = newNode(arena, kind);
  n->setMeta(Node::kNumber, 0);
  n->word_.num = value;
  return n;
}

namespace {
Node* freshNumber(Arena& arena, int64_t kind, int64_t value) {
  // The public constructors give a node of its own, which a caller may
  // still change.
  Node* n = newNode(arena, kind);
  // For NUMBER 7 this is the table entry, for 5000 another fresh node; either way its 16 bytes are
  // copied, so changing `n` leaves the table alone.
  Node* shared = makeNumberLeaf(arena, kind, value);
  std::memcpy(static_cast<void*>(n), shared, sizeof(Node));
  return n;
}
}  // namespace

Node* makeNodeInteger(Arena& arena, int64_t v) { return freshNumber(arena, NUMBER, v); }
Node* makeNodeNumber(Arena& arena, int64_t v) { return freshNumber(arena, NUMBER, v); }
Node* makeNodeObject(Arena& arena, int64_t v) { return freshNumber(arena, OBJECT, v); }

Node* makeNodeDouble(Arena& arena, double d) {
  Node* n = newNode(arena, DOUBLE);
  // Integers and doubles share this tag; `num()` and `dbl()` tell them apart by the kind DOUBLE.
  n->setMeta(Node::kNumber, 0);
  n->word_.dbl = d;
  return n;
}

Node* makeNodeWithChildren(Arena& arena, int64_t kind, std::span<Node* const> kids) {
  if (kids.empty() || kids.size() > Node::kMaxSmall) {
    Node* n = newNode(arena, kind);
    n->setChildren(arena, kids);
    return n;
  }
  // The children follow the header in the same allocation.
  const std::size_t bytes = Node::kHeaderBytes + kids.size() * sizeof(Node*);
  // Inline children start at offset 8, on top of the payload word, so one child takes 16 bytes in
  // all and three take 32.
  Node* n = ::new (arena.allocate(std::max(bytes, sizeof(Node)), alignof(Node))) Node;
  n->stype_ = static_cast<int32_t>(kind);
  n->setMeta(Node::kInline, kids.size());
  // Nearly every node has one to four children: copied without a call.
  Node** to = n->inlineKids();
  switch (kids.size()) {
    case 4: to[3] = kids[3]; [[fallthrough]];
    case 3: to[2] = kids[2]; [[fallthrough]];
    case 2: to[1] = kids[1]; [[fallthrough]];
    case 1: to[0] = kids[0]; break;
    default: std::memcpy(to, kids.data(), kids.size() * sizeof(Node*));
  }
  return n;
}

Node* makeNodeWithChildren(Arena& arena, int64_t kind, std::initializer_list<Node*> kids) {
  return makeNodeWithChildren(arena, kind, std::span<Node* const>(kids.begin(), kids.size()));
}

Node* leafOfType(Arena& arena, int64_t kind) {
  // `sharedLeaf` itself only tests `kind < 128`, so both ranges are checked first: kind 200 or -1
  // would index outside its tables.
  if ((kind >= 0 && kind < static_cast<int64_t>(kCharKinds)) ||
      (kind >= QzPrivate && kind <= lastNamedToken)) {
    return sharedLeaf(kind);
  }
  return newNode(arena, kind);
}

}  // namespace qz
