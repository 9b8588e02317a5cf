// Interior nodes made in place by the grammar's actions, and child lists
// given in reverse, against the general constructor and setter.

#include <array>
#include <cstddef>
#include <vector>

#include <gtest/gtest.h>

#include "arena.h"
#include "node.h"
#include "tokens.h"

namespace qz {
namespace {

std::vector<Node*> kidsOf(const Node* n) {
  return std::vector<Node*>(n->children().begin(), n->children().end());
}

// The same node, made in place and through the general constructor, for one
// to four entries, missing entries included.
TEST(NodeInPlace, SameAsTheGeneralConstructor) {
  Arena arena;
  Node* a = leafOfType(arena, NAME);
  Node* b = makeNumberLeaf(arena, NUMBER, 5);
  Node* c = makeNodeWithChildren(arena, '+', {a, b});
  struct Case {
    Node* made;
    std::vector<Node*> kids;
  };
  const std::array<Case, 6> cases{{
      {makeNodeWith(arena, EVAL, a), {a}},
      {makeNodeWith(arena, EVAL, nullptr), {nullptr}},
      {makeNodeWith(arena, '+', a, c), {a, c}},
      {makeNodeWith(arena, PRMLIST, b, nullptr), {b, nullptr}},
      {makeNodeWith(arena, EQUALS, c, leafOfType(arena, '='), b), {c, leafOfType(arena, '='), b}},
      {makeNodeWith(arena, FOR, nullptr, a, nullptr, c), {nullptr, a, nullptr, c}},
  }};
  for (const Case& k : cases) {
    const Node* general = makeNodeWithChildren(arena, k.made->stype(), k.kids);
    EXPECT_EQ(k.made->childCount(), general->childCount());
    EXPECT_EQ(kidsOf(k.made), kidsOf(general));
    for (std::size_t i = 0; i <= k.kids.size(); ++i) EXPECT_EQ(k.made->child(i), general->child(i));
    EXPECT_EQ(k.made->num(), 0);
    EXPECT_TRUE(k.made->str().empty());
  }
  // Made one after another, nodes do not overlap: the earlier ones keep
  // their entries.
  EXPECT_EQ(kidsOf(cases[2].made), (std::vector<Node*>{a, c}));
  EXPECT_EQ(kidsOf(c), (std::vector<Node*>{a, b}));
}

TEST(NodeChildren, GivenInReverse) {
  Arena arena;
  std::vector<Node*> kids;
  for (int i = 0; i < 1000; ++i) kids.push_back(makeNumberLeaf(arena, NUMBER, 2000 + i));
  kids[3] = nullptr;
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{5}, kids.size()}) {
    Node* seq = newNode(arena, STMTSEQUENCE);
    seq->setChildrenReversed(arena, std::span<Node* const>(kids.data(), n));
    ASSERT_EQ(seq->childCount(), n);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(seq->child(i), kids[n - 1 - i]) << n << " " << i;
    EXPECT_EQ(seq->stype(), STMTSEQUENCE);
  }
}

}  // namespace
}  // namespace qz
