#include "translate.h"

#include "arena.h"
#include "lexer.h"
#include "parser.h"

namespace qz {

int translateProgram(std::string_view source, ByteSink* outf) {
  Arena arena;
  QzLex lex(source, outf, arena);
  QzParserImpl parser;
  return parser.Parse(&lex);
}

}  // namespace qz
