// What a run on a large program expects of its memory, from the size of its
// source. The arenas and stacks that hold the tree and the kept diagnostics
// are told before they fill, so that they take their memory in a few
// mappings of huge pages from the start instead of growing through ordinary
// pages, one page fault per 4 KB (see huge_pages.h). The figures are those
// of typical programs, a little high: room never touched costs only address
// space, and a structure that outgrows its guess grows as usual.
#pragma once

#include <cstddef>

namespace qz {

// Sources from this size on are told about; below it every structure grows
// from small pieces, so that a short program's memory stays small.
inline constexpr std::size_t kExpectFromSourceBytes = std::size_t{4} << 20;

struct ExpectedSizes {
  std::size_t leafBytes = 0;            // the lexer's arena: leaves and their texts
  std::size_t interiorBytes = 0;        // the parser's arena: every other node
  std::size_t stackEntries = 0;         // the parser's stack and its open statement lists
  std::size_t diagnosticKindBytes = 0;  // the Go text's kept diagnostics
};

// Typical programs take, per byte of source, about 0.24 bytes of leaves,
// 3.4 bytes of interior nodes, one stack entry per 100 bytes (a long
// statement list keeps every statement on the stack until it ends) and 0.15
// bytes of kept diagnostics.
inline ExpectedSizes expectedSizes(std::size_t sourceBytes) {
  if (sourceBytes < kExpectFromSourceBytes) return {};
  return {sourceBytes / 4, sourceBytes / 8 * 29, sourceBytes / 64, sourceBytes / 4};
}

}  // namespace qz
