// The token-name table and macro expansion.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "lex_harness.h"

namespace qz::testing {
namespace {

TEST(Tables, TokenNamesInCodeOrder) {
  // Written out here, in the language's order, independently of the table.
  const std::string names =
      "VAR UNDEF MACRO QMARK2 DOLLAR2 WHILE DOTDOTDOT IF ELSE FOR SYM_IN BEINGREAD EVAL BREAK "
      "CONTINUE TASK SYM_DELETE UNDEFINE RETURN FUNC DEFINED NARGS TYPEOF XY DUR VOL TIME CHAN "
      "PITCH LENGTH NUMBER TYPE ATTRIB FLAGS VARG PORT PHRASE STRING NAME INTEGER OBJECT DOUBLE "
      "STMTSEQUENCE SELECTION FUNCCALL PRMLIST PARAM ARRITEMEQ EQUALS PLUSEQ MINUSEQ MULEQ DIVEQ "
      "AMPEQ INC DEC PREINC PREDEC POSTINC POSTDEC OREQ XOREQ RSHIFTEQ LSHIFTEQ OR AND GT GE LT "
      "LE EQ NE REGEXEQ LSHIFT RSHIFT UNARYMINUS BANG";
  std::istringstream in(names);
  std::vector<std::string> want, got;
  for (std::string w; in >> w;) want.push_back(w);
  for (int64_t code = 57346; code <= 57422; ++code) got.emplace_back(Token(code));
  EXPECT_EQ(got, want);
  for (int64_t code : {int64_t{0}, int64_t{59}, int64_t{128}, int64_t{57344}, int64_t{57345},
                       int64_t{57423}, int64_t{-1}}) {
    EXPECT_EQ(Token(code), "") << code;
  }
}

TEST(Tables, KeywordLookup) {
  EXPECT_EQ(lookupKeyword("velocity"), VOL);
  EXPECT_EQ(lookupKeyword("number"), NUMBER);
  EXPECT_EQ(lookupKeyword("Pitch"), 0);
  EXPECT_EQ(lookupKeyword(""), 0);
  EXPECT_EQ(lookupKeyword("i"), 0);
  EXPECT_EQ(lookupKeyword("continued"), 0);
}

// Places macros for one test and leaves the table empty again afterwards,
// as the translator always has it.
class MacroTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Macros.empty()); }
  void TearDown() override { Macros.clear(); }
  static void define(const std::string& name, const std::string& templ,
                     std::vector<std::string> params = {}) {
    Macros[name] = Macro{name, templ, std::move(params)};
  }
};

TEST_F(MacroTest, AnEmptyTableLeavesEveryNameAName) {
  expectStreams({{"TWO x", {"NAME{TWO}", "NAME{x}", "EOF"}}});
}

TEST_F(MacroTest, ExpansionIsReadAsInput) {
  define("TWO", "2");
  define("PAIR", "a +");
  define("ONE", "TWO-1");
  define("EMPTY", "");
  define("if", "0");  // keywords are recognised before macros
  define("BAD", "\xff");
  expectStreams({
      {"x=TWO;", {"NAME{x}", "'='", "NUMBER{2}", "';'{}", "EOF"}},
      {"TWO2", {"NAME{TWO2}", "EOF"}},
      // The expansion comes before the character that ended the name.
      {"PAIR+b", {"NAME{a}", "INC", "NAME{b}", "EOF"}},
      {"ONE", {"NUMBER{2}", "'-'", "NUMBER{1}", "EOF"}},
      {"EMPTY;", {"';'{}", "EOF"}},
      {"EMPTY", {"EOF"}},
      {"if", {"IF{if}", "EOF"}},
      // A template byte that is not UTF-8 is read as U+FFFD, silently.
      {"BAD", {"#65533{}", "EOF"}},
      {"'TWO' \"TWO\"", {"PHRASE{'TWO'}", "STRING{\"TWO\"}", "EOF"}},
  });
}

TEST_F(MacroTest, AtMostTenExpansionsPerToken) {
  define("SELF", "SELF");
  // Each expansion leaves one `+` pending, so the `+` count shows how many
  // expansions there were: ten, then the message and the name.
  define("R", "R+");
  expectStreams({
      {"SELF;", {"!Macros too deeply nested (recursive?)\n", "NAME{SELF}", "';'{}", "EOF"}},
      {"R", {"!Macros too deeply nested (recursive?)\n", "NAME{R}", "INC", "INC", "INC", "INC",
             "INC", "EOF"}},
  });
}

TEST_F(MacroTest, EachTokenStartsAFreshCount) {
  // Seven expansions on the way to `a`, then six more for the `b` that the
  // same template left behind: neither token reaches the limit.
  define("A1", "A2"), define("A2", "A3"), define("A3", "A4"), define("A4", "A5");
  define("A5", "A6"), define("A6", "A7"), define("A7", "a B1");
  define("B1", "B2"), define("B2", "B3"), define("B3", "B4"), define("B4", "B5");
  define("B5", "B6"), define("B6", "b");
  expectStreams({{"A1 A1", {"NAME{a}", "NAME{b}", "NAME{a}", "NAME{b}", "EOF"}}});

  // Eleven in a row for one token is one too many.
  define("C0", "C1"), define("C1", "C2"), define("C2", "C3"), define("C3", "C4");
  define("C4", "C5"), define("C5", "C6"), define("C6", "C7"), define("C7", "C8");
  define("C8", "C9"), define("C9", "C10"), define("C10", "C11");
  expectStreams({
      {"C1", {"NAME{C11}", "EOF"}},
      {"C0", {"!Macros too deeply nested (recursive?)\n", "NAME{C10}", "EOF"}},
  });
}

TEST_F(MacroTest, AMacroWithParametersIsNotExpanded) {
  define("F", "(x+1)", {"x"});
  expectStreams({
      {"F(2)", {"!REST OF MACROEVAL has been aborted\n", "NAME{F}", "'('{}", "NUMBER{2}", "')'{}",
                "EOF"}},
  });
}

// With places on, a macro's message names where the macro's name starts, and
// once an expansion has been read the tokens of the source have their own
// places again.
TEST_F(MacroTest, MessagesNameThePlaceOfTheName) {
  define("SELF", "SELF");
  define("LONG", "a b c d e f g h i j k l m n o p");  // longer than the rest of the source
  const std::string source = "x\n  SELF LONG )";
  Captured captured;
  Arena arena;
  QzLex lex(source, nullptr, arena);
  SourcePlaces places("m.z", source);
  lex.setPlaces(&places);
  QzSymType value{};
  int code;
  while ((code = lex.Lex(&value)) != 0 && code != ')') {
  }
  ASSERT_EQ(code, ')');
  lex.Error("syntax error");  // as the parser reports it, on the token just read
  EXPECT_EQ(maskTimes(captured.take()),
            "m.z:2:3: Macros too deeply nested (recursive?)\n"
            "<time> m.z:2:13: parse error: syntax error\n");
}

}  // namespace
}  // namespace qz::testing
