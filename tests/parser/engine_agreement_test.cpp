// The parser has two engines over the same automaton and actions: its own
// loop, used for translation, and the generated one, which runs when a trace
// is asked for. Both must read the same tokens, hand over the same program,
// report the same error and build the same tree for any token stream.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console.h"
#include "parser.h"
#include "script_lexer.h"

namespace qz {
namespace {

using testing::parseScript;
using testing::ScriptLexer;
using testing::shape;

struct Outcome {
  int result;
  std::vector<std::string> log;
  std::string tree;
  int64_t lookahead;
};

// Parses `script` with the given trace level (0: the translator's engine,
// above 0: the generated one) and error style; the trace is captured and
// dropped.
Outcome parseWith(const std::string& script, int debug, bool verbose) {
  QzDebug = debug;
  QzErrorVerbose = verbose;
  std::string out, err;
  Console::instance().capture(&out, &err);
  ScriptLexer lex(script);
  QzParserImpl parser;
  const int result = parseScript(lex, parser);
  Console::instance().capture(nullptr, nullptr);
  QzDebug = 0;
  QzErrorVerbose = false;
  return {result, lex.log, lex.programs > 0 ? shape(lex.program) : "(none)", parser.Lookahead()};
}

void expectSameOutcome(const std::string& script) {
  for (bool verbose : {false, true}) {
    const Outcome own = parseWith(script, 0, verbose);
    const Outcome generated = parseWith(script, 1, verbose);
    EXPECT_EQ(own.result, generated.result) << script;
    EXPECT_EQ(own.log, generated.log) << script;
    EXPECT_EQ(own.tree, generated.tree) << script;
    EXPECT_EQ(own.lookahead, generated.lookahead) << script;
  }
}

// The blank-separated words of a script.
std::vector<std::string> wordsOf(std::string_view script) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < script.size()) {
    std::size_t j = script.find(' ', i);
    if (j == std::string_view::npos) j = script.size();
    if (j > i) words.emplace_back(script.substr(i, j - i));
    i = j + 1;
  }
  return words;
}

// Programs that use every statement form and most operators.
const char* const kPrograms[] = {
    "x = 1 ;",
    "a = b = c ; x ++ ; y = ++ x ;",
    "function f ( a , b , ... ) { return ( a + b * 2 ) ; } f ( 1 , 'c e g' ) ;",
    "for ( i = 0 ; i < 4 ; i ++ ) { while ( n > 0 ) { n -= 1 ; } }",
    "for ( n in ph ) { if ( n == 3 ) { break ; } else { continue ; } }",
    "x = [ 0 = 1 , 1 = 'a b' ] ; y = x [ 1 ] . vol ; z = x . pitch ;",
    "x = a ? b : c ; y = ! a && b || c ; z = - a % b / c ;",
    "delete x ; x <<= 2 ; x >>= 1 ; x |= 4 ; x ^= 5 ; x &= 6 ; x *= 7 ; x /= 8 ;",
    "x = $ 1 ; y = $$ ; z = ?? ; defined x ; nargs ( ) ;",
    "{ { { } } } ; ; x = ( ( ( 1 ) ) ) ;",
    "task f ( ) ; x = a ~~ b ; y = a != b ; z = a <= b ; w = a >= b ;",
    "x = 1.5 ; x . vol = 3 ; eval x ; typeof ( x ) ;",
};

TEST(EngineAgreement, OnWholeProgramsAndEveryPrefix) {
  for (const char* program : kPrograms) {
    std::string prefix;
    expectSameOutcome(prefix);
    for (const std::string& w : wordsOf(program)) {
      prefix += w + " ";
      expectSameOutcome(prefix);
    }
  }
}

// Token streams built at random from the vocabulary of the programs above,
// and the programs with tokens dropped, doubled and swapped: most of them
// fail somewhere, each in its own state.
TEST(EngineAgreement, OnRandomAndMutatedTokenStreams) {
  std::vector<std::string> vocabulary;
  for (const char* program : kPrograms) {
    for (std::string& w : wordsOf(program)) vocabulary.push_back(std::move(w));
  }
  vocabulary.push_back("#57344");  // the error code
  vocabulary.push_back("#99999");  // a code no token has
  uint64_t state = 0x2545F4914F6CDD1Dull;
  auto below = [&](std::size_t n) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<std::size_t>(state % n);
  };
  for (int round = 0; round < 3000; ++round) {
    std::string script;
    if (round % 2 == 0) {
      const std::size_t length = 1 + below(24);
      for (std::size_t i = 0; i < length; ++i) script += vocabulary[below(vocabulary.size())] + " ";
    } else {
      // A program with one token replaced, dropped or doubled.
      std::vector<std::string> words = wordsOf(kPrograms[below(std::size(kPrograms))]);
      const std::size_t at = below(words.size());
      switch (below(3)) {
        case 0: words[at] = vocabulary[below(vocabulary.size())]; break;
        case 1: words.erase(words.begin() + static_cast<std::ptrdiff_t>(at)); break;
        default: words.insert(words.begin() + static_cast<std::ptrdiff_t>(at), words[at]); break;
      }
      for (const std::string& w : words) script += w + " ";
    }
    expectSameOutcome(script);
  }
}

}  // namespace
}  // namespace qz
