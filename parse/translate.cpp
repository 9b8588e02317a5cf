#include "translate.h"

#include "arena.h"
#include "expected_sizes.h"
#include "lexer.h"
#include "parser.h"

namespace qz {

int translateProgram(std::string_view source, ByteSink* outf) {
  const ExpectedSizes expected = expectedSizes(source.size());
  Arena arena;
  arena.expect(expected.leafBytes);
  QzLex lex(source, outf, arena);
  QzParserImpl parser;
  parser.expect(expected);
  return parser.Parse(&lex);
}

}  // namespace qz
