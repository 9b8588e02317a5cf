// Translation of one Qz program in memory, for the command-line driver's
// callers that need no files: tests, fuzzers, benchmarks.
#pragma once

#include <string_view>

#include "sink.h"
#include "source_place.h"

namespace qz {

// Parses and translates `source` as one program: the tree dump and the
// generated text go to standard output (see Console), diagnostics and the
// syntax-error log line to standard error, and the generated text is appended
// to `outf`. Returns the parser's result: 0 when the program was accepted, 1
// after a syntax error. With `places` (whose `text()` is `source`), lexical
// diagnostics and the syntax error name the place they are about.
int translateProgram(std::string_view source, ByteSink* outf,
                     SourcePlaces* places = nullptr);

}  // namespace qz
