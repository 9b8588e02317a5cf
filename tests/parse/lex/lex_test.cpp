// Token recognition: token streams (codes and node payloads) and the exact
// diagnostics written while they are read. See lex_harness.h for the form
// of a stream: "NAME{x}" is a token with a node, "'+'" a token that leaves
// the value record untouched, "!text" what was written to standard error.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include <string>
#include <vector>

#include "lex_harness.h"
#include "word_table.h"

namespace qz::testing {
namespace {

using namespace std::string_literals;

TEST(LexOperators, EveryRowOfTheOperatorTable) {
  expectStreams({
      {"!=", {"NE", "EOF"}},
      {"!x", {"BANG", "NAME{x}", "EOF"}},
      {"!", {"BANG", "EOF"}},
      {"&=", {"AMPEQ", "EOF"}},
      {"&&", {"AND", "EOF"}},
      {"&x", {"'&'", "NAME{x}", "EOF"}},
      {"*=", {"MULEQ", "EOF"}},
      {"*x", {"'*'", "NAME{x}", "EOF"}},
      {"+=", {"PLUSEQ", "EOF"}},
      {"++", {"INC", "EOF"}},
      {"+x", {"'+'", "NAME{x}", "EOF"}},
      {"-=", {"MINUSEQ", "EOF"}},
      {"--", {"DEC", "EOF"}},
      {"-x", {"'-'", "NAME{x}", "EOF"}},
      {"/=", {"DIVEQ", "EOF"}},
      {"/x", {"'/'", "NAME{x}", "EOF"}},
      {"<=", {"LE", "EOF"}},
      {"<<=", {"LSHIFTEQ", "EOF"}},
      {"<<x", {"LSHIFT", "NAME{x}", "EOF"}},
      {"<<", {"LSHIFT", "EOF"}},
      {"<x", {"LT", "NAME{x}", "EOF"}},
      {"==", {"EQ", "EOF"}},
      {"=x", {"'='", "NAME{x}", "EOF"}},
      {">=", {"GE", "EOF"}},
      {">>=", {"RSHIFTEQ", "EOF"}},
      {">>x", {"RSHIFT", "NAME{x}", "EOF"}},
      {">>", {"RSHIFT", "EOF"}},
      {">x", {"GT", "NAME{x}", "EOF"}},
      {"??", {"QMARK2", "EOF"}},
      {"?x", {"'?'", "NAME{x}", "EOF"}},
      {"^=", {"XOREQ", "EOF"}},
      {"^x", {"'^'", "NAME{x}", "EOF"}},
      {"|=", {"OREQ", "EOF"}},
      {"||", {"OR", "EOF"}},
      {"|x", {"'|'", "NAME{x}", "EOF"}},
      {"~~", {"REGEXEQ", "EOF"}},
      {"~x", {"'~'", "NAME{x}", "EOF"}},
  });
}

TEST(LexOperators, LongestMatchAndWhatIsGivenBack) {
  expectStreams({
      {"a<<=b", {"NAME{a}", "LSHIFTEQ", "NAME{b}", "EOF"}},
      {"a<<b", {"NAME{a}", "LSHIFT", "NAME{b}", "EOF"}},
      {"a< <b", {"NAME{a}", "LT", "LT", "NAME{b}", "EOF"}},
      {"<<<=", {"LSHIFT", "LE", "EOF"}},
      {">>>=", {"RSHIFT", "GE", "EOF"}},
      {"+++", {"INC", "'+'", "EOF"}},
      {"!==", {"NE", "'='", "EOF"}},
      {"===", {"EQ", "'='", "EOF"}},
      {"&&&", {"AND", "'&'", "EOF"}},
      {"~~~", {"REGEXEQ", "'~'", "EOF"}},
      // No %=, no -> and no comment starting with /.
      {"%=", {"'%'{}", "'='", "EOF"}},
      {"->", {"'-'", "GT", "EOF"}},
      {"//x", {"'/'", "'/'", "NAME{x}", "EOF"}},
      {"a-=-b", {"NAME{a}", "MINUSEQ", "'-'", "NAME{b}", "EOF"}},
  });
}

TEST(LexWords, EveryKeywordSpellingKeepsItsWord) {
  // Written out here rather than taken from the keyword table, so that a
  // wrong or missing entry in that table shows.
  const std::vector<std::pair<std::string, int>> words = {
      {"function", FUNC},   {"return", RETURN},     {"if", IF},
      {"else", ELSE},       {"while", WHILE},       {"for", FOR},
      {"in", SYM_IN},       {"break", BREAK},       {"continue", CONTINUE},
      {"task", TASK},       {"eval", EVAL},         {"vol", VOL},
      {"volume", VOL},      {"vel", VOL},           {"velocity", VOL},
      {"chan", CHAN},       {"channel", CHAN},      {"pitch", PITCH},
      {"time", TIME},       {"dur", DUR},           {"duration", DUR},
      {"length", LENGTH},   {"type", TYPE},         {"defined", DEFINED},
      {"undefine", UNDEFINE}, {"delete", SYM_DELETE}, {"flags", FLAGS},
      {"varg", VARG},       {"attrib", ATTRIB},     {"nargs", NARGS},
      {"typeof", TYPEOF},   {"xy", XY},             {"port", PORT},
  };
  std::vector<LexCase> cases;
  for (const auto& [word, code] : words) {
    cases.push_back({word + ";", {codeName(code) + "{" + word + "}", "';'{}", "EOF"}});
  }
  // The word `number` shares its token with integer literals; its node
  // keeps the word and a zero value.
  cases.push_back({"number;", {"NUMBER{0 number}", "';'{}", "EOF"}});
  expectStreams(cases);
  EXPECT_EQ(Keywords().size(), words.size() + 1);
}

TEST(LexWords, NamesAndCaseSensitivity) {
  expectStreams({
      {"Velocity", {"NAME{Velocity}", "EOF"}},
      {"Pitch", {"NAME{Pitch}", "EOF"}},
      {"Vol", {"NAME{Vol}", "EOF"}},
      {"IF", {"NAME{IF}", "EOF"}},
      {"functions", {"NAME{functions}", "EOF"}},
      {"in_", {"NAME{in_}", "EOF"}},
      {"x_1", {"NAME{x_1}", "EOF"}},
      {"_", {"NAME{_}", "EOF"}},
      {"__a9_", {"NAME{__a9_}", "EOF"}},
      {"1x", {"NUMBER{1}", "NAME{x}", "EOF"}},
      {"a.vol", {"NAME{a}", "'.'", "VOL{vol}", "EOF"}},
      {"if(x)else{}", {"IF{if}", "'('{}", "NAME{x}", "')'{}", "ELSE{else}", "'{'{}", "'}'{}", "EOF"}},
      // A non-ASCII letter ends a name and is a token of its own.
      {"\xc3\xa9", {"#233{}", "EOF"}},
      {"a\xc3\xa9z", {"NAME{a}", "#233{}", "NAME{z}", "EOF"}},
      // A dropped byte is invisible to the name around it.
      {"a\xff" "b", {"!<time> invalid utf8\n", "NAME{ab}", "EOF"}},
  });
}

TEST(LexSingleCharacters, EveryOtherCharacterIsItsOwnTokenWithANode) {
  expectStreams({
      {"%(),:;[]{}", {"'%'{}", "'('{}", "')'{}", "','{}", "':'{}", "';'{}", "'['{}", "']'{}",
                      "'{'{}", "'}'{}", "EOF"}},
      {"\\@`", {"'\\'{}", "'@'{}", "'`'{}", "EOF"}},
      // Only blank, tab, line feed and carriage return are white space.
      {" \t\r\n;\f;\v", {"';'{}", "#12{}", "';'{}", "#11{}", "EOF"}},
      {"\x01\x7f", {"#1{}", "#127{}", "EOF"}},
      {"\xf0\x9f\x8e\xb5", {"#127925{}", "EOF"}},
      {"\xef\xbf\xbd", {"#65533{}", "EOF"}},
  });
}

TEST(LexNumbers, LeadingZero) {
  expectStreams({
      {"0x1F", {"INTEGER{NUMBER:31}", "EOF"}},
      {"0X1F", {"INTEGER{NUMBER:0}", "NAME{X1F}", "EOF"}},
      {"0x1b", {"INTEGER{NUMBER:27}", "EOF"}},
      {"0xb", {"INTEGER{NUMBER:11}", "EOF"}},
      {"0x10q", {"INTEGER{NUMBER:1536}", "EOF"}},
      {"0x", {"INTEGER{NUMBER:0}", "EOF"}},
      {"0xg", {"INTEGER{NUMBER:0}", "NAME{g}", "EOF"}},
      {"0xfFaA", {"INTEGER{NUMBER:65450}", "EOF"}},
      {"017", {"INTEGER{NUMBER:15}", "EOF"}},
      {"08", {"!Invalid octal number!\n", "INTEGER{NUMBER:8}", "EOF"}},
      {"018", {"INTEGER{NUMBER:16}", "EOF"}},
      {"0999", {"!Invalid octal number!\n", "INTEGER{NUMBER:657}", "EOF"}},
      {"09b", {"!Invalid octal number!\n", "INTEGER{NUMBER:864}", "EOF"}},
      {"017q", {"INTEGER{NUMBER:1440}", "EOF"}},
      {"0", {"INTEGER{NUMBER:0}", "EOF"}},
      {"00", {"INTEGER{NUMBER:0}", "EOF"}},
      {"0b", {"INTEGER{NUMBER:0}", "EOF"}},
      {"0q", {"INTEGER{NUMBER:0}", "EOF"}},
      {"0bb", {"INTEGER{NUMBER:0}", "NAME{b}", "EOF"}},
      {"0abc", {"INTEGER{NUMBER:0}", "NAME{abc}", "EOF"}},
      {"0e5", {"INTEGER{NUMBER:0}", "NAME{e5}", "EOF"}},
      {"0;", {"INTEGER{NUMBER:0}", "';'{}", "EOF"}},
      // A dot after the zero hands over to the decimal reader.
      {"0.5", {"DOUBLE{0.5}", "EOF"}},
      {"0.x", {"NUMBER{0}", "'.'", "NAME{x}", "EOF"}},
      {"0.e2", {"DOUBLE{0}", "EOF"}},
  });
}

TEST(LexNumbers, HexadecimalAndOctalWrapModulo64Bits) {
  expectStreams({
      {"0x7FFFFFFFFFFFFFFF", {"INTEGER{NUMBER:9223372036854775807}", "EOF"}},
      {"0x8000000000000000", {"INTEGER{NUMBER:-9223372036854775808}", "EOF"}},
      {"0xFFFFFFFFFFFFFFFF", {"INTEGER{NUMBER:-1}", "EOF"}},
      {"0x10000000000000001", {"INTEGER{NUMBER:1}", "EOF"}},
      {"01777777777777777777777", {"INTEGER{NUMBER:-1}", "EOF"}},
      {"02000000000000000000001", {"INTEGER{NUMBER:1}", "EOF"}},
      {"0x0200000000000001q", {"INTEGER{NUMBER:-4611686018427387808}", "EOF"}},
  });
}

TEST(LexNumbers, DecimalIntegersAndDoubles) {
  expectStreams({
      {"7", {"NUMBER{7}", "EOF"}},
      {"2b", {"NUMBER{192}", "EOF"}},
      {"2q", {"NUMBER{192}", "EOF"}},
      {"2bq", {"NUMBER{192}", "NAME{q}", "EOF"}},
      {"1.5b", {"DOUBLE{1.5}", "NAME{b}", "EOF"}},
      {"1e3b", {"DOUBLE{1000}", "NAME{b}", "EOF"}},
      {"1e3", {"DOUBLE{1000}", "EOF"}},
      {"1e+3", {"DOUBLE{1000}", "EOF"}},
      {"1.e3", {"DOUBLE{1000}", "EOF"}},
      {"25e-1", {"DOUBLE{2.5}", "EOF"}},
      {"1E3", {"NUMBER{1}", "NAME{E3}", "EOF"}},
      {"1e", {"!Unrecognized float? (1e) assuming 0.0\n", "DOUBLE{0}", "EOF"}},
      {"1e+", {"!Unrecognized float? (1e+) assuming 0.0\n", "DOUBLE{0}", "EOF"}},
      {"1e+-3", {"!Unrecognized float? (1e+) assuming 0.0\n", "DOUBLE{0}", "'-'", "NUMBER{3}", "EOF"}},
      {"1ee3", {"!Unrecognized float? (1ee3) assuming 0.0\n", "DOUBLE{0}", "EOF"}},
      {"2else", {"!Unrecognized float? (2e) assuming 0.0\n", "DOUBLE{0}", "NAME{lse}", "EOF"}},
      {"1-2", {"NUMBER{1}", "'-'", "NUMBER{2}", "EOF"}},
      {"1.2.3", {"!Unrecognized float? (1.2.3) assuming 0.0\n", "DOUBLE{0}", "EOF"}},
      {".5", {"DOUBLE{0.5}", "EOF"}},
      {"0.5", {"DOUBLE{0.5}", "EOF"}},
      {"1.x", {"NUMBER{1}", "'.'", "NAME{x}", "EOF"}},
      {"1.", {"NUMBER{1}", "'.'", "EOF"}},
      {"1...5", {"NUMBER{1}", "DOTDOTDOT", "NUMBER{5}", "EOF"}},
      {"1..5", {"NUMBER{1}", "!.. is not valid - perhaps you meant ... ?\n", "'.'", "NUMBER{5}", "EOF"}},
      {"1x", {"NUMBER{1}", "NAME{x}", "EOF"}},
      {"12;", {"NUMBER{12}", "';'{}", "EOF"}},
  });
}

TEST(LexNumbers, DecimalIntegersAreExact) {
  expectStreams({
      // Above 2^53 a double would round these.
      {"9007199254740993", {"NUMBER{9007199254740993}", "EOF"}},
      {"9223372036854775807", {"NUMBER{9223372036854775807}", "EOF"}},
      {"9223372036854775808",
       {"!Unrecognized integer? (9223372036854775808) assuming 0\n", "NUMBER{0}", "EOF"}},
      {"99999999999999999999999",
       {"!Unrecognized integer? (99999999999999999999999) assuming 0\n", "NUMBER{0}", "EOF"}},
      // The beat product is checked as well; the message shows the digits
      // without the suffix letter.
      {"96076792050570581b", {"NUMBER{9223372036854775776}", "EOF"}},
      {"96076792050570582b",
       {"!Unrecognized integer? (96076792050570582) assuming 0\n", "NUMBER{0}", "EOF"}},
      {"9223372036854775807q",
       {"!Unrecognized integer? (9223372036854775807) assuming 0\n", "NUMBER{0}", "EOF"}},
  });
}

TEST(LexNumbers, FloatRange) {
  expectStreams({
      // Too small converts to the nearest double without a message.
      {"1e-400", {"DOUBLE{0}", "EOF"}},
      {"4e-320", {"DOUBLE{4e-320}", "EOF"}},
      {"3e-324", {"DOUBLE{5e-324}", "EOF"}},
      {"2e-324", {"DOUBLE{0}", "EOF"}},
      {"1e-99999999999999999999999", {"DOUBLE{0}", "EOF"}},
      {"0." + std::string(400, '0') + "1", {"DOUBLE{0}", "EOF"}},
      {"0.0e99999", {"DOUBLE{0}", "EOF"}},
      // Too large is reported.
      {"1e400", {"!Unrecognized float? (1e400) assuming 0.0\n", "DOUBLE{0}", "EOF"}},
      {"1.8e308", {"!Unrecognized float? (1.8e308) assuming 0.0\n", "DOUBLE{0}", "EOF"}},
      {"1.7976931348623157e308", {"DOUBLE{1.7976931348623157e+308}", "EOF"}},
      {"0.0001e99999999999999999999",
       {"!Unrecognized float? (0.0001e99999999999999999999) assuming 0.0\n", "DOUBLE{0}", "EOF"}},
      {std::string(400, '1') + ".5",
       {"!Unrecognized float? (" + std::string(400, '1') + ".5) assuming 0.0\n", "DOUBLE{0}", "EOF"}},
  });
}

TEST(LexDots, DotEllipsisOrNumber) {
  expectStreams({
      {".", {"'.'", "EOF"}},
      {"...", {"DOTDOTDOT", "EOF"}},
      {"....", {"DOTDOTDOT", "'.'", "EOF"}},
      {"..x", {"!.. is not valid - perhaps you meant ... ?\n", "'.'", "NAME{x}", "EOF"}},
      {"..", {"!.. is not valid - perhaps you meant ... ?\n", "'.'", "EOF"}},
      {".x", {"'.'", "NAME{x}", "EOF"}},
      {".e5", {"'.'", "NAME{e5}", "EOF"}},
      {"a.b", {"NAME{a}", "'.'", "NAME{b}", "EOF"}},
      {".5.5", {"!Unrecognized float? (.5.5) assuming 0.0\n", "DOUBLE{0}", "EOF"}},
  });
}

TEST(LexDollar, References) {
  expectStreams({
      {"$$", {"DOLLAR2", "EOF"}},
      {"$$$", {"DOLLAR2", "'$'", "EOF"}},
      {"$12", {"OBJECT{12}", "EOF"}},
      {"$-3", {"OBJECT{-3}", "EOF"}},
      {"$x", {"'$'", "NAME{x}", "EOF"}},
      {"$", {"'$'", "EOF"}},
      {"$-", {"OBJECT{0}", "EOF"}},
      {"$-x", {"OBJECT{0}", "NAME{x}", "EOF"}},
      {"$1 2", {"OBJECT{1}", "NUMBER{2}", "EOF"}},
      {"$007", {"OBJECT{7}", "EOF"}},
      {"$ 1", {"'$'", "NUMBER{1}", "EOF"}},
      // Digits beyond 64 bits wrap without a message.
      {"$9223372036854775808", {"OBJECT{-9223372036854775808}", "EOF"}},
      {"$18446744073709551617", {"OBJECT{1}", "EOF"}},
      {"$-18446744073709551615", {"OBJECT{1}", "EOF"}},
  });
}

TEST(LexStrings, Literals) {
  expectStreams({
      {R"("ab")", {R"(STRING{"ab"})", "EOF"}},
      {R"("")", {R"(STRING{""})", "EOF"}},
      {R"("a'b(#c" x)", {R"(STRING{"a'b(#c"})", "NAME{x}", "EOF"}},
      {"\"a\nb\"", {"!newline inside string\n", "STRING{\"a\nb\"}", "EOF"}},
      {"\"\xc3\xa9\"", {"STRING{\"\xc3\xa9\"}", "EOF"}},
      {"\"a\xff" "b\"", {"!<time> invalid utf8\n", "STRING{\"ab\"}", "EOF"}},
      {R"("ab)", {"!missing ending-quote on string\n", "EOF"}},
      {"\"", {"!missing ending-quote on string\n", "EOF"}},
  });
}

TEST(LexStrings, NamesAndStringsReadStraightFromTheSourceOrAfterAGivenBackCharacter) {
  // A name or string lying whole in the source is kept as a view of it;
  // one that starts with a character given back, or ends where reading on
  // has a side effect, is read by the general rule. Both give one text.
  expectStreams({
      {"ab", {"NAME{ab}", "EOF"}},
      {"ab;", {"NAME{ab}", "';'{}", "EOF"}},
      {"ab\xff" "cd;", {"!<time> invalid utf8\n", "NAME{abcd}", "';'{}", "EOF"}},
      {"ab\xc3\xa9", {"NAME{ab}", "#233{}", "EOF"}},
      {"a.b", {"NAME{a}", "'.'", "NAME{b}", "EOF"}},
      {R"(a."s" "t\tu")", {"NAME{a}", "'.'", R"(STRING{"s"})", R"(STRING{"t\tu"})", "EOF"}},
  });
}

TEST(LexStrings, EscapesLeaveAValidGoLiteral) {
  expectStreams({
      // Kept as written.
      {R"("\"")", {R"(STRING{"\""})", "EOF"}},
      {R"("a\"b" c)", {R"(STRING{"a\"b"})", "NAME{c}", "EOF"}},
      {R"("\\")", {R"(STRING{"\\"})", "EOF"}},
      {R"("\b\f\n\r\t\v")", {R"(STRING{"\b\f\n\r\t\v"})", "EOF"}},
      // A single quote needs no backslash in a Go string.
      {R"("it\'s")", {R"(STRING{"it's"})", "EOF"}},
      // Octal escapes become exactly three digits, or \u beyond one byte.
      {R"("\0")", {R"(STRING{"\000"})", "EOF"}},
      {R"("\012")", {R"(STRING{"\012"})", "EOF"}},
      {R"("\0101")", {R"(STRING{"\101"})", "EOF"}},
      {R"("\0377")", {R"(STRING{"\377"})", "EOF"}},
      {R"("\0400")", {R"(STRING{"\u0100"})", "EOF"}},
      {R"("\0777")", {R"(STRING{"\u01ff"})", "EOF"}},
      {R"("\01017")", {R"(STRING{"\1017"})", "EOF"}},
      {R"("\08")", {R"(STRING{"\0008"})", "EOF"}},
      {R"("\07x")", {R"(STRING{"\007x"})", "EOF"}},
      // A backslash before a line feed continues the line.
      {"\"a\\\nb\"", {R"(STRING{"ab"})", "EOF"}},
      // Anything else is reported and dropped with its backslash.
      {R"("a\qb")", {"!Unrecognized backslashed character (q) is ignored\n", R"(STRING{"ab"})", "EOF"}},
      {R"("\1")", {"!Unrecognized backslashed character (1) is ignored\n", R"(STRING{""})", "EOF"}},
      {R"("\a\x")",
       {"!Unrecognized backslashed character (a) is ignored\n"
        "Unrecognized backslashed character (x) is ignored\n",
        R"(STRING{""})", "EOF"}},
      {"\"\\\xc3\xa9\"", {"!Unrecognized backslashed character (\xc3\xa9) is ignored\n", R"(STRING{""})", "EOF"}},
      // End of input after the backslash or inside an octal escape.
      {R"("ab\)", {"!missing ending-quote on string\n", "EOF"}},
      {R"("\01)", {"!missing ending-quote on string\n", "EOF"}},
  });
}

TEST(LexPhrases, Literals) {
  expectStreams({
      {"'c e g'", {"PHRASE{'c e g'}", "EOF"}},
      {"''", {"PHRASE{''}", "EOF"}},
      {"x='c' y", {"NAME{x}", "'='", "PHRASE{'c'}", "NAME{y}", "EOF"}},
      {"'a (b) c'", {"PHRASE{'a (b) c'}", "EOF"}},
      {"'{a} [b \"c\"] # d\ne'", {"PHRASE{'{a} [b \"c\"] # d\ne'}", "EOF"}},
      {"'a } b'", {"PHRASE{'a } b'}", "EOF"}},
      {"'(it''s)'", {"PHRASE{'(it''s)'}", "EOF"}},
      {"'abc", {"!Unterminated phrase in input?\n", "EOF"}},
      // An apostrophe inside brackets opens a nested quote.
      {"'x (it's) y'", {"!Unterminated phrase in input?\n", "EOF"}},
      // So does one inside a nested double quote.
      {"'a \"it's\" b'", {"!Unterminated phrase in input?\n", "EOF"}},
  });
}

TEST(LexComments, PoundLines) {
  expectStreams({
      {"# hi\nx", {"NAME{x}", "EOF"}},
      {"x # c ; y\ny", {"NAME{x}", "NAME{y}", "EOF"}},
      {"x# c", {"NAME{x}", "EOF"}},
      {"#a\n#b\r#c\nz", {"NAME{z}", "EOF"}},
      {"#define X 1\ny", {"!Need to implement #define\n", "NAME{y}", "EOF"}},
      {"#include <f>\ny", {"!Need to implement #include\n", "NAME{y}", "EOF"}},
      {"#defined\n", {"!Need to implement #define\n", "EOF"}},
      {"x #define", {"NAME{x}", "!Need to implement #define\n", "EOF"}},
      {"# define\n#Define\n#includ", {"EOF"}},
      {"#\xff\ny", {"!<time> invalid utf8\n", "NAME{y}", "EOF"}},
      {"'#'", {"PHRASE{'#'}", "EOF"}},
  });
}

TEST(LexEndOfInput, NulByteAndEndOfInput) {
  expectStreams({
      {"", {"EOF"}},
      {" \n\t\r ", {"EOF"}},
      // The decimal and `$` readers stop at the 0 without giving it back,
      // so what follows a NUL byte is read on.
      {"x = 1\0y = 2"s, {"NAME{x}", "'='", "NUMBER{1}", "NAME{y}", "'='", "NUMBER{2}", "EOF"}},
      {"$5\0y"s, {"OBJECT{5}", "NAME{y}", "EOF"}},
      {"1e\0y"s, {"!Unrecognized float? (1e) assuming 0.0\n", "DOUBLE{0}", "NAME{y}", "EOF"}},
      // Every other reader gives the 0 back: the parser sees end of input.
      {"x = a\0y = 2"s, {"NAME{x}", "'='", "NAME{a}", "EOF", "NAME{y}", "'='", "NUMBER{2}", "EOF"}},
      {"x = 0\0y"s, {"NAME{x}", "'='", "INTEGER{NUMBER:0}", "EOF", "NAME{y}", "EOF"}},
      {"0x1\0y"s, {"INTEGER{NUMBER:1}", "EOF", "NAME{y}", "EOF"}},
      {"1.\0y"s, {"NUMBER{1}", "'.'", "EOF", "NAME{y}", "EOF"}},
      {"+\0y"s, {"'+'", "EOF", "NAME{y}", "EOF"}},
      {"$\0y"s, {"'$'", "EOF", "NAME{y}", "EOF"}},
      {"\0\0;"s, {"EOF", "EOF", "';'{}", "EOF"}},
      {"\"ab\0cd\""s, {"!missing ending-quote on string\n", "EOF", "NAME{cd}",
                      "!missing ending-quote on string\n", "EOF"}},
      {"\"a\\\0b\""s, {"!missing ending-quote on string\n", "EOF", "NAME{b}",
                      "!missing ending-quote on string\n", "EOF"}},
      {"'a\0b'"s, {"!Unterminated phrase in input?\n", "EOF", "NAME{b}",
                  "!Unterminated phrase in input?\n", "EOF"}},
      {"#c\0x"s, {"NAME{x}", "EOF"}},
  });
}

TEST(LexUtf8, InvalidBytesAreDroppedWithOneLogLineEach) {
  expectStreams({
      // The two bytes of a three-byte sequence cut short, then `a`.
      {"\xe2\x82" "a", {"!<time> invalid utf8\n<time> invalid utf8\n", "NAME{a}", "EOF"}},
      {"\xc0\x80;", {"!<time> invalid utf8\n<time> invalid utf8\n", "';'{}", "EOF"}},
      {"\xed\xa0\x80;",
       {"!<time> invalid utf8\n<time> invalid utf8\n<time> invalid utf8\n", "';'{}", "EOF"}},
      {"x\xf0\x9f\x8e", {"!<time> invalid utf8\n<time> invalid utf8\n<time> invalid utf8\n", "NAME{x}", "EOF"}},
  });
}

TEST(LexValueRecord, NamesShareALeafAndTokensWithoutANodeLeaveTheRecord) {
  Arena arena;
  StringSink sink;
  const std::string input = "a b a ( ( + 1";
  QzLex lex(input, &sink, arena);
  QzSymType v{};
  ASSERT_EQ(lex.Lex(&v), NAME);
  Node* a = v.node;
  ASSERT_EQ(lex.Lex(&v), NAME);
  Node* b = v.node;
  EXPECT_NE(b, a) << "distinct names have distinct leaves";
  EXPECT_EQ(b->name(), "b");
  ASSERT_EQ(lex.Lex(&v), NAME);
  EXPECT_EQ(v.node, a) << "a name seen before reuses its leaf";
  EXPECT_EQ(a->name(), "a");
  EXPECT_TRUE(a->children().empty());
  ASSERT_EQ(lex.Lex(&v), '(');
  EXPECT_NE(v.node, a);
  ASSERT_EQ(lex.Lex(&v), '(');
  EXPECT_EQ(v.node->stype(), '(');
  Node* paren = v.node;
  ASSERT_EQ(lex.Lex(&v), '+');
  EXPECT_EQ(v.node, paren) << "an operator keeps the previous node in the record";
  ASSERT_EQ(lex.Lex(&v), NUMBER);
  EXPECT_EQ(v.node->num(), 1);
  EXPECT_EQ(v.yys, 0);
}

TEST(LexValueRecord, NamesPastTheTableLimitStillCarryTheirOwnText) {
  // Past the limit of remembered names, new names get leaves that are not
  // remembered; each must still carry its own text, and remembered names
  // must still be found.
  const auto nameOf = [](std::size_t i) {
    std::string name = std::to_string(i);
    name.insert(name.begin(), 'n');
    return name;
  };
  Arena arena;
  StringSink sink;
  const std::size_t count = WordTable::kMaxNames + 100;
  std::string input;
  for (std::size_t i = 0; i < count; ++i) input.append(nameOf(i)).push_back(' ');
  const std::string early = "n7";
  const std::string late = nameOf(count - 1);
  input += early + " " + late + " " + late + " while";
  QzLex lex(input, &sink, arena);
  QzSymType v{};
  Node* earlyLeaf = nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    ASSERT_EQ(lex.Lex(&v), NAME);
    ASSERT_EQ(v.node->name(), nameOf(i));
    if (i == 7) earlyLeaf = v.node;
  }
  ASSERT_EQ(lex.Lex(&v), NAME);
  EXPECT_EQ(v.node, earlyLeaf);
  ASSERT_EQ(lex.Lex(&v), NAME);
  EXPECT_EQ(v.node->name(), late);
  ASSERT_EQ(lex.Lex(&v), NAME);
  EXPECT_EQ(v.node->name(), late);
  EXPECT_EQ(lex.Lex(&v), WHILE);
}

TEST(LexValueRecord, NamesMadeToShareAHomeSlotKeepTheirTextAndTheReservedWords) {
  // Names whose hashes agree in their low 12 bits with a reserved word's
  // share its home slot in every table size this input reaches; past the
  // slots a lookup looks at, they are no longer remembered. Each must still
  // carry its own text, and the reserved word must still be found.
  const uint32_t home = WordTable::hash("while") & 0xFFFu;
  std::vector<std::string> names;
  for (uint64_t i = 0; names.size() < 2 * WordTable::kMaxProbe + 10; ++i) {
    std::string name = std::to_string(i);
    name.insert(name.begin(), 'v');
    if ((WordTable::hash(name) & 0xFFFu) == home) names.push_back(name);
  }
  std::string input;
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::string& name : names) input.append(name).push_back(' ');
    input += "while ";
  }
  Arena arena;
  StringSink sink;
  QzLex lex(input, &sink, arena);
  QzSymType v{};
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::string& name : names) {
      ASSERT_EQ(lex.Lex(&v), NAME) << name;
      ASSERT_EQ(v.node->name(), name);
    }
    EXPECT_EQ(lex.Lex(&v), WHILE);
  }
  EXPECT_EQ(lex.Lex(&v), 0);
}

TEST(LexValueRecord, WordTextsCompareByteForByteAtEveryLength) {
  // A word is compared with a remembered one in a few wide loads: a
  // difference in any byte, at any length, must still tell them apart, and
  // no load may reach past the words (each sits at the very end of its
  // buffer here, so a load beyond it would be seen by the sanitizers).
  for (std::size_t n = 0; n <= 24; ++n) {
    const std::string text = std::string("while_abcdefghijklmnopqrstuvwxyz").substr(0, n);
    const auto a = std::make_unique<char[]>(n + 1);
    const auto b = std::make_unique<char[]>(n + 1);
    char* const atA = a.get() + 1;
    char* const atB = b.get() + 1;
    std::memcpy(atA, text.data(), n);
    std::memcpy(atB, text.data(), n);
    EXPECT_TRUE(WordTable::sameText(atA, atB, n)) << n;
    for (std::size_t at = 0; at < n; ++at) {
      atB[at] = static_cast<char>(atB[at] ^ 0x20);
      EXPECT_FALSE(WordTable::sameText(atA, atB, n)) << n << " " << at;
      atB[at] = atA[at];
    }
  }
}

TEST(LexInPlace, TokensAtEveryOffsetAndAtTheEndOfTheInput) {
  // Tokens, white space and `#` lines are scanned many bytes at a time
  // where the input leaves room, and byte by byte near its end. Each case is
  // read from a buffer of its exact size (a read past the end shows under
  // the sanitizers) after every number of blanks up to two scan widths, so
  // that every token starts and ends at every position relative to a scan
  // and to the end of the input.
  const std::vector<LexCase> cases = {
      {"a", {"NAME{a}", "EOF"}},
      {"abcdefg abcdefgh abcdefghi",
       {"NAME{abcdefg}", "NAME{abcdefgh}", "NAME{abcdefghi}", "EOF"}},
      {"abcdefghijklmno_ abcdefghijklmnop9 Z23456789_123456789_123456789_123",
       {"NAME{abcdefghijklmno_}", "NAME{abcdefghijklmnop9}", "NAME{Z23456789_123456789_123456789_123}", "EOF"}},
      {"while velocity(x)", {"WHILE{while}", "VOL{velocity}", "'('{}", "NAME{x}", "')'{}", "EOF"}},
      // A name that ends at a byte the reader must decode.
      {"name\xc3\xa9", {"NAME{name}", "#233{}", "EOF"}},
      {"abcdefghijklmnopqrs\xff" "t", {"!<time> invalid utf8\n", "NAME{abcdefghijklmnopqrst}", "EOF"}},
      {"7 0 123456789012345678 9223372036854775807",
       {"NUMBER{7}", "INTEGER{NUMBER:0}", "NUMBER{123456789012345678}", "NUMBER{9223372036854775807}", "EOF"}},
      {"12345678901234567890",
       {"!Unrecognized integer? (12345678901234567890) assuming 0\n", "NUMBER{0}", "EOF"}},
      {"1.5 2b 0x10", {"DOUBLE{1.5}", "NUMBER{192}", "INTEGER{NUMBER:16}", "EOF"}},
      {"\"0123456789abcdefghij\" \"\"", {"STRING{\"0123456789abcdefghij\"}", "STRING{\"\"}", "EOF"}},
      {"\"0123456789abcdef\\n\"", {"STRING{\"0123456789abcdef\\n\"}", "EOF"}},
      {"\"an unterminated string", {"!missing ending-quote on string\n", "EOF"}},
      {"'c e g a b c d e f g' 'a } b'", {"PHRASE{'c e g a b c d e f g'}", "PHRASE{'a } b'}", "EOF"}},
      {"'c e g a b c d e (f g) a'", {"PHRASE{'c e g a b c d e (f g) a'}", "EOF"}},
      {"'an unterminated phrase", {"!Unterminated phrase in input?\n", "EOF"}},
      {"# a comment that is longer than sixteen bytes\nx", {"NAME{x}", "EOF"}},
      {"#include a directive longer than sixteen bytes", {"!Need to implement #include\n", "EOF"}},
      {"# a comment with a character \xc3\xa9 in it\r;", {"';'{}", "EOF"}},
      {"x;\n\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t y", {"NAME{x}", "';'{}", "NAME{y}", "EOF"}},
      {"a.b .5 ... <<= !", {"NAME{a}", "'.'", "NAME{b}", "DOUBLE{0.5}", "DOTDOTDOT", "LSHIFTEQ", "BANG", "EOF"}},
  };
  const std::string blanks = " \t\n\r";
  for (const LexCase& c : cases) {
    for (std::size_t k = 0; k <= 33; ++k) {
      std::string text;
      for (std::size_t i = 0; i < k; ++i) text.push_back(blanks[i % blanks.size()]);
      text += c.input;
      const auto buffer = std::make_unique<char[]>(text.size());
      std::memcpy(buffer.get(), text.data(), text.size());
      SCOPED_TRACE("input: \"" + printable(c.input) + "\" after " + std::to_string(k) + " blanks");
      EXPECT_EQ(lexStream(std::string_view(buffer.get(), text.size())), c.want);
    }
  }
}

TEST(LexInPlace, NamesThatShareTheirFirstEightBytesAreToldApart) {
  // The word table tells words of up to eight bytes by their first bytes
  // and length alone, and longer ones by the rest of their text as well:
  // each distinct name keeps its own leaf, and each repeated one finds it.
  const std::vector<std::string> names = {
      "abcdefgh", "abcdefghi", "abcdefghj", "abcdefgh_abcdefgh", "abcdefgh_abcdefgi", "abcdefg",
      "abcdefghi_", "bcdefgh", "abcdefgh_abcdefgh_abcdefgh1", "abcdefgh_abcdefgh_abcdefgh2", "ab", "a"};
  std::string input;
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::string& name : names) input.append(name).push_back(' ');
  }
  Arena arena;
  StringSink sink;
  QzLex lex(input, &sink, arena);
  QzSymType v{};
  std::vector<Node*> leaves;
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      ASSERT_EQ(lex.Lex(&v), NAME) << names[i];
      ASSERT_EQ(v.node->name(), names[i]);
      if (pass == 0) {
        for (Node* other : leaves) EXPECT_NE(v.node, other) << names[i];
        leaves.push_back(v.node);
      } else {
        EXPECT_EQ(v.node, leaves[i]) << names[i];
      }
    }
  }
  EXPECT_EQ(lex.Lex(&v), 0);
}

TEST(LexPushback, WhatIsPendingAfterAToken) {
  // Tokens are read one at a time: after each, the reader holds exactly
  // the characters the rules gave back.
  struct Case {
    std::string input;
    int code;
    Char after;  // what `next` returns right after the token
  };
  const std::vector<Case> cases = {
      {"abc;", NAME, ';'},      {"12;", NUMBER, ';'},   {"1.x", NUMBER, '.'},
      {"0x1fz", INTEGER, 'z'},  {"017;", INTEGER, ';'}, {"2b;", NUMBER, ';'},
      {"<<x", LSHIFT, 'x'},     {"<x", LT, 'x'},        {"..x", '.', 'x'},
      {"$12;", OBJECT, ';'},    {"$x", '$', 'x'},       {"'a';", PHRASE, ';'},
      {"\"a\";", STRING, ';'},  {"# c\n;", ';', 0},     {"1e+-", DOUBLE, '-'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Arena arena;
    StringSink sink;
    QzLex lex(c.input, &sink, arena);
    Captured cap;
    QzSymType v{};
    EXPECT_EQ(lex.Lex(&v), c.code);
    EXPECT_EQ(lex.next(), c.after);
  }
}

}  // namespace
}  // namespace qz::testing
