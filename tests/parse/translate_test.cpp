// Whole translations in memory: source text through the real lexer, the
// parser and the code generator, with standard output, standard error and the
// output file captured. Tree shapes are read back from the dump.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "console.h"
#include "parser.h"
#include "sink.h"
#include "translate.h"

namespace qz {
namespace {

// Runs whole programs through translateProgram and compares what comes out: the return value, the
// captured texts and the shape of the dumped tree. translate() fills one Translation per source,
// and dumpShape() folds the dump at the start of out into a single line, so a table row can state
// a whole tree as a short string. The console is one shared object, so its capture is switched on
// and off around each run. Masking the times lets standard error be compared byte for byte.
struct Translation {
  // Neither 0 nor 1, the two results the tests expect, so a value that was never set cannot pass.
  int result = -1;
  std::string out;   // standard output
  std::string err;   // standard error, log-line times masked as "<time>"
  std::string file;  // what was appended to the output file
};

// Log lines begin with the local date and time, "YYYY/MM/DD HH:MM:SS ".
std::string maskTimes(const std::string& err) {
  // A 'd' stands for any digit and every other character for itself. The final space belongs to
  // the pattern, so a stamp is exactly 20 characters long.
  static constexpr std::string_view kPattern = "dddd/dd/dd dd:dd:dd ";
  std::string masked;
  std::size_t pos = 0;
  while (pos < err.size()) {
    std::size_t end = err.find('\n', pos);
    // The line feed is taken into the line and so copied with it. A last line without one runs to
    // the end of the text.
    end = end == std::string::npos ? err.size() : end + 1;
    std::string_view line(err.data() + pos, end - pos);
    // The length is tested first because the loop reads line[i] for every position of the pattern;
    // a shorter line cannot carry a stamp and skips the loop.
    bool stamped = line.size() >= kPattern.size();
    for (std::size_t i = 0; stamped && i < kPattern.size(); ++i) {
      // isdigit is defined only for EOF and unsigned char values, so a byte above 127 must not
      // reach it as a negative char.
      const unsigned char c = static_cast<unsigned char>(line[i]);
      stamped = kPattern[i] == 'd' ? std::isdigit(c) != 0 : line[i] == kPattern[i];
    }
    if (stamped) {
      // Only the stamp is replaced. Lines without one, such as ": ZUB! unknown node stype=59", are
      // copied as they are.
      masked += "<time> ";
      line.remove_prefix(kPattern.size());
    }
    masked += line;
    pos = end;
  }
  return masked;
}

// "NUMBER n" for a literal: the value alone.
bool isNumberLiteral(const std::string& label) {
  // rfind with position 0 can match only at the start, so this is a prefix test. The keyword form
  // "NUMBER str=number 0" passes it and fails at the 's' in the loop below.
  if (label.rfind("NUMBER ", 0) != 0) return false;
  std::size_t i = 7;
  if (i < label.size() && label[i] == '-') ++i;
  // Rejects "NUMBER " and "NUMBER -", which the digit loop would accept because it would find
  // nothing to look at.
  if (i == label.size()) return false;
  for (; i < label.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(label[i]))) return false;
  }
  return true;
}

// Console text lands in r.out and r.err while translateProgram runs, and the file text collects in
// the sink. Masking waits until the capture is over, because it replaces the string the console
// was filling.
Translation translate(std::string_view source) {
  Translation r;
  StringSink sink;
  Console::instance().capture(&r.out, &r.err);
  r.result = translateProgram(source, &sink);
  // Ends the capture before r is returned, so the console keeps no pointer to strings that belong
  // to the caller.
  Console::instance().capture(nullptr, nullptr);
  r.file = std::move(sink.data);
  r.err = maskTimes(r.err);
  return r;
}

// The short message, as written while QzErrorVerbose is false. VerboseText checks the long one.
constexpr const char* kSyntaxError = "<time> parse error: syntax error\n";

// The dump at the start of standard output, as one line: each node as its
// dump text (a NAME as its name, a NUMBER literal as its value) with its
// children in brackets, NIL for a missing node.
std::string dumpShape(const std::string& out) {
  // A node whose children may still be arriving. Its text holds the children folded in so far and
  // lacks the closing bracket, as in "-[a" while b is still open.
  struct Open {
    std::string text;
    std::size_t depth;
    bool hasChildren;
  };
  std::string result;
  std::vector<Open> open;
  // Finishes every open node at this depth or deeper, folding each into its parent. For "a - b -
  // c" the stack holds STMTSEQUENCE, "-", "-[a" and "b" when c arrives at depth 2. Then b folds in
  // to give "-[a, b", which is closed and folded into the outer "-" as "-[-[a, b]", ready for c.
  auto closeTo = [&](std::size_t depth) {
    while (!open.empty() && open.back().depth >= depth) {
      if (open.back().hasChildren) open.back().text += "]";
      // The text is moved out before pop_back destroys its owner; only then is back() the parent.
      std::string done = std::move(open.back().text);
      open.pop_back();
      if (open.empty()) {
        result += done;
      } else {
        Open& parent = open.back();
        parent.text += parent.hasChildren ? ", " : "[";
        parent.hasChildren = true;
        parent.text += done;
      }
    }
  };
  std::size_t pos = 0;
  while (pos < out.size()) {
    const std::size_t end = out.find('\n', pos);
    if (end == std::string::npos || end == pos) break;  // the dump ends at an empty line
    std::string line = out.substr(pos, end - pos);
    pos = end + 1;
    std::size_t spaces = line.find_first_not_of(' ');
    // The dump indents four spaces per level, so 8 spaces mean depth 2.
    const std::size_t depth = spaces / 4;
    std::string label = line.substr(spaces);
    // "NAME a" becomes "a" and "NUMBER 5" becomes "5". Labels such as "VOL str=vol" stay whole, so
    // a keyword cannot be mistaken for a variable spelled the same way.
    if (label.rfind("NAME ", 0) == 0 || isNumberLiteral(label)) {
      label = label.substr(label.find(' ') + 1);
    }
    // Closing comes before the push, so that the top of the stack is the new node's parent and not
    // an earlier sibling.
    closeTo(depth);
    open.push_back({label, depth, false});
  }
  // No further line arrives to close what is still open. Depth 0 closes everything down to the
  // root, whose text becomes the result.
  closeTo(0);
  return result;
}

// Used by two suites that read shape differently: Grouping gives only the expression and adds the
// enclosing STMTSEQUENCE itself, while Shapes gives the whole tree.
struct ShapeCase {
  const char* source;
  const char* shape;
};

// ---------------------------------------------------------------------------
// Operator precedence and grouping.

class Grouping : public ::testing::TestWithParam<ShapeCase> {};

// Works for sources that are a single statement, since the expected text puts exactly one child
// into the program's sequence.
TEST_P(Grouping, DumpShowsTheGrouping) {
  const Translation r = translate(GetParam().source);
  ASSERT_EQ(r.result, 0) << r.err;
  EXPECT_EQ(dumpShape(r.out), std::string("STMTSEQUENCE[") + GetParam().shape + "]")
      << GetParam().source;
}

// Several rows differ from C and must stay so. % binds tighter than * and than the prefix
// operators -, ! and ~, but looser than ++, and '.' binds looser than %. Conditionals group to the
// left: "a ? b : c ? d : e" is (a ? b : c) ? d : e. With + and in, the operator written second is
// grouped first. In "[[a, i]" the first bracket is the index node's own kind and the second opens
// its children; "([" does the same for parentheses.
INSTANTIATE_TEST_SUITE_P(
    Operators, Grouping,
    ::testing::Values(
        ShapeCase{"a - b - c", "-[-[a, b], c]"},
        ShapeCase{"a % b % c", "%[%[a, b], c]"},
        ShapeCase{"a * b % c", "*[a, %[b, c]]"},
        ShapeCase{"a ? b : c ? d : e", "?[?[a, b, c], d, e]"},
        // The chained assignment is split by the dump's rewrite: the inner
        // assignment first, so a = (b = c).
        ShapeCase{"a = b = c", "STMTSEQUENCE[EQUALS[b, =, c], EQUALS[a, =, b]]"},
        ShapeCase{"a = b + c", "EQUALS[a, =, +[b, c]]"},
        ShapeCase{"a + b = c", "EQUALS[+[a, b], =, c]"},
        ShapeCase{"a ? b : c = d", "EQUALS[?[a, b, c], =, d]"},
        ShapeCase{"-a * b", "*[UNARYMINUS[a], b]"},
        ShapeCase{"-a % b", "UNARYMINUS[%[a, b]]"},
        ShapeCase{"-a.vol", "UNARYMINUS[.[a, VOL str=vol]]"},
        ShapeCase{"!a * b", "*[BANG[a], b]"},
        ShapeCase{"!a % b", "BANG[%[a, b]]"},
        ShapeCase{"!a.vol", "BANG[.[a, VOL str=vol]]"},
        ShapeCase{"~a * b", "*[~[a], b]"},
        ShapeCase{"~a % b", "~[%[a, b]]"},
        ShapeCase{"~a.vol", "~[.[a, VOL str=vol]]"},
        ShapeCase{"++a % b", "%[PREINC[a, NIL], b]"},
        ShapeCase{"++a.vol", ".[PREINC[a, NIL], VOL str=vol]"},
        ShapeCase{"++a++", "INC[PREINC[a, NIL], a]"},
        ShapeCase{"a % b.vol", ".[%[a, b], VOL str=vol]"},
        ShapeCase{"a * b.vol", "*[a, .[b, VOL str=vol]]"},
        ShapeCase{"-a[i]", "UNARYMINUS[[[a, i]]"},
        ShapeCase{"a + f(x)", "+[a, FUNCCALL[f, x]]"},
        ShapeCase{"a + b in c", "+[a, SYM_IN[b, c]]"},
        ShapeCase{"a in b + c", "SYM_IN[a, +[b, c]]"},
        ShapeCase{"eval a + b", "EVAL[+[a, b]]"},
        ShapeCase{"delete a + b", "SYM_DELETE[+[a, b]]"},
        ShapeCase{"a << b + c", "LSHIFT[a, +[b, c]]"},
        ShapeCase{"a & b == c", "&[a, EQ[b, c]]"},
        ShapeCase{"a || b && c", "OR[a, AND[b, c]]"},
        ShapeCase{"a && b || c", "OR[AND[a, b], c]"},
        ShapeCase{"a | b ^ c & d", "|[a, ^[b, &[c, d]]]"},
        ShapeCase{"a & b ^ c | d", "|[^[&[a, b], c], d]"},
        ShapeCase{"a < b + c", "LT[a, +[b, c]]"},
        ShapeCase{"a >> b << c", "LSHIFT[RSHIFT[a, b], c]"},
        ShapeCase{"a * b / c - d + e", "+[-[/[*[a, b], c], d], e]"},
        ShapeCase{"a + b * c", "+[a, *[b, c]]"},
        ShapeCase{"a ? b : c || d", "?[a, b, OR[c, d]]"},
        ShapeCase{"a || b ? c : d", "?[OR[a, b], c, d]"},
        ShapeCase{"x += a ? b : c", "EQUALS[x, PLUSEQ, ?[a, b, c]]"},
        ShapeCase{"a.vol.pitch", ".[.[a, VOL str=vol], PITCH str=pitch]"},
        ShapeCase{"a++ + b", "+[INC[a, a], b]"},
        ShapeCase{"a + b++", "+[a, INC[b, b]]"},
        ShapeCase{"a + -b", "+[a, UNARYMINUS[b]]"},
        ShapeCase{"a == (b == c)", "EQ[a, ([EQ[b, c]]]"}));

// ---------------------------------------------------------------------------
// The trees of the actions, read back from the dump.

class Shapes : public ::testing::TestWithParam<ShapeCase> {};

// The whole dump is compared, root included, because an empty program dumps as NIL and has no
// sequence around it.
TEST_P(Shapes, DumpShowsTheTree) {
  const Translation r = translate(GetParam().source);
  ASSERT_EQ(r.result, 0) << r.err;
  EXPECT_EQ(dumpShape(r.out), GetParam().shape) << GetParam().source;
}

// Lists nest in opposite directions: arguments to the left, so f(a, b, c) gives ,[,[a, b], c], and
// parameters to the right, ending in NIL. Statements need no separator, and a written ';' is a
// node of its own, yet "a -b" is one subtraction. Omitted parts of a for keep their places as NIL.
// In the a[i]++ row the second child of INC is a ']' leaf, which is why so many brackets end the
// line.
INSTANTIATE_TEST_SUITE_P(
    Actions, Shapes,
    ::testing::Values(
        ShapeCase{"", "NIL"},
        ShapeCase{"{ }", "STMTSEQUENCE[NIL]"},
        ShapeCase{"x = 5;", "STMTSEQUENCE[EQUALS[x, =, 5], ;]"},
        ShapeCase{"a = 1 b = 2", "STMTSEQUENCE[EQUALS[a, =, 1], EQUALS[b, =, 2]]"},
        ShapeCase{"a -b", "STMTSEQUENCE[-[a, b]]"},
        ShapeCase{"f (x) x {y}", "STMTSEQUENCE[FUNCCALL[f, x], SELECTION[x, y]]"},
        ShapeCase{"x++", "STMTSEQUENCE[INC[x, x]]"},
        ShapeCase{"a[i]++", "STMTSEQUENCE[INC[[[a, i], ]]]"},
        ShapeCase{"y = ++x", "STMTSEQUENCE[EQUALS[y, =, PREINC[x, y]]]"},
        ShapeCase{"3.5 vol", "STMTSEQUENCE[DOUBLE[VOL str=vol]]"},
        ShapeCase{"function ? (a) { }", "STMTSEQUENCE[FUNC[?, PRMLIST[PARAM[a], NIL], NIL]]"},
        ShapeCase{"function f(a, b) { return(a) }",
                  "STMTSEQUENCE[FUNC[f, PRMLIST[PARAM[a], PRMLIST[PARAM[b], NIL]], "
                  "STMTSEQUENCE[RETURN[a]]]]"},
        ShapeCase{"function f(a, ...) { }",
                  "STMTSEQUENCE[FUNC[f, PRMLIST[PARAM[a], DOTDOTDOT[DOTDOTDOT, NIL]], NIL]]"},
        ShapeCase{"for (;;) break", "STMTSEQUENCE[FOR[NIL, NIL, NIL, BREAK]]"},
        ShapeCase{"for (k in a) { }", "STMTSEQUENCE[FOR[k, a, NIL]]"},
        ShapeCase{"[1 = 'c']", "STMTSEQUENCE[[[ARRITEMEQ[1, PHRASE phr='c']]]"},
        ShapeCase{"[]", "STMTSEQUENCE[[[NIL]]"},
        ShapeCase{"f(a, b, c)", "STMTSEQUENCE[FUNCCALL[f, ,[,[a, b], c]]]"},
        ShapeCase{"f()", "STMTSEQUENCE[FUNCCALL[f, NIL]]"},
        ShapeCase{"f(a, varg(v))", "STMTSEQUENCE[FUNCCALL[f, VARG[a, v]]]"},
        ShapeCase{"task f(x)", "STMTSEQUENCE[TASK[f, x]]"},
        ShapeCase{"vol = 3 ph.vol", "STMTSEQUENCE[EQUALS[VOL str=vol, =, 3], .[ph, VOL str=vol]]"},
        ShapeCase{"n.number", "STMTSEQUENCE[.[n, NUMBER str=number 0]]"},
        ShapeCase{"$ $$ ?? $3", "STMTSEQUENCE[$, DOLLAR2, QMARK2, OBJECT]"},
        ShapeCase{"x = ??", "STMTSEQUENCE[EQUALS[x, =, QMARK2]]"},
        ShapeCase{"defined($) defined($$) defined x",
                  "STMTSEQUENCE[DEFINED[$], DEFINED[DOLLAR2], DEFINED[x]]"},
        ShapeCase{"if (x) { y = 1; } else { y = 2; }",
                  "STMTSEQUENCE[IF[x, STMTSEQUENCE[EQUALS[y, =, 1], ;], "
                  "STMTSEQUENCE[EQUALS[y, =, 2], ;]]]"}));

// ---------------------------------------------------------------------------
// The parser's edge cases, whole.

struct EdgeCase {
  const char* source;
  // 1 when parsing stopped at a syntax error. A complaint about an unknown node on standard error
  // does not change the 0.
  int result;
  // Can be non-empty even when result is 1, because statements finished before the error are still
  // translated.
  const char* file;  // the translation written to the output file
  const char* err;
  const char* shape;  // of the dump; empty: no dump at all
};

class EdgeCases : public ::testing::TestWithParam<EdgeCase> {};

// Uses EXPECT throughout, since a failed translation is a normal outcome here and the remaining
// outputs still say something about it.
TEST_P(EdgeCases, TranslatesWhatComesBeforeTheError) {
  const EdgeCase& c = GetParam();
  const Translation r = translate(c.source);
  EXPECT_EQ(r.result, c.result);
  EXPECT_EQ(r.file, c.file);
  EXPECT_EQ(r.err, c.err);
  // An empty shape means standard output stays wholly empty, without even the separating line.
  // That differs from "NIL", the dump of an empty program.
  if (*c.shape == '\0') {
    EXPECT_EQ(r.out, "");
  } else {
    // dumpShape stops at the empty line, so the text after it needs the separate check below.
    EXPECT_EQ(dumpShape(r.out), c.shape);
    // The dump, an empty line, the text.
    EXPECT_TRUE(r.out.ends_with("\n\n" + std::string(c.file) + "\n")) << r.out;
  }
}

// What decides the output is whether a statement was complete: "x ]" still yields "x;", while "x =
// 1 +" yields neither dump nor text. In the first if row the ';' ends the statement, so else is
// the error and the ';' is left as a node, code 59. The spellings "styple" in the file and "stype"
// on standard error are both part of the expected bytes.
INSTANTIATE_TEST_SUITE_P(
    Programs, EdgeCases,
    ::testing::Values(
        EdgeCase{"", 0, "", "", "NIL"},
        EdgeCase{"x = 1 } y = 2", 1, "x = 1 ;;", kSyntaxError, "STMTSEQUENCE[EQUALS[x, =, 1]]"},
        EdgeCase{"} x = 1", 1, "", kSyntaxError, "NIL"},
        EdgeCase{"x = 1 +", 1, "", kSyntaxError, ""},
        EdgeCase{"if (x) y = 1; else y = 2", 1, "if ( x ) { y = 1 ; } ; (node styple=59)",
                 ": ZUB! unknown node stype=59\n<time> parse error: syntax error\n",
                 "STMTSEQUENCE[IF[x, EQUALS[y, =, 1]], ;]"},
        EdgeCase{"if (x) y = 1 else y = 2", 0, "if ( x ) { y = 1 ; } else { y = 2 ; };", "",
                 "STMTSEQUENCE[IF[x, EQUALS[y, =, 1], EQUALS[y, =, 2]]]"},
        EdgeCase{"a < b < c", 1, "", kSyntaxError, ""},
        EdgeCase{"a == b != c", 1, "", kSyntaxError, ""},
        EdgeCase{"return x", 1, "", kSyntaxError, ""},
        EdgeCase{"function f(..., a) { }", 1, "", kSyntaxError, ""},
        EdgeCase{"xy(a, b, c)", 1, "", kSyntaxError, ""},
        EdgeCase{"for (1.5 in a) x", 1, "", kSyntaxError, ""},
        EdgeCase{"f(x) )", 1, "f ( x );", kSyntaxError, "STMTSEQUENCE[FUNCCALL[f, x]]"},
        EdgeCase{"x ]", 1, "x;", kSyntaxError, "STMTSEQUENCE[x]"},
        EdgeCase{"x, y", 1, "x;", kSyntaxError, "STMTSEQUENCE[x]"},
        EdgeCase{"x : y", 1, "x;", kSyntaxError, "STMTSEQUENCE[x]"},
        // A character outside the grammar is an unknown token.
        EdgeCase{"x @ y", 1, "x;", kSyntaxError, "STMTSEQUENCE[x]"},
        EdgeCase{"x = @", 1, "", kSyntaxError, ""},
        // A primary without a node of its own is no longer the node before
        // it: x = ?? does not become x = x.
        EdgeCase{"x = ??", 0, "x = (node styple=57349) ;;", ": ZUB! unknown node stype=57349\n",
                 "STMTSEQUENCE[EQUALS[x, =, QMARK2]]"}));


// The table above registers as Programs/EdgeCases, so this plain test can use the suite name
// EdgeCases without mixing two fixture classes in one suite.
TEST(EdgeCases, FortyNestedParenthesesGrowTheStack) {
  constexpr int kDepth = 40;
  const std::string source =
      "x = " + std::string(kDepth, '(') + "y" + std::string(kDepth, ')');
  const Translation r = translate(source);
  ASSERT_EQ(r.result, 0);
  std::string shape = "STMTSEQUENCE[EQUALS[x, =, ";
  std::string text = "x = ";
  // Each level adds a node of kind "(" and its opening bracket to the shape, but a parenthesis and
  // a space to the text.
  for (int i = 0; i < kDepth; ++i) {
    shape += "([";
    text += "( ";
  }
  shape += "y";
  text += "y";
  for (int i = 0; i < kDepth; ++i) {
    shape += "]";
    text += " )";
  }
  // Closes EQUALS and STMTSEQUENCE; the loop has already closed the parentheses.
  shape += "]]";
  text += " ;;";
  EXPECT_EQ(dumpShape(r.out), shape);
  EXPECT_EQ(r.file, text);
  EXPECT_EQ(r.err, "");
}

// ---------------------------------------------------------------------------
// The long syntax-error text.

class VerboseText : public ::testing::Test {
 protected:
  void SetUp() override { QzErrorVerbose = true; }
  // The flag is global. Left on, it would break every later test that compares with kSyntaxError.
  void TearDown() override { QzErrorVerbose = false; }
};

// The expected tokens are listed in only some of the messages. The end of input is named $end and
// a character outside the grammar $unk.
TEST_F(VerboseText, NamesTheUnexpectedTokenAndWhatWouldDo) {
  const std::pair<const char*, const char*> cases[] = {
      {"return x", "<time> parse error: syntax error: unexpected NAME, expecting '('\n"},
      {"a < b < c", "<time> parse error: syntax error: unexpected LT\n"},
      {"function f x", "<time> parse error: syntax error: unexpected NAME, expecting '(' or '{'\n"},
      {"x = 1 }", "<time> parse error: syntax error: unexpected '}'\n"},
      {"x = (1", "<time> parse error: syntax error: unexpected $end\n"},
      {"x = 1 @", "<time> parse error: syntax error: unexpected $unk\n"},
  };
  for (const auto& [source, err] : cases) {
    const Translation r = translate(source);
    EXPECT_EQ(r.result, 1) << source;
    EXPECT_EQ(r.err, err) << source;
  }
}

// ---------------------------------------------------------------------------
// Size and depth.

TEST(Size, AMillionUnclosedParenthesesFailAtEndOfInput) {
  // No statement is ever completed, so the one error message is all that may come out.
  const Translation r = translate(std::string(1'000'000, '('));
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.err, kSyntaxError);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.file, "");
}

TEST(Size, AMillionStatementsTranslate) {
  constexpr std::size_t kCount = 1'000'000;
  std::string source;
  source.reserve(3 * kCount);
  for (std::size_t i = 0; i < kCount; ++i) source += "x\n";
  const Translation r = translate(source);
  ASSERT_EQ(r.result, 0);
  EXPECT_EQ(r.err, "");

  std::string text = "x";
  // The text is 1 + 4 * (kCount - 1) bytes long, as each further statement adds " ; x".
  text.reserve(4 * kCount);
  for (std::size_t i = 1; i < kCount; ++i) text += " ; x";
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings, about four million
  // characters each, on a mismatch.
  EXPECT_TRUE(r.file == text) << "the translation differs";

  std::string out = "STMTSEQUENCE\n";
  // Each dump line takes 11 bytes; the spare 32 cover the first line and the line feeds around the
  // text.
  out.reserve(12 * kCount + text.size() + 32);
  for (std::size_t i = 0; i < kCount; ++i) out += "    NAME x\n";
  out += "\n" + text + "\n";
  EXPECT_TRUE(r.out == out) << "the dump or the text on standard output differs";
}

// Sends standard output to nowhere while it lives: a deep program's dump
// grows with the square of its depth.
class DiscardedStdout {
 public:
  DiscardedStdout() {
    // Pushes out what is already buffered while descriptor 1 still leads to the real output.
    Console::instance().flush();
    saved_ = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);
  }
  ~DiscardedStdout() {
    // The rest of the dump must leave the buffer before descriptor 1 is restored, or it would
    // appear on the real output.
    Console::instance().flush();
    ::dup2(saved_, 1);
    ::close(saved_);
  }

 private:
  // Duplicate of the original descriptor 1, held until the destructor puts it back and closes it.
  int saved_;
};

TEST(Size, AProgramNestedTwentyThousandLevelsTranslates) {
  // Indentation alone comes to about 4 * 20,000 * 20,000 / 2 = 800 million bytes, too much to
  // capture in a string.
  constexpr std::size_t kDepth = 20'000;
  const std::string source =
      "x = " + std::string(kDepth, '(') + "1" + std::string(kDepth, ')') + "\n";
  StringSink sink;
  std::string err;
  int result;
  {
    // Limited to this block so that standard output is back before the checks report anything.
    DiscardedStdout quiet;
    // With no string given for standard output, the dump goes to descriptor 1, which now leads to
    // /dev/null; only standard error is kept.
    Console::instance().capture(nullptr, &err);
    result = translateProgram(source, &sink);
    Console::instance().capture(nullptr, nullptr);
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(err, "");
  std::string text = "x = ";
  for (std::size_t i = 0; i < kDepth; ++i) text += "( ";
  text += "1";
  for (std::size_t i = 0; i < kDepth; ++i) text += " )";
  text += " ;;";
  EXPECT_TRUE(sink.data == text) << "the translation differs";
}

}  // namespace
}  // namespace qz
