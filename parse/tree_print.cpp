// The indented dump of a syntax tree: one line per node, its kind and its
// payload, four spaces per level, "NIL" for a missing child.

#include <charconv>
#include <string>
#include <utility>
#include <vector>

#include "block_writer.h"
#include "tables.h"
#include "tree.h"

namespace qz {

int64_t treeIndent = 0;

std::string nspaces(int64_t n) {
  if (n <= 0) return {};
  return std::string(static_cast<std::size_t>(n) * 4, ' ');
}

namespace {

// Writes dump lines through a block writer.
class DumpWriter {
 public:
  explicit DumpWriter(ByteSink& out) : out_(&out) {}

  void line(const Node* n, int64_t depth) {
    if (depth > 0) out_.fill(' ', static_cast<std::size_t>(depth) * 4);
    if (n == nullptr) {
      out_.append("NIL\n");
      return;
    }
    kind(n->stype());
    if (auto name = n->name(); !name.empty()) {
      out_.put(' ');
      out_.append(name);
    }
    if (auto str = n->str(); !str.empty()) {
      out_.append(" str=");
      out_.append(str);
    }
    if (auto phr = n->phr(); !phr.empty()) {
      out_.append(" phr=");
      out_.append(phr);
    }
    // Only NUMBER nodes show a number: OBJECT keeps its `num` and DOUBLE
    // its value out of the dump.
    if (n->stype() == NUMBER) {
      char* p = out_.room(kNumberRoom);
      *p++ = ' ';
      p = std::to_chars(p, p + kNumberRoom - 2, n->num()).ptr;
      *p++ = '\n';
      out_.commit(p);
      return;
    }
    out_.put('\n');
  }

  void flush() { out_.flush(); }

 private:
  // A blank, the widest 64-bit number and a line feed.
  static constexpr std::size_t kNumberRoom = 24;

  // A character code is shown as that character; a token code by its name,
  // or by nothing when no token has that code.
  void kind(int64_t stype) {
    if (stype >= 128) {
      out_.append(Token(stype));
    } else if (stype >= 0) {
      out_.put(static_cast<char>(stype));
    } else {
      // No character has a negative code: the replacement character.
      out_.append("\xEF\xBF\xBD");
    }
  }

  BlockWriter out_;
};

}  // namespace

void treePrintTo(const Node* n, ByteSink& out) {
  struct Frame {
    const Node* node;
    std::size_t next;  // index of the next child to dump
  };
  DumpWriter writer(out);
  std::vector<Frame> stack;
  // Every node raises the depth around its children; a node without children
  // needs no frame since raising and lowering it again changes nothing.
  writer.line(n, treeIndent);
  if (n != nullptr && n->childCount() > 0) {
    ++treeIndent;
    stack.push_back({n, 0});
  }
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.node->childCount()) {
      stack.pop_back();
      --treeIndent;
      continue;
    }
    const Node* c = top.node->child(top.next++);
    writer.line(c, treeIndent);
    if (c != nullptr && c->childCount() > 0) {
      ++treeIndent;
      stack.push_back({c, 0});
    }
  }
  writer.flush();
}

std::string treePrint(const Node* n) {
  StringSink sink;
  treePrintTo(n, sink);
  return std::move(sink.data);
}

}  // namespace qz
