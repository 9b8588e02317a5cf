// Go text of every node kind, the diagnostics for nodes without a template
// and their order, on hand-made trees.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "codegen.h"
#include "console.h"
#include "tree.h"
#include "trees.h"

namespace qz {
namespace {

using testing::Trees;

// Captures standard output and standard error of the console.
class CodegenTest : public ::testing::Test {
 protected:
  // From here on everything the console is given lands in out_ and err_. Both keep growing for the
  // length of a test, so a test that checks one tree at a time clears err_ before it prints that
  // tree.
  void SetUp() override { Console::instance().capture(&out_, &err_); }
  // Takes the console off the two strings before the fixture and its members are destroyed;
  // otherwise it would keep pointers to dead strings for the next test.
  void TearDown() override { Console::instance().capture(nullptr, nullptr); }

  std::string out_, err_;
  Trees t;
};

// One tree with the exact text and the exact diagnostics it must give. The tree is described by a
// function, not a node, so that runCases can build it in an arena that lives just as long as the
// case.
struct Case {
  const char* what;
  std::function<Node*(Trees&)> build;
  std::string want;
  std::string diagnostics;  // what standard error receives
};

// Runs the cases in [begin, end). `err` has to be the string the console is capturing standard
// error into, which is err_ in this fixture; with another string the diagnostics would never be
// seen.
void runCases(const Case* begin, const Case* end, std::string& err) {
  for (const Case* c = begin; c != end; ++c) {
    Trees trees;
    Node* n = c->build(trees);
    // Cleared after the tree is built and right before it is printed, so that what is compared
    // below comes from this one call of prettyPrint and not from an earlier case.
    err.clear();
    EXPECT_EQ(prettyPrint(n), c->want) << c->what;
    EXPECT_EQ(err, c->diagnostics) << c->what;
  }
}

TEST_F(CodegenTest, LeavesPrintTheirPayload) {
  // A missing node and a carriage return both give empty text without a diagnostic. The parameter
  // list tests rely on this: they use '\r' leaves as entries that are present in the tree but
  // print nothing.
  const Case cases[] = {
      {"missing node", [](Trees&) { return nullptr; }, "", ""},
      {"number", [](Trees& t) { return t.number(42); }, "42", ""},
      {"smallest number", [](Trees& t) { return t.number(INT64_MIN); }, "-9223372036854775808", ""},
      {"object", [](Trees& t) { return makeNodeObject(t.arena, -7); }, "-7", ""},
      {"keyword number is a zero number", [](Trees& t) { return t.keyword(NUMBER, "number"); }, "0", ""},
      {"name", [](Trees& t) { return t.name("velocity"); }, "velocity", ""},
      {"string keeps its quotes, nothing escaped",
       [](Trees& t) { return makeNodeString(t.arena, "\"a \\n \"b\""); }, "\"a \\n \"b\"", ""},
      {"phrase inside the call, single quotes kept",
       [](Trees& t) { return makeNodePhrase(t.arena, "'c e g'"); }, "zum.Phrase(\"'c e g'\")", ""},
      {"dur", [](Trees& t) { return t.keyword(DUR, "dur"); }, "dur", ""},
      {"time", [](Trees& t) { return t.keyword(TIME, "time"); }, "time", ""},
      {"chan", [](Trees& t) { return t.keyword(CHAN, "chan"); }, "chan", ""},
      {"pitch", [](Trees& t) { return t.keyword(PITCH, "pitch"); }, "pitch", ""},
      {"length", [](Trees& t) { return t.keyword(LENGTH, "length"); }, "length", ""},
      {"port", [](Trees& t) { return t.keyword(PORT, "port"); }, "port", ""},
      {"nargs", [](Trees& t) { return t.keyword(NARGS, "nargs"); }, "nargs()", ""},
      {"dots, children ignored",
       [](Trees& t) { return t.node(DOTDOTDOT, {t.name("v"), nullptr}); }, "...", ""},
      {"dollar", [](Trees& t) { return t.leaf('$'); }, "$", ""},
      {"line feed", [](Trees& t) { return t.leaf('\n'); }, "\n", ""},
      {"carriage return", [](Trees& t) { return t.leaf('\r'); }, "", ""},
  };
  runCases(std::begin(cases), std::end(cases), err_);
}

TEST_F(CodegenTest, DoublesPrintInFixedPointWithSixDecimals) {
  // The two tiny values lie on either side of half the last decimal: 0.0000004 rounds down to
  // 0.000000, while 0.0000005000001 rounds up to 0.000001. Infinities and NaN print as words,
  // without decimals.
  const struct {
    double value;
    const char* want;
  } cases[] = {
      {0.0, "0.000000"},
      {1000.0, "1000.000000"},
      {2.5, "2.500000"},
      {-0.125, "-0.125000"},
      {0.0000004, "0.000000"},
      {0.0000005000001, "0.000001"},
      {1e20, "100000000000000000000.000000"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(prettyPrint(t.dbl(c.value)), c.want) << c.want;

  // The widest value prints every digit: 309 before the point.
  const std::string widest = prettyPrint(t.dbl(std::numeric_limits<double>::max()));
  // 309 digits, then the point and six decimals, which makes 316 characters.
  EXPECT_EQ(widest.size(), 309u + 7u);
  EXPECT_EQ(widest.substr(0, 6), "179769");
  EXPECT_EQ(widest.substr(widest.size() - 7), ".000000");

  // The parser's DOUBLE around an attribute has no value.
  EXPECT_EQ(prettyPrint(t.node(DOUBLE, {t.keyword(VOL, "vol")})), "0.000000");
  // VOL has no template, so a visit to it would have left an "unknown node" line here.
  EXPECT_EQ(err_, "") << "the attribute below a DOUBLE is never visited";
}

TEST_F(CodegenTest, StatementsFunctionsAndCalls) {
  // A sequence of one statement ends in ";" with no space before it, while several statements are
  // joined by " ; " with nothing after the last. That is why bodies of one statement read "{ a; }"
  // and bodies of two read "{ x ; y }".
  const Case cases[] = {
      {"empty sequence", [](Trees& t) { return t.seq({}); },
       "<<wrong number of children for STMTSEQUENCE?>>", ""},
      {"one statement gets a trailing semicolon", [](Trees& t) { return t.seq({t.name("x")}); },
       "x;", ""},
      {"a missing statement still gets it", [](Trees& t) { return t.seq({nullptr}); }, ";", ""},
      {"several statements, none after the last",
       [](Trees& t) { return t.seq({t.name("a"), t.name("b"), t.name("c")}); }, "a ; b ; c", ""},
      {"function with parameters and body",
       [](Trees& t) {
         // Parameter lists lean right: each PRMLIST holds one entry and the rest of the list. The
         // null rest after `b` prints nothing, so the only comma is the one between the two
         // parameters.
         Node* params = t.node(PRMLIST, {t.node(PARAM, {t.name("a")}),
                                         t.node(PRMLIST, {t.node(PARAM, {t.name("b")}), nullptr})});
         return t.node(FUNC, {t.name("f"), params, t.seq({t.name("a")})});
       },
       "func f ( a Zval,b Zval ) { a; }", ""},
      {"function with nothing in it",
       [](Trees& t) { return t.node(FUNC, {t.name("f"), nullptr, nullptr}); }, "func f (  ) {  }", ""},
      {"function named by a question mark has an empty name",
       [](Trees& t) {
         // In the name's place a '?' leaf prints nothing, which leaves two spaces after "func".
         // Elsewhere the same leaf prints an empty Ternary, so the function template has to look
         // at the kind of its first child.
         return t.node(FUNC, {t.leaf('?'), t.node(PRMLIST, {t.node(PARAM, {t.name("a")}), nullptr}),
                              nullptr});
       },
       "func  ( a Zval ) {  }", ""},
      {"function without a parameter list",
       [](Trees& t) { return t.node(FUNC, {t.name("g"), t.seq({t.name("x"), t.name("y")})}); },
       "func g () { x ; y }", ""},
      {"function of one expression",
       [](Trees& t) { return t.node(FUNC, {t.leaf(';')}); }, "<<wrong number of children for FUNC>>", ""},
      {"function without children", [](Trees& t) { return t.node(FUNC, {}); },
       "<<wrong number of children for FUNC>>", ""},
      {"call without arguments has two spaces",
       [](Trees& t) { return t.node(FUNCCALL, {t.name("f"), nullptr}); }, "f (  )", ""},
      {"call with a left-leaning argument list",
       [](Trees& t) {
         // Argument lists lean left, unlike parameter lists: the outer ',' holds the pair (a, b)
         // and then 3. Printing both sides around " , " flattens this to "a , b , 3".
         return t.node(FUNCCALL, {t.name("f"), t.node(',', {t.node(',', {t.name("a"), t.name("b")}), t.number(3)})});
       },
       "f ( a , b , 3 )", ""},
      {"call of three children is a method call",
       [](Trees& t) { return t.node(FUNCCALL, {t.name("o"), t.name("m"), t.name("x")}); }, "o.m ( x )", ""},
      {"call of one child",
       [](Trees& t) { return t.node(FUNCCALL, {t.name("f")}); }, "<<wrong number of children for FUNCCALL>>", ""},
      {"call of four children",
       [](Trees& t) { return t.node(FUNCCALL, {t.name("f"), t.name("a"), t.name("b"), t.name("c")}); },
       "<<wrong number of children for FUNCCALL>>", ""},
      {"return without a value has two spaces", [](Trees& t) { return t.leaf(RETURN); }, "return (  )", ""},
      {"return of a value", [](Trees& t) { return t.node(RETURN, {t.name("x")}); }, "return ( x )", ""},
  };
  runCases(std::begin(cases), std::end(cases), err_);
}

TEST_F(CodegenTest, ParameterListsShowACommaOnlyBeforeANonEmptyRest) {
  // A list's comma depends on text that comes after it: it may appear only once something in the
  // rest has printed at least one character. The cases cover a rest that is missing, one that is
  // present but prints nothing, and lists that follow or contain one another.
  const Case cases[] = {
      {"rest missing", [](Trees& t) { return t.node(PRMLIST, {t.node(PARAM, {t.name("a")}), nullptr}); },
       "a Zval", ""},
      {"no children at all", [](Trees& t) { return t.node(PRMLIST, {}); }, "", ""},
      {"ends in dots",
       [](Trees& t) {
         return t.node(PRMLIST, {t.node(PARAM, {t.name("a")}), t.node(DOTDOTDOT, {t.name("a"), nullptr})});
       },
       "a Zval,...", ""},
      {"rest whose text is empty",
       [](Trees& t) { return t.node(PRMLIST, {t.node(PARAM, {t.name("a")}), t.leaf('\r')}); }, "a Zval", ""},
      {"first entry empty, rest not",
       [](Trees& t) { return t.node(PRMLIST, {nullptr, t.node(PARAM, {t.name("b")})}); }, ",b Zval", ""},
      {"empty entries inside a chain keep their commas",
       [](Trees& t) {
         // Three lists are nested here, and each has a rest that ends in "b Zval", so each shows
         // its comma even though the two entries in between are empty. That gives "a Zval", three
         // commas and "b Zval".
         Node* inner = t.node(PRMLIST, {t.leaf('\r'), t.node(PARAM, {t.name("b")})});
         Node* middle = t.node(PRMLIST, {t.name(""), inner});
         return t.node(PRMLIST, {t.node(PARAM, {t.name("a")}), middle});
       },
       "a Zval,,,b Zval", ""},
      {"a chain that ends empty drops every pending comma",
       [](Trees& t) {
         // Nothing after `a` prints, so the commas of all three lists must vanish. The statement
         // `z` follows to show that a comma still waiting at the end of the chain does not slip
         // out in front of the next text.
         Node* tail = t.node(PRMLIST, {t.leaf('\r'), t.node(PRMLIST, {nullptr, t.leaf('\r')})});
         return t.seq({t.node(PRMLIST, {t.node(PARAM, {t.name("a")}), tail}), t.name("z")});
       },
       "a Zval ; z", ""},
      {"each list after another shows its own comma",
       [](Trees& t) {
         // The third list has an empty rest and drops its comma although the two lists before it
         // showed theirs, so no state may carry over from one list to the next.
         return t.seq({t.node(PRMLIST, {t.name("a"), t.name("b")}), t.node(PRMLIST, {t.name("c"), t.name("d")}),
                       t.node(PRMLIST, {t.name("e"), t.leaf('\r')})});
       },
       "a,b ; c,d ; e", ""},
      {"a list inside the first entry of another",
       [](Trees& t) {
         // The inner list drops its own comma because its rest is empty, and the outer list shows
         // one because `b` follows. One comma comes out, not two and not none.
         Node* first = t.node(PRMLIST, {t.name("a"), t.leaf('\r')});
         return t.node(PRMLIST, {first, t.node(PRMLIST, {t.name("b"), nullptr})});
       },
       "a,b", ""},
      {"parameter of two children", [](Trees& t) { return t.node(PARAM, {t.name("a"), t.name("b")}); },
       "a,b Zval", ""},
      {"parameter without children", [](Trees& t) { return t.node(PARAM, {}); },
       "(Unexpected children in PARAM)", ""},
      {"parameter of three children",
       [](Trees& t) { return t.node(PARAM, {t.name("a"), t.name("b"), t.name("c")}); },
       "(Unexpected children in PARAM)", ""},
  };
  runCases(std::begin(cases), std::end(cases), err_);
}

TEST_F(CodegenTest, OperatorsAndBrackets) {
  // Returns a builder rather than a node, because the node has to be made in the arena that
  // runCases hands over later. The kind is captured by value, as the builder outlives this call.
  auto bin = [](int64_t kind) {
    return [kind](Trees& t) { return t.node(kind, {t.name("a"), t.name("b")}); };
  };
  // Gives the node a second child `y` that must not show up in the text: the unary templates print
  // child 0 alone. The counted loop further down also builds its INC node with two children.
  auto un = [](int64_t kind) {
    return [kind](Trees& t) { return t.node(kind, {t.name("x"), t.name("y")}); };
  };
  // For brackets and braces the number of children picks the template. A '[' with one child is an
  // array literal, "[ x ]", and with two it is an index, "a [ b ]"; with none it prints as an
  // index with both parts empty. A '{' prints normally with one child, and other counts give one
  // of two marker texts.
  const Case cases[] = {
      {"unary minus", un(UNARYMINUS), "-x", ""},
      {"not", un(BANG), "!x", ""},
      {"complement", un('~'), "~x", ""},
      {"increment prints child 0 only", un(INC), "x++", ""},
      {"decrement", un(DEC), "x--", ""},
      {"pre-increment", un(PREINC), "++x", ""},
      {"pre-decrement", un(PREDEC), "--x", ""},
      {"parentheses", [](Trees& t) { return t.node('(', {t.name("x")}); }, "( x )", ""},
      {"braces of one child", [](Trees& t) { return t.node('{', {t.name("x")}); }, "{ x }", ""},
      {"braces of two children", bin('{'), "<<should 2 children be handled here?>>", ""},
      {"braces without children", [](Trees& t) { return t.leaf('{'); }, "<<curly brace with bad children>>", ""},
      {"braces of three children",
       [](Trees& t) { return t.node('{', {t.name("a"), t.name("b"), t.name("c")}); },
       "<<curly brace with bad children>>", ""},
      {"array literal",
       [](Trees& t) {
         // The items are joined by an ordinary ',' node and each item is an ARRITEMEQ, so the
         // literal needs no list handling of its own: it prints its single child between "[ " and
         // " ]".
         return t.node('[', {t.node(',', {t.node(ARRITEMEQ, {t.number(1), makeNodePhrase(t.arena, "'c'")}),
                                          t.node(ARRITEMEQ, {t.name("k"), t.number(2)})})});
       },
       "[ 1 = zum.Phrase(\"'c'\") , k = 2 ]", ""},
      {"empty array literal", [](Trees& t) { return t.node('[', {nullptr}); }, "[  ]", ""},
      {"indexing", bin('['), "a [ b ]", ""},
      {"bracket without children", [](Trees& t) { return t.leaf('['); }, " [  ]", ""},
      {"attribute", [](Trees& t) { return t.node('.', {t.name("n"), t.keyword(PITCH, "pitch")}); }, "n.pitch", ""},
      {"keyword number as attribute", [](Trees& t) { return t.node('.', {t.name("n"), t.keyword(NUMBER, "number")}); },
       "n.0", ""},
      {"percent", bin('%'), "a % b", ""},
      {"times", bin('*'), "a * b", ""},
      {"plus", bin('+'), "a + b", ""},
      {"minus", bin('-'), "a - b", ""},
      {"divide", bin('/'), "a / b", ""},
      {"equals sign as a node", bin('='), "a = b", ""},
      {"the operator leaf alone", [](Trees& t) { return t.leaf('='); }, " = ", ""},
      {"or", bin(OR), "a || b", ""},
      {"and", bin(AND), "a && b", ""},
      {"greater", bin(GT), "a > b", ""},
      {"less", bin(LT), "a < b", ""},
      {"equal", bin(EQ), "a == b", ""},
      {"not equal", bin(NE), "a != b", ""},
      {"shift left", bin(LSHIFT), "a << b", ""},
      {"shift right", bin(RSHIFT), "a >> b", ""},
      {"in", bin(SYM_IN), "a in b", ""},
      {"comma", bin(','), "a , b", ""},
      {"array item", bin(ARRITEMEQ), "a = b", ""},
      {"selection", bin(SELECTION), "a { b }", ""},
      {"ternary",
       [](Trees& t) { return t.node('?', {t.name("a"), t.name("b"), t.name("c")}); }, "Ternary( a , b , c )", ""},
      {"question mark leaf", [](Trees& t) { return t.leaf('?'); }, "Ternary(  ,  ,  )", ""},
      {"operands missing", [](Trees& t) { return t.node('+', {nullptr}); }, " + ", ""},
  };
  runCases(std::begin(cases), std::end(cases), err_);
}

TEST_F(CodegenTest, AssignmentOperatorFollowsTheOperatorLeaf) {
  const struct {
    int64_t op;
    const char* want;
  } cases[] = {
      {'=', "a = b ;"},        {PLUSEQ, "a += b ;"},   {MINUSEQ, "a -= b ;"},   {MULEQ, "a *= b ;"},
      {DIVEQ, "a /= b ;"},     {AMPEQ, "a &= b ;"},    {OREQ, "a |= b ;"},      {XOREQ, "a ^= b ;"},
      {RSHIFTEQ, "a >>= b ;"}, {LSHIFTEQ, "a <<= b ;"}, {NAME, "a ???" "=??? b ;"}, {'+', "a ???" "=??? b ;"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(prettyPrint(t.assign(t.name("a"), t.name("b"), c.op)), c.want) << c.want;
  }
  // The operator leaf is never translated itself, and a missing one is "other".
  EXPECT_EQ(prettyPrint(t.node(EQUALS, {t.name("a"), nullptr, t.name("b")})), "a ???" "=??? b ;");
  // With the value missing as well, its place stays empty and two spaces remain before the
  // semicolon.
  EXPECT_EQ(prettyPrint(t.node(EQUALS, {t.name("a")})), "a ???" "=???  ;");
  // err_ was not cleared in this test, so this covers all the assignments above.
  EXPECT_EQ(err_, "");
}

TEST_F(CodegenTest, ControlFlow) {
  // The number of children decides the form: an IF takes two or three, and a FOR is a walk over a
  // collection with three and a counted loop with four. A FOR of another size reports once and
  // prints a fixed text. In the case of five children, the two ';' leaves would add diagnostics of
  // their own if they were visited.
  const Case cases[] = {
      {"if", [](Trees& t) { return t.node(IF, {t.name("a"), t.seq({t.name("b")})}); }, "if ( a ) { b; }", ""},
      {"if with else",
       [](Trees& t) { return t.node(IF, {t.name("a"), t.seq({t.name("b")}), t.seq({t.name("c")})}); },
       "if ( a ) { b; } else { c; }", ""},
      {"if of one child", [](Trees& t) { return t.node(IF, {t.name("a")}); }, "(Unexpected children in IF)", ""},
      {"while", [](Trees& t) { return t.node(WHILE, {t.name("a"), t.name("b")}); }, "while ( a ) { b }", ""},
      {"while with an empty body", [](Trees& t) { return t.node(WHILE, {t.name("a"), nullptr}); },
       "while ( a ) {  }", ""},
      {"loop over a collection",
       [](Trees& t) { return t.node(FOR, {t.name("n"), t.name("p"), t.name("x")}); }, "for ( n in p ) { x }", ""},
      {"counted loop with every part missing",
       [](Trees& t) { return t.node(FOR, {nullptr, nullptr, nullptr, t.name("x")}); }, "for (  ;  ;  ) { x }", ""},
      {"loop of two children",
       [](Trees& t) { return t.node(FOR, {t.name("a"), t.name("b")}); }, "for (xxxxx) { }",
       "Wrong number of children for FOR\n"},
      {"loop of five children, none of them visited",
       [](Trees& t) { return t.node(FOR, {t.leaf(';'), nullptr, nullptr, nullptr, t.leaf(';')}); },
       "for (xxxxx) { }", "Wrong number of children for FOR\n"},
  };
  runCases(std::begin(cases), std::end(cases), err_);
}

TEST_F(CodegenTest, KindsWithoutATemplateReportAndLeaveAMarker) {
  // The kind appears in decimal in both the marker and the diagnostic, whether it is a character
  // such as ';' (59), a token number, zero or a negative value. GE and LE belong here although GT
  // and LT have templates.
  const struct {
    int64_t kind;
    const char* code;
  } cases[] = {
      {';', "59"},           {BREAK, "57359"},     {CONTINUE, "57360"},   {TASK, "57361"},
      {SYM_DELETE, "57362"}, {UNDEFINE, "57363"},  {DEFINED, "57366"},    {EVAL, "57358"},
      {TYPEOF, "57368"},     {XY, "57369"},        {VARG, "57380"},       {VOL, "57371"},
      {TYPE, "57377"},       {ATTRIB, "57378"},    {FLAGS, "57379"},      {GE, "57413"},
      {LE, "57415"},         {REGEXEQ, "57418"},   {'&', "38"},           {'|', "124"},
      {'^', "94"},           {INTEGER, "57385"},   {QMARK2, "57349"},     {DOLLAR2, "57350"},
      {':', "58"},           {0, "0"},             {-5, "-5"},            {200, "200"},
  };
  for (const auto& c : cases) {
    // All the kinds share err_, so without this the second one would be compared with two lines.
    err_.clear();
    // Children of such a node are never visited: their own diagnostics
    // would show here.
    Node* n = t.node(c.kind, {t.leaf(BREAK), t.leaf(';')});
    // The marker and the diagnostic spell the word before the number differently, and both
    // spellings are part of the expected output.
    EXPECT_EQ(prettyPrint(n), std::string("(node styple=") + c.code + ")") << c.code;
    EXPECT_EQ(err_, std::string(": ZUB! unknown node stype=") + c.code + "\n") << c.code;
  }
}

TEST_F(CodegenTest, DiagnosticsComeInTreeOrder) {
  // if (a >= 3) { break } else { for (x) {} } ; vol = y - continue
  Node* program = t.seq({
      t.node(IF, {t.node(GE, {t.name("a"), t.number(3)}), t.seq({t.leaf(BREAK)}),
                  t.seq({t.node(FOR, {t.name("x")})})}),
      t.leaf(';'),
      t.assign(t.keyword(VOL, "vol"), t.node('-', {t.name("y"), t.leaf(CONTINUE)})),
  });
  // The markers stand where the text of the node would have been, so the text around them keeps
  // its usual shape: the BREAK marker still gets the ";" of a body with one statement.
  EXPECT_EQ(prettyPrint(program),
            "if ( (node styple=57413) ) { (node styple=57359); } else { for (xxxxx) { }; } ; "
            "(node styple=59) ; (node styple=57371) = y - (node styple=57360) ;");
  // The lines follow the order in which the nodes show up in the text: the condition, the first
  // branch, the loop in the else branch, the ';' leaf, then the target and the value of the
  // assignment. A generator that put off a subtree or visited the right side first would change
  // this order.
  EXPECT_EQ(err_,
            ": ZUB! unknown node stype=57413\n"
            ": ZUB! unknown node stype=57359\n"
            "Wrong number of children for FOR\n"
            ": ZUB! unknown node stype=59\n"
            ": ZUB! unknown node stype=57371\n"
            ": ZUB! unknown node stype=57360\n");
  EXPECT_EQ(out_, "") << "the generator itself prints nothing";
}

TEST_F(CodegenTest, PrettyChildGivesOneChildsText) {
  // Child 1 is present but null, while index 3 is one past the end; both must give empty text. The
  // extreme indices guard against narrowing: the low 32 bits of INT64_MIN are all zero, so an
  // index cut to 32 bits would wrongly give child 0, "f".
  Node* n = t.node(FUNCCALL, {t.name("f"), nullptr, t.node('+', {t.name("a"), t.number(1)})});
  const struct {
    const Node* node;
    int64_t index;
    const char* want;
  } cases[] = {
      {n, 0, "f"}, {n, 1, ""}, {n, 2, "a + 1"}, {n, 3, ""}, {n, -1, ""}, {n, INT64_MIN, ""},
      {n, INT64_MAX, ""}, {nullptr, 0, ""}, {t.name("leaf"), 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PrettyChild(c.node, c.index), c.want) << "child " << c.index;
  // The loop above printed through the same console, so err_ is emptied before the diagnostic of a
  // single child is checked.
  err_.clear();
  // The child is printed without its sequence around it, so neither a separator nor a trailing
  // semicolon is added.
  EXPECT_EQ(PrettyChild(t.seq({t.name("a"), t.leaf(';')}), 1), "(node styple=59)");
  EXPECT_EQ(err_, ": ZUB! unknown node stype=59\n") << "only the asked child is visited";
}

TEST_F(CodegenTest, BinaryOpKnowsOnlyItsEightKinds) {
  const struct {
    int64_t kind;
    std::string_view want;
  } cases[] = {
      {OR, "||"}, {AND, "&&"}, {GT, ">"},     {LT, "<"},     {EQ, "=="},  {NE, "!="},   {LSHIFT, "<<"},
      {RSHIFT, ">>"}, {GE, "???"}, {LE, "???"}, {REGEXEQ, "???"}, {'+', "???"}, {0, "???"},
  };
  for (const auto& c : cases) EXPECT_EQ(binaryOp(c.kind), c.want) << c.kind;
}

// The worked programs, as the parser shapes them, after the rewrite.
TEST_F(CodegenTest, WorkedProgramsTranslateByteForByte) {
  // An assignment brings its own " ;" and the sequence adds " ; " between statements, hence the
  // two semicolons after "x = 5". The ';' the parser leaves as a statement of its own has no
  // template and becomes the marker for 59.
  const Case cases[] = {
      {"x = 5;", [](Trees& t) { return t.seq({t.assign(t.name("x"), t.number(5)), t.leaf(';')}); },
       "x = 5 ; ; (node styple=59)", ": ZUB! unknown node stype=59\n"},
      {"f();", [](Trees& t) { return t.seq({t.node(FUNCCALL, {t.name("f"), nullptr}), t.leaf(';')}); },
       "f (  ) ; (node styple=59)", ": ZUB! unknown node stype=59\n"},
      {"return();", [](Trees& t) { return t.seq({t.leaf(RETURN), t.leaf(';')}); },
       "return (  ) ; (node styple=59)", ": ZUB! unknown node stype=59\n"},
      {"a = b = c;",
       [](Trees& t) { return t.seq({t.assign(t.name("a"), t.assign(t.name("b"), t.name("c"))), t.leaf(';')}); },
       "b = c ; ; a = b ; ; (node styple=59)", ": ZUB! unknown node stype=59\n"},
      {"a += b = c;",
       [](Trees& t) {
         return t.seq({t.assign(t.name("a"), t.assign(t.name("b"), t.name("c")), PLUSEQ), t.leaf(';')});
       },
       "b = c ; ; a = b ; ; (node styple=59)", ": ZUB! unknown node stype=59\n"},
      {"p = 'c e g';",
       [](Trees& t) { return t.seq({t.assign(t.name("p"), makeNodePhrase(t.arena, "'c e g'")), t.leaf(';')}); },
       "p = zum.Phrase(\"'c e g'\") ; ; (node styple=59)", ": ZUB! unknown node stype=59\n"},
      {"a[1] = 2;",
       [](Trees& t) {
         // The target is a '[' node with two children, so it prints as an index and not as an
         // array literal.
         return t.seq({t.assign(t.node('[', {t.name("a"), t.number(1)}), t.number(2)), t.leaf(';')});
       },
       "a [ 1 ] = 2 ; ; (node styple=59)", ": ZUB! unknown node stype=59\n"},
      {"p { q }", [](Trees& t) { return t.seq({t.node(SELECTION, {t.name("p"), t.name("q")})}); }, "p { q };",
       ""},
      {"if (a >= 3) { b } else { c }",
       [](Trees& t) {
         // The inner sequences each hold one statement and close with ";", and so does the outer
         // one, which puts a semicolon after the last brace.
         return t.seq({t.node(IF, {t.node(GE, {t.name("a"), t.number(3)}), t.seq({t.name("b")}),
                                   t.seq({t.name("c")})})});
       },
       "if ( (node styple=57413) ) { b; } else { c; };", ": ZUB! unknown node stype=57413\n"},
      {"for (i = 0; i < 3; i++) {}",
       [](Trees& t) {
         // The first part of the loop is an assignment that already ends in " ;", and the loop
         // adds its own " ; ", so two semicolons stand before "i < 3". The missing body leaves two
         // spaces between the braces.
         Node* i = t.name("i");
         return t.seq({t.node(FOR, {t.assign(i, t.number(0)), t.node(LT, {t.name("i"), t.number(3)}),
                                    t.node(INC, {t.name("i"), t.name("i")}), nullptr})});
       },
       "for ( i = 0 ; ; i < 3 ; i++ ) {  };", ""},
      {"for (n in p) { n.pitch += 12 }",
       [](Trees& t) {
         // Two semicolons meet here without a space: " ;" ends the assignment, and ";" closes a
         // sequence of one statement.
         Node* body = t.seq({t.assign(t.node('.', {t.name("n"), t.keyword(PITCH, "pitch")}), t.number(12), PLUSEQ)});
         return t.seq({t.node(FOR, {t.name("n"), t.name("p"), body})});
       },
       "for ( n in p ) { n.pitch += 12 ;; };", ""},
      {"function f(a, b) { x = a + 1; }",
       [](Trees& t) {
         Node* params = t.node(PRMLIST, {t.node(PARAM, {t.name("a")}),
                                         t.node(PRMLIST, {t.node(PARAM, {t.name("b")}), nullptr})});
         // The ';' leaf makes this a body of two statements, so it ends in the marker without a
         // trailing semicolon. The sequence around the function has one statement and does add
         // one, after the brace.
         Node* body = t.seq({t.assign(t.name("x"), t.node('+', {t.name("a"), t.number(1)})), t.leaf(';')});
         return t.seq({t.node(FUNC, {t.name("f"), params, body})});
       },
       "func f ( a Zval,b Zval ) { x = a + 1 ; ; (node styple=59) };", ": ZUB! unknown node stype=59\n"},
  };
  // These cases do not go through runCases because the tree has to be rewritten between building
  // and printing.
  for (const auto& c : cases) {
    Trees trees;
    Node* program = c.build(trees);
    // The rewrite splits chained assignments in place, turning `a = b = c` into two statements
    // before the text is made; unsplit, it would print as "a = b = c ; ;". A sequence at the root
    // keeps its place, so the pointer that comes back must be the one passed in, and the lines
    // below can go on using `program`.
    ASSERT_EQ(treePostProcess(trees.arena, program), program) << c.what;
    err_.clear();
    EXPECT_EQ(prettyPrint(program), c.want) << c.what;
    EXPECT_EQ(err_, c.diagnostics) << c.what;
  }
}

// Texts of every length the writer copies in its own ways (empty, the
// short copies of up to 32 bytes, longer ones, and texts longer than a
// block), numbers of every width, and commas that wait across the end of
// a block come out whole.
TEST_F(CodegenTest, TextsAndWaitingCommasOfAnyLengthComeOutWhole) {
  // 262144 bytes. The cases below place their texts around this length, so they reach the edge of
  // a block only as long as it matches the block size of the writer; with another size they could
  // still pass but would test less.
  constexpr std::size_t kBlock = std::size_t{256} << 10;

  const struct {
    const char* what;
    // The texts wanted are too long to write out, so the builder puts them together next to the
    // tree, statement by statement.
    std::function<Node*(Trees&, std::string&)> build;  // fills in the text wanted
  } cases[] = {
      {"names of every short length, then around a block's length",
       [](Trees& t, std::string& want) {
         std::vector<Node*> stmts;
         std::vector<std::size_t> lengths;
         // Runs from empty to well past the 32 bytes of the short copies. The same lengths are
         // added again after the four long ones, so that short copies are also made after texts
         // that fill or cross a block.
         for (std::size_t n = 0; n <= 70; ++n) lengths.push_back(n);
         for (std::size_t n : {kBlock - 1, kBlock, kBlock + 1, 3 * kBlock + 5}) lengths.push_back(n);
         for (std::size_t n = 0; n <= 70; ++n) lengths.push_back(n);
         for (std::size_t i = 0; i < lengths.size(); ++i) {
           // The fill letter changes from name to name and every seventh byte is a capital that
           // depends on its position: A, H, O, V, C and so on. A copy that is shifted, repeated or
           // cut would therefore differ from the text wanted, which a run of one letter might
           // hide.
           std::string name(lengths[i], static_cast<char>('a' + i % 26));
           for (std::size_t j = 0; j < name.size(); j += 7) name[j] = static_cast<char>('A' + j % 26);
           // The index after each name ties a piece of text to its statement and puts a number
           // between two string copies.
           stmts.push_back(t.node('+', {t.name(name), t.number(static_cast<int64_t>(i))}));
           if (i > 0) want += " ; ";
           want += name + " + " + std::to_string(i);
         }
         return makeNodeWithChildren(t.arena, STMTSEQUENCE, std::span<Node* const>(stmts));
       }},
      {"numbers of every width",
       [](Trees& t, std::string& want) {
         std::vector<Node*> stmts;
         int64_t v = 1;
         for (int digits = 1; digits <= 19; ++digits) {
           // v is a power of ten, so v - 1 and v lie on either side of a change in the number of
           // digits, and the negative values add the sign. The last value has as many digits as v:
           // for 100 it is 909. At 10^18 it is just under 9.1 * 10^18, which still fits in an
           // int64_t.
           for (int64_t n : {v - 1, v, -v, -(v - 1), v * 9 - 1 + v / 10}) {
             stmts.push_back(t.number(n));
             // The number has already been added at this point, so a size of 1 means the first
             // one, which gets no separator.
             if (stmts.size() > 1) want += " ; ";
             want += std::to_string(n);
           }
           if (digits < 19) v *= 10;  // 10^19 is past the widest number
         }
         for (int64_t n : {INT64_MAX, INT64_MIN}) {
           stmts.push_back(t.number(n));
           // The list is never empty here, so the separator needs no test.
           want += " ; " + std::to_string(n);
         }
         return makeNodeWithChildren(t.arena, STMTSEQUENCE, std::span<Node* const>(stmts));
       }},
      {"a phrase longer than a short copy, and one longer than a block",
       [](Trees& t, std::string& want) {
         const std::string shortOne(40, 'c'), longOne(kBlock + 3, 'e');
         want = "zum.Phrase(\"" + shortOne + "\") ; zum.Phrase(\"" + longOne + "\")";
         return t.seq({makeNodePhrase(t.arena, shortOne), makeNodePhrase(t.arena, longOne)});
       }},
      {"waiting commas shown across the end of a block",
       [](Trees& t, std::string& want) {
         const std::size_t lists = 1000;
         // The chain is built from its end. This innermost list, the lists added by the loop (i
         // from 1 to 998) and the outer one returned below make 1000 lists, so 1000 commas wait
         // until the final "b" prints.
         Node* rest = t.node(PRMLIST, {t.leaf('\r'), t.name("b")});
         for (std::size_t i = 1; i < lists - 1; ++i) rest = t.node(PRMLIST, {t.name(""), rest});
         // The first entry fills the block almost to its end.
         const std::string first(kBlock - 3, 'a');
         // The first entry ends three bytes before the length of a block, so the run of commas has
         // to cross the boundary and be continued in the next block.
         want = first + std::string(lists, ',') + "b";
         return t.node(PRMLIST, {t.name(first), rest});
       }},
      {"waiting commas dropped at the end of a block when the rest is empty",
       [](Trees& t, std::string& want) {
         const std::size_t lists = 1000;
         // The same chain of 1000 lists, but with nothing to print after the first entry. The
         // waiting commas must disappear even though they would have crossed the end of the block,
         // and " ; z" must follow the first entry directly.
         Node* rest = t.node(PRMLIST, {t.leaf('\r'), nullptr});
         for (std::size_t i = 1; i < lists - 1; ++i) rest = t.node(PRMLIST, {t.leaf('\r'), rest});
         const std::string first(kBlock - 3, 'a');
         want = first + " ; z";
         return t.seq({t.node(PRMLIST, {t.name(first), rest}), t.name("z")});
       }},
  };
  for (const auto& c : cases) {
    Trees trees;
    std::string want;
    // The builder also fills in `want`, so it has to run before the comparison.
    Node* n = c.build(trees, want);
    // Compared as a plain condition, a failure names the case instead of printing texts of several
    // hundred kilobytes.
    EXPECT_TRUE(prettyPrint(n) == want) << c.what;
  }
  EXPECT_EQ(err_, "");
}

// Deep and long trees come out whole, without a deep call stack.
TEST_F(CodegenTest, AMillionLevelsDeepOrLongIsGeneratedWhole) {
  constexpr std::size_t kSize = 1'000'000;

  Node* minus = t.name("x");
  Node* paren = t.name("x");
  Node* sum = t.name("a");
  // The chain starts from null, so the innermost list has no rest and shows no comma.
  Node* params = nullptr;
  // Each round wraps the trees of the round before, so all four end up a million levels deep. The
  // sum grows through its first child and the parameter chain through its second, so a generator
  // that recursed on either side would use up the call stack.
  for (std::size_t i = 0; i < kSize; ++i) {
    minus = t.node(UNARYMINUS, {minus});
    paren = t.node('(', {paren});
    sum = t.node('+', {sum, t.name("a")});
    params = t.node(PRMLIST, {t.node(PARAM, {t.name("p")}), params});
  }
  std::vector<Node*> stmts(kSize);
  // This tree is wide instead of deep: one sequence with a million assignments as direct children.
  for (auto& s : stmts) s = t.assign(t.name("x"), t.number(1));
  Node* program = makeNodeWithChildren(t.arena, STMTSEQUENCE, std::span<Node* const>(stmts));

  std::string want;
  // Appends to `want` without clearing it, so every check below first has to clear or set that
  // string.
  auto repeat = [&want](std::string_view s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) want.append(s);
  };

  repeat("-", kSize);
  want += "x";
  EXPECT_TRUE(prettyPrint(minus) == want) << "nested unary minus";

  want.clear();
  repeat("( ", kSize);
  want += "x";
  // Each closing parenthesis is printed after the whole subtree inside it, so the generator has to
  // remember a million unfinished nodes at once.
  repeat(" )", kSize);
  EXPECT_TRUE(prettyPrint(paren) == want) << "nested parentheses";

  want = "a";
  repeat(" + a", kSize);
  EXPECT_TRUE(prettyPrint(sum) == want) << "left-leaning sum";

  want = "p Zval";
  // One fewer than kSize, because the first parameter is already in `want` and has no comma before
  // it.
  repeat(",p Zval", kSize - 1);
  EXPECT_TRUE(prettyPrint(params) == want) << "parameter chain";

  want = "x = 1 ;";
  // The " ;" of one assignment and the " ; " between statements stand side by side here too, as in
  // the short programs above.
  repeat(" ; x = 1 ;", kSize - 1);
  EXPECT_TRUE(prettyPrint(program) == want) << "long program";
  // Covers all five trees, since err_ was not cleared in between.
  EXPECT_EQ(err_, "");
}

}  // namespace
}  // namespace qz
