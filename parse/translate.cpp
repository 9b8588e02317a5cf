/*
 * Wires a lexer to a parser for one run; the arena, declared first, outlives both.
 */
#include "translate.h"

#include "arena.h"
#include "lexer.h"
#include "parser.h"

namespace qz {

int translateProgram(std::string_view source, ByteSink* outf, SourcePlaces* places) {
  Arena arena;
  QzLex lex(source, outf, arena);
  lex.setPlaces(places);
  QzParserImpl parser;
  return parser.Parse(&lex);
}

}  // namespace qz
