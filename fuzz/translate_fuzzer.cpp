// Translates an arbitrary byte buffer as one Qz program, end to end: lexer,
// parser, tree rewrite, dump and code generator, with both output streams
// and the generated file kept in memory.
//
// Besides what the sanitizers see, each input is checked for what a run must
// always get right: the parser's result is 0 or 1, a failed parse says so on
// standard error, the dump depth is back at zero, the text written to the
// file is the text shown on standard output, and, for one input in eight, a
// second translation of the same bytes gives the same result, file and
// standard output (nothing leaks from one run into the next); that second run
// names the places of its messages, which must change nothing but standard
// error, line for line. Only a share
// of the inputs pays for the second run: each translation allocates fresh
// megabyte blocks, which are slow under AddressSanitizer.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console.h"
#include "sink.h"
#include "translate.h"
#include "tree.h"

namespace {

struct Run {
  int result = -1;
  std::string file;
  std::string out;
  std::string err;
};

Run translate(std::string_view source, bool places) {
  Run run;
  qz::Console::instance().capture(&run.out, &run.err);
  qz::StringSink sink;
  qz::SourcePlaces at("fuzz.z", source);
  run.result = qz::translateProgram(source, &sink, places ? &at : nullptr);
  qz::Console::instance().capture(nullptr, nullptr);
  run.file = std::move(sink.data);
  return run;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "translate_fuzzer: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  const Run first = translate(source, false);

  if (first.result != 0 && first.result != 1) fail("the parser returned neither 0 nor 1");
  if (first.result == 1 && first.err.find("parse error: syntax error\n") == std::string::npos) {
    fail("a failed parse left no syntax-error line on standard error");
  }
  if (qz::treeIndent != 0) fail("the dump depth was not restored");
  // The generated text goes to standard output, then a line feed, and the
  // same text to the file; nothing follows it on standard output.
  if (!first.file.empty() || first.result == 0) {
    const std::string shown = first.file + "\n";
    if (first.out.size() < shown.size() ||
        first.out.compare(first.out.size() - shown.size(), shown.size(), shown) != 0) {
      fail("the file text is not what standard output ends with");
    }
  }

  // Which inputs are translated twice depends on their bytes alone, so that
  // a finding replays.
  uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  if (hash % 8 != 0) return 0;
  const Run second = translate(source, true);
  if (second.result != first.result || second.file != first.file || second.out != first.out) {
    fail("a second translation of the same bytes differs from the first");
  }
  const auto lines = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n'); };
  if (lines(second.err) != lines(first.err)) fail("naming places changed the messages' lines");
  return 0;
}
