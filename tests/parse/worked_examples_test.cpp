// Whole programs from source text to Go text: the real lexer and parser feed
// the generator, and the output file must hold exactly the expected line.

#include <gtest/gtest.h>

#include <string>

#include "console.h"
#include "sink.h"
#include "translate.h"

namespace qz {
namespace {

// Each row of the tables pairs a program with the text it must add to the output file and to
// standard error. The fixture redirects the console into two strings for the length of a test, and
// check() runs one row through translateProgram and compares file, standard error and the tail of
// standard output.
struct Example {
  const char* source;
  const char* file;         // what follows the header in the output file
  const char* diagnostics;  // standard error
};

class WorkedExamplesTest : public ::testing::Test {
 protected:
  void SetUp() override { Console::instance().capture(&out_, &err_); }
  // Detaches the console while the strings still exist, since the fixture's members are destroyed
  // after this.
  void TearDown() override { Console::instance().capture(nullptr, nullptr); }

  void check(const Example& e) {
    // The capture spans all rows of a table, and err_ is compared whole, so text from the row
    // before must go.
    out_.clear();
    err_.clear();
    StringSink file;
    // Text already in the sink must survive, which shows that translation appends.
    file.data = "HEADER\n";
    // A failure here leaves only check(), so the remaining rows still run. Unknown node types must
    // still give 0.
    ASSERT_EQ(translateProgram(e.source, &file), 0) << e.source;
    EXPECT_EQ(file.data, std::string("HEADER\n") + e.file) << e.source;
    EXPECT_EQ(err_, e.diagnostics) << e.source;
    // The text is shown on standard output too, after the dump and an empty
    // line.
    const std::string shown = std::string("\n\n") + e.file + "\n";
    EXPECT_TRUE(out_.size() >= shown.size() && out_.ends_with(shown)) << e.source << "\n" << out_;
  }

  std::string out_, err_;
};

// Expected where a statement's closing ';' becomes a node of its own: "x = 5;" reports it, "v =
// 1.5" does not.
constexpr char kSemi[] = ": ZUB! unknown node stype=59\n";

TEST_F(WorkedExamplesTest, TheTwelvePrograms) {
  const Example examples[] = {
      {"x = 5;", "x = 5 ; ; (node styple=59)", kSemi},
      {"f();", "f (  ) ; (node styple=59)", kSemi},
      {"return();", "return (  ) ; (node styple=59)", kSemi},
      {"a = b = c;", "b = c ; ; a = b ; ; (node styple=59)", kSemi},
      {"a += b = c;", "b = c ; ; a = b ; ; (node styple=59)", kSemi},
      {"p = 'c e g';", "p = zum.Phrase(\"'c e g'\") ; ; (node styple=59)", kSemi},
      {"a[1] = 2;", "a [ 1 ] = 2 ; ; (node styple=59)", kSemi},
      {"p { q }", "p { q };", ""},
      {"if (a >= 3) { b } else { c }", "if ( (node styple=57413) ) { b; } else { c; };",
       ": ZUB! unknown node stype=57413\n"},
      {"for (i = 0; i < 3; i++) {}", "for ( i = 0 ; ; i < 3 ; i++ ) {  };", ""},
      {"for (n in p) { n.pitch += 12 }", "for ( n in p ) { n.pitch += 12 ;; };", ""},
      {"function f(a, b) { x = a + 1; }", "func f ( a Zval,b Zval ) { x = a + 1 ; ; (node styple=59) };",
       kSemi},
  };
  for (const auto& e : examples) check(e);
}

TEST_F(WorkedExamplesTest, GeneratorEdgesThroughTheParser) {
  const Example examples[] = {
      {"function f(a) {}", "func f ( a Zval ) {  };", ""},
      {"y = n.number", "y = n.0 ;;", ""},
      {"v = 3.5 vol", "v = 0.000000 ;;", ""},
      {"v = 1.5", "v = 1.500000 ;;", ""},
      {"p = 'a \"b\" c'", "p = zum.Phrase(\"'a \"b\" c'\") ;;", ""},
      {"x++ y--", "x++ ; y--", ""},
      {"function g() { a = b = c }", "func g (  ) { b = c ; ; a = b ;; };", ""},
      {"if (a <= b) vol", "if ( (node styple=57415) ) { (node styple=57371) };",
       ": ZUB! unknown node stype=57415\n: ZUB! unknown node stype=57371\n"},
  };
  for (const auto& e : examples) check(e);
}

TEST_F(WorkedExamplesTest, AnEmptyProgramDumpsNilAndWritesNothing) {
  StringSink file;
  ASSERT_EQ(translateProgram("", &file), 0);
  // "NIL" ends its line, an empty line follows, and the empty program text adds the last newline.
  EXPECT_EQ(out_, "NIL\n\n\n");
  EXPECT_EQ(err_, "");
  EXPECT_EQ(file.data, "");
}

}  // namespace
}  // namespace qz
