// The tree dump and the chained-assignment rewrite, on hand-made trees shaped
// as the parser builds them.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tokens.h"
#include "tree.h"

namespace qz {
namespace {

// Builds small trees in one arena.
struct Trees {
  // Each helper makes its nodes here, so a tree is to be used only while its Trees object lives.
  Arena arena;

  Node* name(std::string_view s) { return makeNodeOfName(arena, s); }
  Node* number(int64_t v) { return makeNodeNumber(arena, v); }
  // Takes any code, including ones that no token has, which lets the tests dump negative and
  // unnamed kinds.
  Node* leaf(int64_t kind) { return makeNodeOfType(arena, kind); }
  // A leaf that also carries the word as written in the source; the dump shows it after "str=".
  Node* keyword(int64_t kind, std::string_view written) {
    Node* n = makeNodeOfType(arena, kind);
    n->setStr(arena, written);
    return n;
  }
  // A nullptr among the kids is kept as an entry and stands for a missing part.
  Node* node(int64_t kind, std::initializer_list<Node*> kids) {
    return makeNodeWithChildren(arena, kind, kids);
  }
  // target op= value, with a fresh operator leaf.
  Node* assign(Node* target, Node* value, int64_t op = '=') {
    // The order is fixed: target, operator, value. The rewrite recognises a chain by an EQUALS in
    // the third place.
    return node(EQUALS, {target, leaf(op), value});
  }
};

// Puts treeIndent back whatever a test leaves in it.
class TreeTest : public ::testing::Test {
 protected:
  // treeIndent is a global that treePrint starts from, so a value left behind would shift the
  // dumps of later tests.
  void TearDown() override { treeIndent = 0; }
  // GoogleTest builds a new fixture object for each test, so no nodes carry over from one test to
  // the next.
  Trees t;
};

// Zero and negative depths both give an empty string, which the dump cases that start below zero
// depend on.
TEST_F(TreeTest, NspacesGivesFourSpacesPerLevel) {
  const struct {
    int64_t n;
    std::string want;
  } cases[] = {
      {-3, ""}, {0, ""}, {1, "    "}, {3, "            "},
  };
  for (const auto& c : cases) EXPECT_EQ(nspaces(c.n), c.want) << "depth " << c.n;
}

struct DumpCase {
  const char* what;
  // Receives the Trees to build in, so that each case gets nodes of its own; returning nullptr
  // stands for a missing tree.
  std::function<Node*(Trees&)> build;
  // Value of treeIndent before the dump; the same value must be there afterwards.
  int64_t startIndent;
  std::string want;
};

TEST_F(TreeTest, DumpShowsKindPayloadAndDepth) {
  // The rows fix which payload each kind shows. Names, strings, phrases and keywords show their
  // text, quotes included, and NUMBER shows its value even when it is zero. OBJECT and DOUBLE show
  // no value. A kind code without a name still gets its indented line, and its children are dumped
  // below it.
  const DumpCase cases[] = {
      {"program x = 5;",
       [](Trees& t) {
         return t.node(STMTSEQUENCE, {t.assign(t.name("x"), t.number(5)), t.leaf(';')});
       },
       0,
       "STMTSEQUENCE\n"
       "    EQUALS\n"
       "        NAME x\n"
       "        =\n"
       "        NUMBER 5\n"
       "    ;\n"},
      {"missing node", [](Trees&) { return nullptr; }, 0, "NIL\n"},
      {"parameter list whose rest is missing",
       [](Trees& t) { return t.node(PRMLIST, {t.node(PARAM, {t.name("a")}), nullptr}); },
       0,
       "PRMLIST\n"
       "    PARAM\n"
       "        NAME a\n"
       "    NIL\n"},
      {"counted loop with missing parts",
       [](Trees& t) { return t.node(FOR, {nullptr, nullptr, nullptr, t.leaf(BREAK)}); },
       0,
       "FOR\n    NIL\n    NIL\n    NIL\n    BREAK\n"},
      {"string literal keeps its quotes",
       [](Trees& t) { return makeNodeString(t.arena, "\"hi there\""); },
       0,
       "STRING str=\"hi there\"\n"},
      {"phrase literal keeps its quotes",
       [](Trees& t) { return makeNodePhrase(t.arena, "'c e g'"); },
       0,
       "PHRASE phr='c e g'\n"},
      {"keyword as written", [](Trees& t) { return t.keyword(PITCH, "pitch"); }, 0,
       "PITCH str=pitch\n"},
      {"keyword number shows its text and its zero value",
       [](Trees& t) { return t.keyword(NUMBER, "number"); },
       0,
       "NUMBER str=number 0\n"},
      {"negative and extreme numbers",
       [](Trees& t) { return t.node(',', {t.number(-7), t.number(INT64_MIN)}); },
       0,
       ",\n    NUMBER -7\n    NUMBER -9223372036854775808\n"},
      {"object shows no number", [](Trees& t) { return makeNodeObject(t.arena, 42); }, 0,
       "OBJECT\n"},
      {"double shows no value", [](Trees& t) { return makeNodeDouble(t.arena, 3.5); }, 0,
       "DOUBLE\n"},
      {"double built around an attribute",
       [](Trees& t) { return t.node(DOUBLE, {t.keyword(VOL, "vol")}); },
       0,
       "DOUBLE\n    VOL str=vol\n"},
      {"kind alone when no payload", [](Trees& t) { return t.leaf(BREAK); }, 0, "BREAK\n"},
      {"character kinds print as the character",
       [](Trees& t) { return t.node('?', {t.leaf('$'), t.leaf('~')}); },
       0,
       "?\n    $\n    ~\n"},
      {"kind codes without a name print nothing for the kind",
       [](Trees& t) { return t.node(QzUnknown, {t.node(60000, {t.name("a")})}); },
       0,
       "\n    \n        NAME a\n"},
      {"a shared node is dumped on each path",
       [](Trees& t) {
         // One node under two parents' entries is legal, and the dump must print it again each
         // time it is reached.
         Node* x = t.name("x");
         return t.node(INC, {x, x});
       },
       0,
       "INC\n    NAME x\n    NAME x\n"},
      {"dump starts at the current depth",
       [](Trees& t) { return t.node(BANG, {t.name("a")}); },
       2,
       "        BANG\n            NAME a\n"},
      {"negative depth indents nothing until it reaches 1",
       [](Trees& t) { return t.node(BANG, {t.node(BANG, {t.node(BANG, {t.name("a")})})}); },
       -2,
       "BANG\nBANG\nBANG\n    NAME a\n"},
  };
  for (const auto& c : cases) {
    Trees trees;
    Node* root = c.build(trees);
    // With a start of -2 the nested BANG lines stand at -2, -1 and 0 and get no indentation; the
    // name, at depth 1, gets four spaces.
    treeIndent = c.startIndent;
    EXPECT_EQ(treePrint(root), c.want) << c.what;
    EXPECT_EQ(treeIndent, c.startIndent) << c.what << ": depth not restored";
  }
}

// Lines are written in one piece when their indentation and payload are
// short and piece by piece otherwise; both must give the same text on each
// side of every size where the writing changes.
TEST_F(TreeTest, DumpLinesAreTheSameOnEachSideOfEveryLengthBoundary) {
  // The quoted string below is two bytes longer than the plain text, so each length tests two
  // payload sizes.
  for (std::size_t len : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 64, 300}) {
    std::string text;
    // Cycling through the alphabet makes a dropped, doubled or misplaced byte visible, which a run
    // of one letter would hide.
    for (std::size_t i = 0; i < len; ++i) text.push_back(static_cast<char>('a' + i % 26));
    const std::string quoted = "\"" + text + "\"";
    Node* root = t.node(',', {t.name(text), makeNodeString(t.arena, quoted), makeNodePhrase(t.arena, text)});
    EXPECT_EQ(treePrint(root), ",\n    NAME " + text + "\n    STRING str=" + quoted + "\n    PHRASE phr=" +
                                   text + "\n")
        << "payload of " << len << " bytes";
  }
  // Depths around 16 and 32 levels (64 and 128 spaces), with every kind of
  // line there.
  for (int64_t depth : {14, 15, 16, 17, 31, 32, 33, 40}) {
    treeIndent = depth;
    // One line of each sort: a name, a missing node, a negative number, a negative kind, printed
    // as the UTF-8 bytes of U+FFFD, and a kind without a name, printed as nothing.
    Node* root = t.node(BANG, {t.name("v"), nullptr, t.number(-12), t.leaf(-5), t.leaf(60000)});
    // Depth 16 gives 64 spaces here, and the children stand four further in.
    const std::string in(static_cast<std::size_t>(depth) * 4, ' ');
    const std::string in1 = in + "    ";
    EXPECT_EQ(treePrint(root), in + "BANG\n" + in1 + "NAME v\n" + in1 + "NIL\n" + in1 + "NUMBER -12\n" +
                                   in1 + "\xEF\xBF\xBD\n" + in1 + "\n")
        << "at depth " << depth;
  }
}

// One leaf's line as the dump rules give it, for checking the dump against.
std::string expectedLine(int64_t depth, std::string_view kind, std::string_view lead, std::string_view text,
                         const int64_t* number) {
  // The sign is tested before the cast, because a negative depth turned into size_t would ask for
  // an enormous string.
  std::string line(depth > 0 ? static_cast<std::size_t>(depth) * 4 : 0, ' ');
  line += kind;
  // The lead belongs to the text: a NAME with an empty name is just "NAME", without a trailing
  // space.
  if (!text.empty()) {
    line += lead;
    line += text;
  }
  // A pointer, so that null can mean "no number shown" while zero remains a value to print. The
  // number follows the text, as in "NUMBER str=number 0".
  if (number != nullptr) {
    line += ' ';
    line += std::to_string(*number);
  }
  line += '\n';
  return line;
}

// Every payload kind at every depth and payload length around the sizes
// where the writing of a line changes, and numbers around those the dump
// keeps ready-made, each line on its own and each after the others in one
// dump.
TEST_F(TreeTest, EveryLineIsTheSameWhateverItsDepthAndPayloadLength) {
  const std::size_t lengths[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 29, 30, 31, 32, 33, 34, 64, 300};
  const int64_t numbers[] = {0, 1, 9, 10, 99, 100, 999, 1000, 12345, -1, -999, INT64_MAX, INT64_MIN};
  // This is the depth of the root made last; the leaves stand one level deeper, so -1 tests them
  // at depth 0.
  for (int64_t depth : {-1, 0, 1, 7, 8, 9, 15, 16, 17, 33}) {
    std::vector<Node*> leaves;
    std::string all;
    // Dumps one leaf alone, then keeps both the leaf and its expected line, so that the combined
    // dump further down can be compared with the very same lines.
    auto check = [&](Node* n, const std::string& want) {
      treeIndent = depth + 1;  // the depth of the leaves below the root made at the end
      EXPECT_EQ(treePrint(n), want) << "at depth " << depth + 1;
      leaves.push_back(n);
      all += want;
    };
    for (std::size_t len : lengths) {
      std::string text;
      for (std::size_t i = 0; i < len; ++i) text.push_back(static_cast<char>('a' + i % 26));
      check(t.name(text), expectedLine(depth + 1, "NAME", " ", text, nullptr));
      check(makeNodePhrase(t.arena, text), expectedLine(depth + 1, "PHRASE", " phr=", text, nullptr));
      check(makeNodeString(t.arena, text), expectedLine(depth + 1, "STRING", " str=", text, nullptr));
      check(t.keyword(UNARYMINUS, text), expectedLine(depth + 1, "UNARYMINUS", " str=", text, nullptr));
      check(t.keyword('.', text), expectedLine(depth + 1, ".", " str=", text, nullptr));
      // A NUMBER made from its kind alone has the value 0, and the dump shows it after the text.
      // expectedLine needs an address, hence the variable.
      const int64_t zero = 0;
      check(t.keyword(NUMBER, text), expectedLine(depth + 1, "NUMBER", " str=", text, &zero));
    }
    for (const int64_t& v : numbers) check(t.number(v), expectedLine(depth + 1, "NUMBER", "", "", &v));
    check(nullptr, expectedLine(depth + 1, "NIL", "", "", nullptr));
    check(t.leaf(-3), expectedLine(depth + 1, "\xEF\xBF\xBD", "", "", nullptr));
    // For a code without a name the line is only its indentation and the line feed.
    check(t.leaf(70000), expectedLine(depth + 1, "", "", "", nullptr));

    // Holds 136 leaves: six for each of the 20 lengths, 13 numbers and three odd ones.
    Node* root = makeNodeWithChildren(t.arena, STMTSEQUENCE, leaves);
    // check() left treeIndent at depth + 1, where the leaves belong; the root starts one level
    // higher.
    treeIndent = depth;
    EXPECT_EQ(treePrint(root), expectedLine(depth, "STMTSEQUENCE", "", "", nullptr) + all)
        << "all lines at depth " << depth + 1;
    EXPECT_EQ(treeIndent, depth);
  }
}

// A dump many blocks long, of a tree shaped like a program's (statements of
// a few levels with leaves of every payload), compared with a dump written
// line by line from the tree: no line may be lost, cut or doubled where a
// block ends.
TEST_F(TreeTest, ADumpOfManyBlocksHasEveryLineWhole) {
  std::vector<Node*> statements;
  for (int i = 0; i < 30000; ++i) {
    std::string name = "v";
    name += std::to_string(i);
    std::string phrase = "'c e g ";
    // The remainder has one or two digits, so the line lengths keep shifting and block ends fall
    // at different places within a line.
    phrase += std::to_string(i % 97);
    phrase += '\'';
    Node* value = t.node('+', {t.number(i), makeNodePhrase(t.arena, phrase)});
    Node* target = i % 3 == 0 ? t.node('.', {t.name(name), t.keyword(VOL, "vol")}) : t.name(name);
    // Every fifth statement is wrapped in an IF, which adds deeper levels, a negative number and a
    // missing node. For i = 15 the target is also a '.' node with a VOL keyword, since 15 is
    // divisible by 3 as well.
    statements.push_back(i % 5 == 0 ? t.node(IF, {t.node(GT, {t.name(name), t.number(-i)}),
                                                   t.node(STMTSEQUENCE, {t.assign(target, value), nullptr})})
                                    : t.assign(target, value, PLUSEQ));
  }
  Node* root = makeNodeWithChildren(t.arena, STMTSEQUENCE, statements);

  // The same rules, node by node, on a stack of (node, depth).
  std::string want;
  std::vector<std::pair<const Node*, int64_t>> todo = {{root, 0}};
  while (!todo.empty()) {
    // Copies the entry before pop_back destroys it.
    const auto [n, depth] = todo.back();
    todo.pop_back();
    if (n == nullptr) {
      want += expectedLine(depth, "NIL", "", "", nullptr);
      continue;
    }
    const int64_t num = n->num();
    // Kinds below 128 are characters and print as themselves; the others print the name Token
    // gives. This tree has no negative or unnamed kinds, so no further case is needed.
    const std::string kind =
        n->stype() < 128 ? std::string(1, static_cast<char>(n->stype())) : std::string(Token(n->stype()));
    // The payload is read through the accessor that fits the kind, and the lead is chosen in the
    // same order.
    const std::string_view text = n->stype() == NAME ? n->name() : n->stype() == PHRASE ? n->phr() : n->str();
    const std::string_view lead = n->stype() == NAME ? " " : n->stype() == PHRASE ? " phr=" : " str=";
    want += expectedLine(depth, kind, lead, text, n->stype() == NUMBER ? &num : nullptr);
    const auto kids = n->children();
    // Pushed last to first, so that the first child is popped first and the lines come out parent
    // before children, left to right. Counting down with i-- > 0 also copes with a node without
    // children.
    for (std::size_t i = kids.size(); i-- > 0;) todo.push_back({kids[i], depth + 1});
  }
  // Demands more than 786,432 bytes. If the tree were made smaller, the comparison could pass
  // without ever crossing the end of a block.
  ASSERT_GT(want.size(), 3 * (std::size_t{256} << 10)) << "the dump should span several blocks";
  EXPECT_EQ(treePrint(root), want);
}

// Only the kind code appears, whatever children the node has. 57351 is the value of WHILE, so
// renumbering the tokens changes this text.
TEST_F(TreeTest, NodeTextNamesItsKindCode) {
  EXPECT_EQ(t.node(WHILE, {t.name("a"), t.leaf(';')})->String(), "Node(stype=57351)");
  EXPECT_EQ(t.leaf(';')->String(), "Node(stype=59)");
}

struct RewriteCase {
  const char* what;
  // Must return a STMTSEQUENCE, since the loop below expects the rewrite to hand back the same
  // root.
  std::function<Node*(Trees&)> build;
  std::string want;  // dump of the rewritten tree
};

TEST_F(TreeTest, RewriteSplitsChainedAssignmentsAtEveryDepth) {
  // A chain is an EQUALS with exactly three children whose third is itself an EQUALS. It becomes a
  // sequence of the inner assignment, then one giving the inner target to the outer target with a
  // plain '='. So a += b -= c turns into b -= c followed by a = b.
  const RewriteCase cases[] = {
      {"plain assignment stays",
       [](Trees& t) { return t.node(STMTSEQUENCE, {t.assign(t.name("x"), t.number(1))}); },
       "STMTSEQUENCE\n"
       "    EQUALS\n"
       "        NAME x\n"
       "        =\n"
       "        NUMBER 1\n"},
      {"a = b = c",
       [](Trees& t) {
         return t.node(STMTSEQUENCE,
                       {t.assign(t.name("a"), t.assign(t.name("b"), t.name("c"))), t.leaf(';')});
       },
       "STMTSEQUENCE\n"
       "    STMTSEQUENCE\n"
       "        EQUALS\n"
       "            NAME b\n"
       "            =\n"
       "            NAME c\n"
       "        EQUALS\n"
       "            NAME a\n"
       "            =\n"
       "            NAME b\n"
       "    ;\n"},
      {"outer operator is dropped: a += b -= c",
       [](Trees& t) {
         return t.node(STMTSEQUENCE,
                       {t.assign(t.name("a"), t.assign(t.name("b"), t.name("c"), MINUSEQ), PLUSEQ)});
       },
       "STMTSEQUENCE\n"
       "    STMTSEQUENCE\n"
       "        EQUALS\n"
       "            NAME b\n"
       "            MINUSEQ\n"
       "            NAME c\n"
       "        EQUALS\n"
       "            NAME a\n"
       "            =\n"
       "            NAME b\n"},
      {"inner chain of a = b = c = d is taken over untouched",
       [](Trees& t) {
         // The rewrite does not go on into the assignment it takes over, so c = d stays nested as
         // the value of b.
         return t.node(STMTSEQUENCE,
                       {t.assign(t.name("a"),
                                 t.assign(t.name("b"), t.assign(t.name("c"), t.name("d"))))});
       },
       "STMTSEQUENCE\n"
       "    STMTSEQUENCE\n"
       "        EQUALS\n"
       "            NAME b\n"
       "            =\n"
       "            EQUALS\n"
       "                NAME c\n"
       "                =\n"
       "                NAME d\n"
       "        EQUALS\n"
       "            NAME a\n"
       "            =\n"
       "            NAME b\n"},
      {"inside a function body",
       [](Trees& t) {
         // The chain sits inside the function's own sequence, so the walk has to go through FUNC
         // to reach it.
         Node* body = t.node(STMTSEQUENCE,
                             {t.assign(t.name("x"), t.assign(t.name("y"), t.number(0))), t.leaf(';')});
         Node* params = t.node(PRMLIST, {t.node(PARAM, {t.name("a")}), nullptr});
         return t.node(STMTSEQUENCE, {t.node(FUNC, {t.name("f"), params, body})});
       },
       "STMTSEQUENCE\n"
       "    FUNC\n"
       "        NAME f\n"
       "        PRMLIST\n"
       "            PARAM\n"
       "                NAME a\n"
       "            NIL\n"
       "        STMTSEQUENCE\n"
       "            STMTSEQUENCE\n"
       "                EQUALS\n"
       "                    NAME y\n"
       "                    =\n"
       "                    NUMBER 0\n"
       "                EQUALS\n"
       "                    NAME x\n"
       "                    =\n"
       "                    NAME y\n"
       "            ;\n"},
      {"as the body of a loop, with missing loop parts kept",
       [](Trees& t) {
         // The loop body is the fourth child. The three missing entries before it must neither
         // stop the walk nor be dropped.
         return t.node(STMTSEQUENCE, {t.node(FOR, {nullptr, nullptr, nullptr,
                                                   t.assign(t.name("p"), t.assign(t.name("q"), t.number(2)))})});
       },
       "STMTSEQUENCE\n"
       "    FOR\n"
       "        NIL\n"
       "        NIL\n"
       "        NIL\n"
       "        STMTSEQUENCE\n"
       "            EQUALS\n"
       "                NAME q\n"
       "                =\n"
       "                NUMBER 2\n"
       "            EQUALS\n"
       "                NAME p\n"
       "                =\n"
       "                NAME q\n"},
      {"chain inside an expression, and in two sibling statements",
       [](Trees& t) {
         return t.node(STMTSEQUENCE,
                       {t.node('(', {t.assign(t.name("a"), t.assign(t.name("b"), t.name("c")))}),
                        t.assign(t.name("d"), t.assign(t.name("e"), t.name("f")))});
       },
       "STMTSEQUENCE\n"
       "    (\n"
       "        STMTSEQUENCE\n"
       "            EQUALS\n"
       "                NAME b\n"
       "                =\n"
       "                NAME c\n"
       "            EQUALS\n"
       "                NAME a\n"
       "                =\n"
       "                NAME b\n"
       "    STMTSEQUENCE\n"
       "        EQUALS\n"
       "            NAME e\n"
       "            =\n"
       "            NAME f\n"
       "        EQUALS\n"
       "            NAME d\n"
       "            =\n"
       "            NAME e\n"},
      {"not a chain: value missing, or not exactly three children",
       [](Trees& t) {
         // Its third child is an assignment, but the fourth child keeps it from counting as a
         // chain.
         Node* four = t.node(EQUALS, {t.name("a"), t.leaf('='), t.assign(t.name("b"), t.name("c")), t.name("z")});
         return t.node(STMTSEQUENCE, {t.node(EQUALS, {t.name("a"), t.leaf('='), nullptr}), four});
       },
       "STMTSEQUENCE\n"
       "    EQUALS\n"
       "        NAME a\n"
       "        =\n"
       "        NIL\n"
       "    EQUALS\n"
       "        NAME a\n"
       "        =\n"
       "        EQUALS\n"
       "            NAME b\n"
       "            =\n"
       "            NAME c\n"
       "        NAME z\n"},
  };
  for (const auto& c : cases) {
    Trees trees;
    Node* root = c.build(trees);
    // The rewrite makes its new nodes in the arena it is given, which here is the one that holds
    // the rest of the tree.
    Node* got = treePostProcess(trees.arena, root);
    EXPECT_EQ(got, root) << c.what << ": a sequence must stay in its own place";
    EXPECT_EQ(treePrint(got), c.want) << c.what;
  }
}

// Works on pointers, because a dump cannot tell a shared node from an equal copy. It pins down
// which nodes are new (the sequence, the second assignment and its '=') and which are reused.
TEST_F(TreeTest, RewriteReplacesInPlaceAndSharesTheInnerTarget) {
  Node* a = t.name("a");
  Node* b = t.name("b");
  Node* plusEq = t.leaf(PLUSEQ);
  Node* inner = t.assign(b, t.name("c"));
  Node* outer = t.node(EQUALS, {a, plusEq, inner});
  Node* semi = t.leaf(';');
  Node* program = t.node(STMTSEQUENCE, {outer, semi});

  // The parent sequence keeps its identity; only its entry for the chained assignment changes.
  ASSERT_EQ(treePostProcess(t.arena, program), program);
  ASSERT_EQ(program->childCount(), 2u);
  EXPECT_EQ(program->child(1), semi);

  Node* split = program->child(0);
  ASSERT_NE(split, outer);
  ASSERT_EQ(split->stype(), STMTSEQUENCE);
  ASSERT_EQ(split->childCount(), 2u);
  EXPECT_EQ(split->child(0), inner) << "the inner assignment is taken over as it is";

  Node* second = split->child(1);
  ASSERT_EQ(second->stype(), EQUALS);
  ASSERT_EQ(second->childCount(), 3u);
  EXPECT_EQ(second->child(0), a);
  EXPECT_NE(second->child(1), plusEq);
  EXPECT_EQ(second->child(1)->stype(), '=');
  EXPECT_EQ(second->child(1)->childCount(), 0u);
  // After the rewrite the tree is no longer a strict tree: a later change to b through one
  // assignment shows in the other too.
  EXPECT_EQ(second->child(2), b) << "b is a child of both assignments";
  EXPECT_EQ(inner->child(0), b);

  // The replaced assignment itself is left as it was.
  EXPECT_EQ(outer->child(0), a);
  // Anyone still holding the old assignment finds it complete, with its original operator.
  EXPECT_EQ(outer->child(1), plusEq);
  EXPECT_EQ(outer->child(2), inner);
}

TEST_F(TreeTest, RewriteOfAChainedRootReturnsTheSequenceAndKeepsTheRoot) {
  Node* inner = t.assign(t.name("b"), t.name("c"));
  Node* root = t.assign(t.name("a"), inner);
  Node* got = treePostProcess(t.arena, root);
  // A chained root has no parent whose entry could be changed, so the replacement is visible only
  // in the return value and the caller must use that.
  ASSERT_NE(got, root);
  EXPECT_EQ(treePrint(got),
            "STMTSEQUENCE\n"
            "    EQUALS\n"
            "        NAME b\n"
            "        =\n"
            "        NAME c\n"
            "    EQUALS\n"
            "        NAME a\n"
            "        =\n"
            "        NAME b\n");
  EXPECT_EQ(root->child(2), inner);
  EXPECT_EQ(treePostProcess(t.arena, nullptr), nullptr);
}

// Follows the first child of each node down to the bottom, iteratively.
Node* bottomOf(Node* n, std::size_t levels) {
  // Stops early at a missing child and then returns null, which the caller has to check.
  for (std::size_t i = 0; i < levels && n != nullptr; ++i) n = n->child(0);
  return n;
}

TEST_F(TreeTest, RewriteOfAMillionLevelTreeUsesNoDeepRecursion) {
  constexpr std::size_t kDepth = 1'000'000;
  // The only chain is at the very bottom, so it is split only if the walk really gets through
  // every level.
  Node* chain = t.assign(t.name("a"), t.assign(t.name("b"), t.name("c")));
  Node* top = chain;
  // Each turn adds one level above the last. A walk that recursed once per level would need a
  // million stack frames here.
  for (std::size_t i = 0; i < kDepth; ++i) top = t.node('(', {top});
  Node* program = t.node(STMTSEQUENCE, {top});

  ASSERT_EQ(treePostProcess(t.arena, program), program);
  // One step leads from the program to the outermost parenthesis, kDepth - 1 steps to the
  // innermost one, and one more to what replaced the chain.
  Node* deepest = bottomOf(program, kDepth + 1);
  ASSERT_NE(deepest, nullptr);
  ASSERT_EQ(deepest->stype(), STMTSEQUENCE);
  // chain itself was left unchanged, so its third child still names the inner assignment to
  // compare with.
  EXPECT_EQ(deepest->child(0), chain->child(2));
  ASSERT_EQ(deepest->child(1)->stype(), EQUALS);
  EXPECT_EQ(deepest->child(1)->child(0), chain->child(0));
}

// Counts what a dump hands it and how, keeping none of it.
class CountingSink final : public ByteSink {
 public:
  // Spaces count only towards total, which lets indentation be checked apart from the visible text
  // without storing the dump.
  void write(std::string_view bytes) override {
    total += bytes.size();
    ++writes;
    // The largest single piece shows whether the dump was handed over in parts or built up first.
    if (bytes.size() > largestWrite) largestWrite = bytes.size();
    for (char c : bytes) {
      if (c == '\n') {
        ++lines;
      } else if (c != ' ') {
        ++visible;
      }
    }
  }
  uint64_t total = 0, writes = 0, largestWrite = 0, lines = 0, visible = 0;
};

TEST_F(TreeTest, DumpOfATreeTensOfThousandsDeepIsStreamed) {
  constexpr uint64_t kDepth = 20'000;
  Node* n = t.name("x");
  for (uint64_t i = 0; i < kDepth; ++i) n = t.node(UNARYMINUS, {n});

  // A start other than zero also shows that the streamed dump honours the current depth and
  // restores it.
  treeIndent = 1;
  CountingSink sink;
  treePrintTo(n, sink);
  EXPECT_EQ(treeIndent, 1);

  // Line k (k = 1 .. kDepth + 1) is 4k spaces, then "UNARYMINUS" or, last,
  // "NAME x", then a line feed.
  const uint64_t lines = kDepth + 1;
  // The sum of 4k for k = 1 to 20,001, which is 800,120,004 spaces.
  const uint64_t spaces = 4 * lines * (lines + 1) / 2;
  const uint64_t visible = kDepth * 10 + 5;  // "NAME x" has one space of its own
  EXPECT_EQ(sink.lines, lines);
  EXPECT_EQ(sink.visible, visible);
  // The lone 1 is the space inside "NAME x", which belongs to neither the indentation nor the
  // visible characters. The whole comes to 800,340,011 bytes.
  EXPECT_EQ(sink.total, spaces + 1 + visible + lines);
  // Handed over in blocks, never as one string of the whole dump.
  EXPECT_GT(sink.writes, 1000u);
  // Limits each piece to about 800,000 bytes, so memory use cannot grow to the size of the dump.
  EXPECT_LT(sink.largestWrite, sink.total / 1000);
}

}  // namespace
}  // namespace qz
