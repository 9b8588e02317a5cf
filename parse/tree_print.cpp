// The indented dump of a syntax tree: one line per node, its kind and its
// payload, four spaces per level, "NIL" for a missing child.

#include <string>
#include <utility>

#include "dump_walk.h"
#include "tree.h"

namespace qz {

int64_t treeIndent = 0;

std::string nspaces(int64_t n) {
  if (n <= 0) return {};
  return std::string(static_cast<std::size_t>(n) * 4, ' ');
}

void treePrintTo(const Node* n, ByteSink& out) {
  NoTap tap;
  walkDump(n, out, tap);
}

std::string treePrint(const Node* n) {
  StringSink sink;
  treePrintTo(n, sink);
  return std::move(sink.data);
}

}  // namespace qz
