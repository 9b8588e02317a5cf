// The parser engine and the tree-building actions, driven by a scripted
// lexer: the order in which tokens are read, when the program is handed over
// and the error reported, the value record that persists from token to token,
// the trees of the actions, the flattening of statement lists and the absence
// of a depth limit.

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "automaton.h"
#include "console.h"
#include "parser.h"
#include "qz.tab.hpp"
#include "script_lexer.h"
#include "tables.h"
#include "tokens.h"

namespace qz {
namespace {

using testing::parseScript;
using testing::ScriptLexer;
using testing::shape;

// Restores the module's settings after a test that changes them.
class ParserSettings : public ::testing::Test {
 protected:
  void TearDown() override {
    QzErrorVerbose = false;
    QzDebug = 0;
  }
};

// ---------------------------------------------------------------------------
// When tokens are read, when the program is handed over, when the error comes.

struct ReadingCase {
  const char* script;
  int result;
  std::vector<std::string> log;
};

class ReadingOrder : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(ReadingOrder, ReadsOnlyWhatItNeedsAndReportsOnce) {
  const ReadingCase& c = GetParam();
  ScriptLexer lex(c.script);
  QzParserImpl parser;
  EXPECT_EQ(parseScript(lex, parser), c.result);
  EXPECT_EQ(lex.log, c.log);
  EXPECT_EQ(parser.Lookahead(), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ReadingOrder,
    ::testing::Values(
        // End of input is read once and never asked for again.
        ReadingCase{"", 0, {"lex $end", "program"}},
        ReadingCase{"x", 0, {"lex x", "lex $end", "program"}},
        // A stray closer after a complete statement: the program is handed
        // over first, then the error; nothing after the closer is read.
        ReadingCase{"x = 1 } y = 2", 1,
                    {"lex x", "lex =", "lex 1", "lex }", "program", "error syntax error"}},
        ReadingCase{"} x", 1, {"lex }", "program", "error syntax error"}},
        ReadingCase{"x ) y", 1, {"lex x", "lex )", "program", "error syntax error"}},
        ReadingCase{"x ] y", 1, {"lex x", "lex ]", "program", "error syntax error"}},
        ReadingCase{"x , y", 1, {"lex x", "lex ,", "program", "error syntax error"}},
        ReadingCase{"x : y", 1, {"lex x", "lex :", "program", "error syntax error"}},
        ReadingCase{"if ( x ) y = 1 ; else y = 2", 1,
                    {"lex if", "lex (", "lex x", "lex )", "lex y", "lex =", "lex 1", "lex ;",
                     "lex else", "program", "error syntax error"}},
        // Inside an unfinished construct the error comes before any
        // translation, also at end of input.
        ReadingCase{"x = 1 +", 1,
                    {"lex x", "lex =", "lex 1", "lex +", "lex $end", "error syntax error"}},
        ReadingCase{"{ x } }", 1, {"lex {", "lex x", "lex }", "lex }", "program",
                                   "error syntax error"}},
        ReadingCase{"{ x", 1, {"lex {", "lex x", "lex $end", "error syntax error"}},
        ReadingCase{"return x y", 1, {"lex return", "lex x", "error syntax error"}},
        ReadingCase{"a < b < c", 1,
                    {"lex a", "lex <", "lex b", "lex <", "error syntax error"}},
        ReadingCase{"a == b != c", 1,
                    {"lex a", "lex ==", "lex b", "lex !=", "error syntax error"}},
        ReadingCase{"function f ( ... , a )", 1,
                    {"lex function", "lex f", "lex (", "lex ...", "lex ,", "error syntax error"}},
        ReadingCase{"xy ( a , b , c )", 1,
                    {"lex xy", "lex (", "lex a", "lex ,", "lex b", "lex ,", "lex c", "lex )",
                     "error syntax error"}},
        // Codes the grammar does not know: a character outside the grammar,
        // a code beyond the named tokens, a token that is only declared, and
        // the error token's own code are each an ordinary syntax error.
        ReadingCase{"x #200 y", 1, {"lex x", "lex #200", "program", "error syntax error"}},
        ReadingCase{"x #33 y", 1, {"lex x", "lex #33", "program", "error syntax error"}},
        ReadingCase{"x = #57423", 1, {"lex x", "lex =", "lex #57423", "error syntax error"}},
        ReadingCase{"x = #57346", 1, {"lex x", "lex =", "lex #57346", "error syntax error"}},
        ReadingCase{"#57346", 1, {"lex #57346", "program", "error syntax error"}},
        ReadingCase{"x = #57344", 1, {"lex x", "lex =", "lex #57344", "error syntax error"}},
        ReadingCase{"#57344 x", 1, {"lex #57344", "program", "error syntax error"}},
        ReadingCase{"x = #57345", 1, {"lex x", "lex =", "lex #57345", "error syntax error"}},
        // Any code of 0 or less ends the input.
        ReadingCase{"x #-1 y", 0, {"lex x", "lex #-1", "program"}},
        ReadingCase{"x #-2147483648 y", 0, {"lex x", "lex #-2147483648", "program"}}));

struct SeenPrograms {
  static void handler(QzLexer* lexer, Node* program) {
    lexers.push_back(lexer);
    programs.push_back(program);
  }
  static inline std::vector<QzLexer*> lexers;
  static inline std::vector<Node*> programs;
};

TEST(ReadingOrder, ProgramHandedOverOnceWithTheLexerItWasGiven) {
  using Seen = SeenPrograms;
  ScriptLexer lex("x } y");
  QzParserImpl parser;
  parser.handleProgram = Seen::handler;
  EXPECT_EQ(parser.Parse(&lex), 1);
  ASSERT_EQ(Seen::lexers.size(), 1u);
  EXPECT_EQ(Seen::lexers[0], &lex);
  EXPECT_EQ(shape(Seen::programs[0]), "STMTSEQUENCE[x]");
  EXPECT_EQ(lex.errors, 1);
}

// ---------------------------------------------------------------------------
// The value record persists from token to token.

TEST(ValueRecord, PostfixOperatorCarriesTheOperandsNode) {
  ScriptLexer lex("x ++");
  QzParserImpl parser;
  ASSERT_EQ(parseScript(lex, parser), 0);
  const Node* inc = lex.program->child(0);
  ASSERT_EQ(shape(inc), "INC[x, x]");
  EXPECT_EQ(inc->child(0), lex.nodeOf(0));
  EXPECT_EQ(inc->child(1), lex.nodeOf(0));
}

TEST(ValueRecord, PrefixOperatorCarriesTheLastNodeBeforeIt) {
  ScriptLexer lex("y = ++ x");
  QzParserImpl parser;
  ASSERT_EQ(parseScript(lex, parser), 0);
  const Node* eq = lex.program->child(0);
  ASSERT_EQ(shape(eq), "EQUALS[y, '=', PREINC[x, y]]");
  const Node* pre = eq->child(2);
  EXPECT_EQ(pre->child(0), lex.nodeOf(3));
  EXPECT_EQ(pre->child(1), lex.nodeOf(0));
}

TEST(ValueRecord, IndexedPostfixCarriesTheClosingBracket) {
  ScriptLexer lex("a [ i ] ++");
  QzParserImpl parser;
  ASSERT_EQ(parseScript(lex, parser), 0);
  const Node* inc = lex.program->child(0);
  ASSERT_EQ(shape(inc), "INC['['[a, i], ']']");
  EXPECT_EQ(inc->child(1), lex.nodeOf(3));
}

TEST(ValueRecord, EachParseStartsWithAnEmptyRecord) {
  QzParserImpl parser;
  ScriptLexer first("x");
  ASSERT_EQ(parseScript(first, parser), 0);
  ScriptLexer second("++ y");
  ASSERT_EQ(parseScript(second, parser), 0);
  EXPECT_EQ(shape(second.program), "STMTSEQUENCE[PREINC[y, NIL]]");
}

// Tokens that carry no node of their own get fresh leaves, never the node of
// an earlier token.
TEST(ValueRecord, ValuelessPrimariesGetLeavesOfTheirOwn) {
  struct Case {
    const char* script;
    const char* shape;
    std::size_t leafDepth;  // how deep the fresh leaf sits below the statement
  };
  const Case cases[] = {
      {"x = ??", "EQUALS[x, '=', QMARK2]", 1},
      {"x = $$", "EQUALS[x, '=', DOLLAR2]", 1},
      {"x = $", "EQUALS[x, '=', '$']", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ScriptLexer lex(c.script);
    QzParserImpl parser;
    ASSERT_EQ(parseScript(lex, parser), 0);
    const Node* stmt = lex.program->child(0);
    EXPECT_EQ(shape(stmt), c.shape);
    const Node* leaf = stmt->child(2);
    EXPECT_NE(leaf, lex.nodeOf(0));
    EXPECT_EQ(leaf->childCount(), 0u);
  }
}

TEST(ValueRecord, DefinedDollarAndEllipsisGetFreshLeaves) {
  struct Case {
    const char* script;
    const char* shape;
  };
  const Case cases[] = {
      {"x defined ( $ )", "STMTSEQUENCE[x, DEFINED['$']]"},
      {"x defined ( $$ )", "STMTSEQUENCE[x, DEFINED[DOLLAR2]]"},
      {"function f ( ... ) { }", "STMTSEQUENCE[FUNC[f, DOTDOTDOT[DOTDOTDOT, NIL], NIL]]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ScriptLexer lex(c.script);
    QzParserImpl parser;
    ASSERT_EQ(parseScript(lex, parser), 0);
    EXPECT_EQ(shape(lex.program), c.shape);
    // The leaf is none of the lexer's nodes (the record held x or f).
    const Node* stmt = lex.program->child(lex.program->childCount() - 1);
    const Node* leaf = stmt->stype() == FUNC ? stmt->child(1)->child(0) : stmt->child(0);
    for (std::size_t i = 0; i < lex.tokens.size(); ++i) EXPECT_NE(leaf, lex.nodeOf(i));
  }
}

// ---------------------------------------------------------------------------
// The trees of the actions.

struct ShapeCase {
  const char* script;
  const char* shape;  // of the whole program
};

class ActionShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ActionShapes, BuildsTheTree) {
  ScriptLexer lex(GetParam().script);
  QzParserImpl parser;
  ASSERT_EQ(parseScript(lex, parser), 0) << GetParam().script;
  EXPECT_EQ(lex.programs, 1);
  EXPECT_EQ(shape(lex.program), GetParam().shape);
}

INSTANTIATE_TEST_SUITE_P(
    Statements, ActionShapes,
    ::testing::Values(
        ShapeCase{"", "NIL"},
        ShapeCase{"{ }", "STMTSEQUENCE[NIL]"},
        ShapeCase{"{ } x", "STMTSEQUENCE[NIL, x]"},
        ShapeCase{"x ; { } y", "STMTSEQUENCE[x, ';', NIL, y]"},
        ShapeCase{"x = 1 ;", "STMTSEQUENCE[EQUALS[x, '=', 1], ';']"},
        ShapeCase{"; ;", "STMTSEQUENCE[';', ';']"},
        ShapeCase{"a = 1 b = 2", "STMTSEQUENCE[EQUALS[a, '=', 1], EQUALS[b, '=', 2]]"},
        ShapeCase{"a - b", "STMTSEQUENCE['-'[a, b]]"},
        // A block stays one statement; only the list it ends is flattened.
        ShapeCase{"{ a = 1 ; b } c",
                  "STMTSEQUENCE[STMTSEQUENCE[EQUALS[a, '=', 1], ';', b], c]"},
        ShapeCase{"{ a } ; { b c ; { d } }",
                  "STMTSEQUENCE[STMTSEQUENCE[a], ';', STMTSEQUENCE[b, c, ';', STMTSEQUENCE[d]]]"},
        // An opening brace after an operand selects from it.
        ShapeCase{"{ b c { d } }", "STMTSEQUENCE[STMTSEQUENCE[b, SELECTION[c, d]]]"},
        ShapeCase{"return ( ) return ( x ) break continue",
                  "STMTSEQUENCE[RETURN, RETURN[x], BREAK, CONTINUE]"},
        ShapeCase{"while ( x ) x --", "STMTSEQUENCE[WHILE[x, DEC[x, x]]]"},
        ShapeCase{"for ( ; ; ) break", "STMTSEQUENCE[FOR[NIL, NIL, NIL, BREAK]]"},
        ShapeCase{"for ( i = 0 ; i < 4 ; i ++ ) { }",
                  "STMTSEQUENCE[FOR[EQUALS[i, '=', 0], LT[i, 4], INC[i, i], NIL]]"},
        ShapeCase{"for ( k in a ) { x }", "STMTSEQUENCE[FOR[k, a, STMTSEQUENCE[x]]]"},
        ShapeCase{"for ( vol in a ) x", "STMTSEQUENCE[FOR[VOL, a, x]]"},
        ShapeCase{"if ( x ) y = 1", "STMTSEQUENCE[IF[x, EQUALS[y, '=', 1]]]"},
        ShapeCase{"if ( x ) y = 1 else y = 2",
                  "STMTSEQUENCE[IF[x, EQUALS[y, '=', 1], EQUALS[y, '=', 2]]]"},
        // The else belongs to the nearest open if.
        ShapeCase{"if ( a ) if ( b ) x else y", "STMTSEQUENCE[IF[a, IF[b, x, y]]]"},
        ShapeCase{"if ( x ) { y ; } else { z }",
                  "STMTSEQUENCE[IF[x, STMTSEQUENCE[y, ';'], STMTSEQUENCE[z]]]"}));

INSTANTIATE_TEST_SUITE_P(
    Expressions, ActionShapes,
    ::testing::Values(
        ShapeCase{"delete a [ k ]", "STMTSEQUENCE[SYM_DELETE['['[a, k]]]"},
        ShapeCase{"undefine x undefine ( y )", "STMTSEQUENCE[UNDEFINE[x], UNDEFINE[y]]"},
        ShapeCase{"[ 1 = p ]", "STMTSEQUENCE['['[ARRITEMEQ[1, p]]]"},
        ShapeCase{"[ ]", "STMTSEQUENCE['['[NIL]]"},
        ShapeCase{"[ 1 = p , 2 = q , 3 = r ]",
                  "STMTSEQUENCE['['[','[','[ARRITEMEQ[1, p], ARRITEMEQ[2, q]], ARRITEMEQ[3, r]]]]"},
        // An equals sign after an item's key belongs to the item.
        ShapeCase{"[ a = b = c ]", "STMTSEQUENCE['['[ARRITEMEQ[a, EQUALS[b, '=', c]]]]"},
        ShapeCase{"p = 'ceg'", "STMTSEQUENCE[EQUALS[p, '=', 'ceg']]"},
        ShapeCase{"3.5 vol", "STMTSEQUENCE[DOUBLE[VOL]]"},
        ShapeCase{"a [ i ] p { q } a ? b : c ( a )",
                  "STMTSEQUENCE['['[a, i], SELECTION[p, q], '?'[a, b, FUNCCALL[c, a]]]"},
        ShapeCase{"( a )", "STMTSEQUENCE['('[a]]"},
        ShapeCase{"defined ( x ) defined y", "STMTSEQUENCE[DEFINED[x], DEFINED[y]]"},
        ShapeCase{"- a ~ b ! c", "STMTSEQUENCE[UNARYMINUS[a], '~'[b], BANG[c]]"},
        ShapeCase{"( - a ) ~ b", "STMTSEQUENCE['('[UNARYMINUS[a]], '~'[b]]"},
        ShapeCase{"-- a", "STMTSEQUENCE[PREDEC[a, NIL]]"},
        ShapeCase{"x -- a", "STMTSEQUENCE[DEC[x, x], a]"},
        ShapeCase{"eval s", "STMTSEQUENCE[EVAL[s]]"},
        ShapeCase{"k in arr", "STMTSEQUENCE[SYM_IN[k, arr]]"},
        ShapeCase{"ph . pitch vol = 3", "STMTSEQUENCE['.'[ph, PITCH], EQUALS[VOL, '=', 3]]"},
        ShapeCase{"n . number", "STMTSEQUENCE['.'[n, NUMBER]]"},
        ShapeCase{"nargs ( )", "STMTSEQUENCE[NARGS]"},
        ShapeCase{"typeof ( x )", "STMTSEQUENCE[TYPEOF[x]]"},
        ShapeCase{"xy ( a , b ) xy ( a , b , c , d )",
                  "STMTSEQUENCE[XY[a, b], XY[a, b, c, d]]"}));

INSTANTIATE_TEST_SUITE_P(
    Assignments, ActionShapes,
    ::testing::Values(
        ShapeCase{"a = b = c", "STMTSEQUENCE[EQUALS[a, '=', EQUALS[b, '=', c]]]"},
        ShapeCase{"a += 1", "STMTSEQUENCE[EQUALS[a, PLUSEQ, 1]]"},
        ShapeCase{"a -= 1", "STMTSEQUENCE[EQUALS[a, MINUSEQ, 1]]"},
        ShapeCase{"a *= 1", "STMTSEQUENCE[EQUALS[a, MULEQ, 1]]"},
        ShapeCase{"a /= 1", "STMTSEQUENCE[EQUALS[a, DIVEQ, 1]]"},
        ShapeCase{"a |= 1", "STMTSEQUENCE[EQUALS[a, OREQ, 1]]"},
        ShapeCase{"a &= 1", "STMTSEQUENCE[EQUALS[a, AMPEQ, 1]]"},
        ShapeCase{"a ^= 1", "STMTSEQUENCE[EQUALS[a, XOREQ, 1]]"},
        ShapeCase{"a >>= 1", "STMTSEQUENCE[EQUALS[a, RSHIFTEQ, 1]]"},
        ShapeCase{"a <<= 1", "STMTSEQUENCE[EQUALS[a, LSHIFTEQ, 1]]"}));

INSTANTIATE_TEST_SUITE_P(
    Calls, ActionShapes,
    ::testing::Values(
        ShapeCase{"f ( )", "STMTSEQUENCE[FUNCCALL[f, NIL]]"},
        ShapeCase{"f ( a )", "STMTSEQUENCE[FUNCCALL[f, a]]"},
        ShapeCase{"f ( a , b , c )", "STMTSEQUENCE[FUNCCALL[f, ','[','[a, b], c]]]"},
        ShapeCase{"f ( ... )", "STMTSEQUENCE[FUNCCALL[f, DOTDOTDOT]]"},
        ShapeCase{"f ( a , ... )", "STMTSEQUENCE[FUNCCALL[f, DOTDOTDOT[a]]]"},
        ShapeCase{"f ( varg ( v ) )", "STMTSEQUENCE[FUNCCALL[f, VARG[v]]]"},
        ShapeCase{"f ( a , b , varg ( v ) )", "STMTSEQUENCE[FUNCCALL[f, VARG[','[a, b], v]]]"},
        ShapeCase{"a [ 1 ] ( x )", "STMTSEQUENCE[FUNCCALL['['[a, 1], x]]"},
        ShapeCase{"f ( x ) ( y )", "STMTSEQUENCE[FUNCCALL[FUNCCALL[f, x], y]]"},
        // The task rules win over the call rules complete at the same place.
        ShapeCase{"task f ( x )", "STMTSEQUENCE[TASK[f, x]]"},
        ShapeCase{"task a . vol ( x )", "STMTSEQUENCE[TASK['.'[a, VOL], x]]"},
        ShapeCase{"task ( f ) ( )", "STMTSEQUENCE[TASK['('[f], NIL]]"}));

INSTANTIATE_TEST_SUITE_P(
    Functions, ActionShapes,
    ::testing::Values(
        ShapeCase{"function f ( a , b ) { return ( a ) }",
                  "STMTSEQUENCE[FUNC[f, PRMLIST[PARAM[a], PRMLIST[PARAM[b], NIL]], "
                  "STMTSEQUENCE[RETURN[a]]]]"},
        ShapeCase{"function f ( a , ... ) { }",
                  "STMTSEQUENCE[FUNC[f, PRMLIST[PARAM[a], DOTDOTDOT[DOTDOTDOT, NIL]], NIL]]"},
        ShapeCase{"function f ( ) { x ; }", "STMTSEQUENCE[FUNC[f, NIL, STMTSEQUENCE[x, ';']]]"},
        ShapeCase{"function f { x y }", "STMTSEQUENCE[FUNC[f, STMTSEQUENCE[x, y]]]"},
        ShapeCase{"function ? ( a ) { }",
                  "STMTSEQUENCE[FUNC['?', PRMLIST[PARAM[a], NIL], NIL]]"},
        ShapeCase{"function ? { }", "STMTSEQUENCE[FUNC['?', NIL]]"},
        ShapeCase{"function ( s )", "STMTSEQUENCE[FUNC[s]]"},
        ShapeCase{"function vol ( pitch ) { }",
                  "STMTSEQUENCE[FUNC[VOL, PRMLIST[PARAM[PITCH], NIL], NIL]]"}));

TEST(ActionShapes, DoubleWithAttributeDropsTheLiteral) {
  ScriptLexer lex("3.5 vol");
  QzParserImpl parser;
  ASSERT_EQ(parseScript(lex, parser), 0);
  const Node* d = lex.program->child(0);
  ASSERT_EQ(shape(d), "DOUBLE[VOL]");
  EXPECT_NE(d, lex.nodeOf(0));
  EXPECT_EQ(d->dbl(), 0.0);
  EXPECT_EQ(d->child(0), lex.nodeOf(1));
}

// ---------------------------------------------------------------------------
// Statement lists and nesting of any length or depth.

TEST(Flattening, AMillionStatementsMakeOneListInSourceOrder) {
  constexpr std::size_t kCount = 1'000'000;
  ScriptLexer lex;
  lex.tokens.reserve(kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    lex.push(NAME, makeNodeOfName(lex.arena, "x"), "x");
  }
  lex.log.reserve(kCount + 2);
  QzParserImpl parser;
  ASSERT_EQ(parseScript(lex, parser), 0);
  ASSERT_NE(lex.program, nullptr);
  ASSERT_EQ(lex.program->stype(), STMTSEQUENCE);
  ASSERT_EQ(lex.program->childCount(), kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    if (lex.program->child(i) != lex.nodeOf(i)) {
      FAIL() << "statement " << i << " out of place";
    }
  }
}

TEST(Flattening, ManyBlocksAfterALongList) {
  // Lists closed at every depth and in every position must not disturb the
  // one still under construction around them.
  std::string script;
  for (int i = 0; i < 200; ++i) script += "a ";
  for (int i = 0; i < 50; ++i) script += "; { b ; { c } d } ";
  script += "e";
  ScriptLexer lex(script);
  QzParserImpl parser;
  ASSERT_EQ(parseScript(lex, parser), 0);
  ASSERT_EQ(lex.program->childCount(), 301u);
  for (std::size_t i = 0; i < 200; ++i) EXPECT_EQ(shape(lex.program->child(i)), "a");
  for (std::size_t i = 200; i < 300; i += 2) {
    EXPECT_EQ(shape(lex.program->child(i)), "';'");
    EXPECT_EQ(shape(lex.program->child(i + 1)), "STMTSEQUENCE[b, ';', STMTSEQUENCE[c], d]");
  }
  EXPECT_EQ(shape(lex.program->child(300)), "e");
}

TEST(Flattening, AnAbandonedListDoesNotLeakIntoTheNextParse) {
  QzParserImpl parser;
  ScriptLexer broken("function f { a b");
  ASSERT_EQ(parseScript(broken, parser), 1);
  ScriptLexer good("x y");
  ASSERT_EQ(parseScript(good, parser), 0);
  EXPECT_EQ(shape(good.program), "STMTSEQUENCE[x, y]");
}

// x = ( ( ... ( 1 ) ... ) ), `depth` parentheses, closed or not.
void nestedParentheses(ScriptLexer& lex, std::size_t depth, bool closed) {
  lex.tokens.reserve(2 * depth + 3);
  lex.push(NAME, makeNodeOfName(lex.arena, "x"), "x");
  lex.push('=', nullptr, "=");
  for (std::size_t i = 0; i < depth; ++i) lex.push('(', makeNodeOfType(lex.arena, '('), "(");
  lex.push(NUMBER, makeNodeNumber(lex.arena, 1), "1");
  if (closed) {
    for (std::size_t i = 0; i < depth; ++i) lex.push(')', makeNodeOfType(lex.arena, ')'), ")");
  }
}

TEST(Depth, AMillionNestedParenthesesParse) {
  constexpr std::size_t kDepth = 1'000'000;
  ScriptLexer lex;
  nestedParentheses(lex, kDepth, true);
  lex.log.reserve(2 * kDepth + 4);
  QzParserImpl parser;
  ASSERT_EQ(parseScript(lex, parser), 0);
  EXPECT_EQ(lex.errors, 0);
  const Node* eq = lex.program->child(0);
  ASSERT_EQ(eq->stype(), EQUALS);
  const Node* n = eq->child(2);
  std::size_t depth = 0;
  while (n != nullptr && n->stype() == '(') {
    ASSERT_EQ(n->childCount(), 1u);
    n = n->child(0);
    ++depth;
  }
  EXPECT_EQ(depth, kDepth);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->stype(), NUMBER);
  EXPECT_EQ(n->num(), 1);
}

TEST(Depth, AMillionUnclosedParenthesesFailAtEndOfInput) {
  constexpr std::size_t kDepth = 1'000'000;
  ScriptLexer lex;
  nestedParentheses(lex, kDepth, false);
  lex.log.reserve(kDepth + 5);
  QzParserImpl parser;
  EXPECT_EQ(parseScript(lex, parser), 1);
  EXPECT_EQ(lex.errors, 1);
  EXPECT_EQ(lex.programs, 0);
  EXPECT_EQ(lex.log.back(), "error syntax error");
  EXPECT_EQ(lex.log[lex.log.size() - 2], "lex $end");
  EXPECT_EQ(parser.Lookahead(), -1);
}

// ---------------------------------------------------------------------------
// Token names, numbers and the long error text.

TEST(TokenNames, ListMatchesTheGeneratedSymbols) {
  ASSERT_EQ(QzToknames.size(), 102u);
  EXPECT_EQ(QzToknames[0], "$end");
  EXPECT_EQ(QzToknames[1], "error");
  EXPECT_EQ(QzToknames[2], "$unk");
  // The generated parser numbers its symbols in declaration order from 0;
  // its own names for the first three differ.
  for (int kind = 3; kind < QzGrammar::YYNTOKENS; ++kind) {
    EXPECT_EQ(QzGrammar::symbol_name(static_cast<QzGrammar::symbol_kind_type>(kind)),
              QzToknames[static_cast<std::size_t>(kind)])
        << kind;
  }
  EXPECT_EQ(static_cast<int>(QzGrammar::YYNTOKENS), 102);
}

TEST(TokenNames, NamedTokensCarryTheirCodesNames) {
  for (int code = VAR; code <= BANG; ++code) {
    EXPECT_EQ(QzTokname(QzTokenNumber(code)), Token(code)) << code;
  }
}

TEST(TokenNumbers, LexerCodesMapAsTheGrammarNumbersThem) {
  struct Case {
    int code;
    int number;
  };
  const Case cases[] = {
      {0, 1},        {-1, 1},       {INT_MIN, 1}, {'$', 68},    {'=', 69},     {',', 102},
      {'%', 93},     {'~', 92},     {';', 95},    {'}', 99},    {'!', 3},      {'<', 3},
      {'a', 3},      {1, 3},        {126 + 1, 3}, {200, 3},     {57343, 3},    {57344, 2},
      {57345, 3},    {VAR, 4},      {WHILE, 9},   {LSHIFTEQ, 67}, {OR, 72},    {AND, 73},
      {GT, 77},      {REGEXEQ, 83}, {RSHIFT, 85}, {UNARYMINUS, 90}, {BANG, 91}, {57423, 3},
      {INT_MAX, 3},
  };
  for (const Case& c : cases) EXPECT_EQ(QzTokenNumber(c.code), c.number) << c.code;
}

TEST(TokenNumbers, TheGeneratedParserAgrees) {
  // Every code that the grammar knows reaches the generated parser as the
  // symbol at the same position of the name list.
  for (int code = 1; code <= BANG; ++code) {
    const int number = QzTokenNumber(code);
    if (number <= 3) continue;
    const QzGrammar::by_kind k(static_cast<QzGrammar::token_kind_type>(code));
    EXPECT_EQ(static_cast<int>(k.kind()), number - 1) << code;
  }
}

TEST(TokenNames, NumbersOutsideTheListAndStates) {
  EXPECT_EQ(QzTokname(1), "$end");
  EXPECT_EQ(QzTokname(91), "BANG");
  EXPECT_EQ(QzTokname(102), "','");
  EXPECT_EQ(QzTokname(0), "tok-0");
  EXPECT_EQ(QzTokname(103), "tok-103");
  EXPECT_EQ(QzTokname(-1), "tok--1");
  EXPECT_EQ(QzStatname(0), "state-0");
  EXPECT_EQ(QzStatname(262), "state-262");
}

struct VerboseCase {
  const char* script;
  const char* message;
};

class VerboseErrors : public ParserSettings,
                      public ::testing::WithParamInterface<VerboseCase> {};

TEST_P(VerboseErrors, NamesTheUnexpectedAndTheExpectedTokens) {
  QzErrorVerbose = true;
  ScriptLexer lex(GetParam().script);
  QzParserImpl parser;
  EXPECT_EQ(parseScript(lex, parser), 1);
  EXPECT_EQ(lex.errors, 1);
  EXPECT_EQ(lex.log.back(), std::string("error ") + GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, VerboseErrors,
    ::testing::Values(
        VerboseCase{"return x", "syntax error: unexpected NAME, expecting '('"},
        VerboseCase{"undefine ( x ;", "syntax error: unexpected ';', expecting ')'"},
        VerboseCase{"defined ( $ x", "syntax error: unexpected NAME, expecting ')'"},
        VerboseCase{"function f ( ... , a )", "syntax error: unexpected ',', expecting ')'"},
        // Listed in the order of the name list, not of the grammar.
        VerboseCase{"function f x", "syntax error: unexpected NAME, expecting '(' or '{'"},
        VerboseCase{"function ? x", "syntax error: unexpected NAME, expecting '(' or '{'"},
        VerboseCase{"[ 1 = 2 x", "syntax error: unexpected NAME, expecting ']' or ','"},
        // A comparison after a comparison: that state reduces on any other
        // token, so nothing is listed.
        VerboseCase{"a < b < c", "syntax error: unexpected LT"},
        VerboseCase{"a == b ~~ c", "syntax error: unexpected REGEXEQ"},
        // More than four tokens would do.
        VerboseCase{"x = 1 +", "syntax error: unexpected $end"},
        VerboseCase{"xy ( a , b , c )", "syntax error: unexpected ')'"},
        // After the whole program only end of input would do, and it is
        // never listed.
        VerboseCase{"x }", "syntax error: unexpected '}'"},
        VerboseCase{"#200", "syntax error: unexpected $unk"},
        // The generated parser's own codes for its error and undefined
        // tokens, and codes past the last named token, are unknown codes.
        VerboseCase{"#256", "syntax error: unexpected $unk"},
        VerboseCase{"#257", "syntax error: unexpected $unk"},
        VerboseCase{"#57423", "syntax error: unexpected $unk"},
        VerboseCase{"#70000", "syntax error: unexpected $unk"},
        VerboseCase{"#57344", "syntax error: unexpected error"},
        VerboseCase{"#57346", "syntax error: unexpected VAR"},
        VerboseCase{"x = #33", "syntax error: unexpected $unk"}));

TEST_F(ParserSettings, ShortErrorTextUnlessVerbose) {
  EXPECT_EQ(QzErrorMessage(0, QzEofCode), "syntax error");
  QzErrorVerbose = true;
  EXPECT_EQ(QzErrorMessage(0, QzEofCode), "syntax error: unexpected $end");
}

TEST_F(ParserSettings, NoExpectedListWhereTheDefaultIsAReduction) {
  // Such a state refuses only some tokens and reduces on all others, so what
  // it can shift is not what it expects.
  QzErrorVerbose = true;
  int withDefault = 0;
  for (int state = 0; state < QzAutomaton::stateCount(); ++state) {
    if (!QzAutomaton::defaultReduces(state)) continue;
    ++withDefault;
    EXPECT_EQ(QzErrorMessage(state, QzTokenNumber(NAME)), "syntax error: unexpected NAME")
        << QzStatname(state);
  }
  EXPECT_GT(withDefault, 0);
}

TEST(Automaton, StatesAndDefaults) {
  // 262 states and the one reached by shifting end of input after the
  // program.
  EXPECT_EQ(QzAutomaton::stateCount(), 263);
  // The start state reduces the empty statement list on any token it
  // cannot shift.
  EXPECT_TRUE(QzAutomaton::defaultReduces(0));
  EXPECT_TRUE(QzAutomaton::shifts(0, QzTokenNumber(NAME)));
  EXPECT_FALSE(QzAutomaton::shifts(0, QzTokenNumber('}')));
  // Outside the automaton nothing is shifted or reduced.
  EXPECT_FALSE(QzAutomaton::shifts(-1, QzTokenNumber(NAME)));
  EXPECT_FALSE(QzAutomaton::shifts(263, QzTokenNumber(NAME)));
  EXPECT_FALSE(QzAutomaton::defaultReduces(263));
  EXPECT_FALSE(QzAutomaton::shifts(0, 0));
  EXPECT_FALSE(QzAutomaton::shifts(0, 103));
}

TEST_F(ParserSettings, TraceShowsEveryTokenRead) {
  QzDebug = 3;
  std::string out, err;
  Console::instance().capture(&out, &err);
  ScriptLexer lex("x = 1");
  QzParserImpl parser;
  const int result = parseScript(lex, parser);
  Console::instance().capture(nullptr, nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_NE(out.find("lex NAME(57384)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("lex '='(61)\n"), std::string::npos);
  EXPECT_NE(out.find("lex NUMBER(57376)\n"), std::string::npos);
  EXPECT_NE(out.find("lex $end(0)\n"), std::string::npos);
  EXPECT_EQ(err, "");
}

TEST(ParserObject, NewParserStartsEmpty) {
  auto parser = QzNewParser();
  ASSERT_NE(parser, nullptr);
  EXPECT_EQ(parser->lval.node, nullptr);
  EXPECT_EQ(parser->lval.yys, 0);
  EXPECT_EQ(parser->Lookahead(), -1);
  ScriptLexer lex("x");
  EXPECT_EQ(parseScript(lex, *parser), 0);
  EXPECT_EQ(parser->Lookahead(), -1);
}

}  // namespace
}  // namespace qz
