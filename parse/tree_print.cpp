// The indented dump of a syntax tree: one line per node, its kind and its
// payload, four spaces per level, "NIL" for a missing child.

#include <algorithm>
#include <charconv>
#include <string_view>
#include <utility>
#include <vector>

#include "tables.h"
#include "tree.h"

namespace qz {

int64_t treeIndent = 0;

std::string nspaces(int64_t n) {
  if (n <= 0) return {};
  return std::string(static_cast<std::size_t>(n) * 4, ' ');
}

namespace {

// Gathers dump lines into blocks of at least kBlock bytes before handing them
// to the sink, so that a console or file sees few large writes.
class DumpWriter {
 public:
  explicit DumpWriter(ByteSink& out) : out_(out) { buf_.reserve(kBlock + 256); }
  ~DumpWriter() { flush(); }

  void line(const Node* n) {
    indent(treeIndent);
    if (n == nullptr) {
      buf_.append("NIL\n");
    } else {
      kind(n->stype());
      if (auto name = n->name(); !name.empty()) {
        buf_.push_back(' ');
        buf_.append(name);
      }
      if (auto str = n->str(); !str.empty()) {
        buf_.append(" str=");
        buf_.append(str);
      }
      if (auto phr = n->phr(); !phr.empty()) {
        buf_.append(" phr=");
        buf_.append(phr);
      }
      // Only NUMBER nodes show a number: OBJECT keeps its `num` and DOUBLE
      // its value out of the dump.
      if (n->stype() == NUMBER) {
        buf_.push_back(' ');
        number(n->num());
      }
      buf_.push_back('\n');
    }
    if (buf_.size() >= kBlock) flush();
  }

  void flush() {
    if (buf_.empty()) return;
    out_.write(buf_);
    buf_.clear();
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 16;

  void indent(int64_t depth) {
    if (depth <= 0) return;
    std::size_t want = static_cast<std::size_t>(depth) * 4;
    if (spaces_.size() < want) spaces_.resize(std::max(want, spaces_.size() * 2), ' ');
    buf_.append(spaces_.data(), want);
  }

  // A character code is shown as that character; a token code by its name,
  // or by nothing when no token has that code.
  void kind(int64_t stype) {
    if (stype >= 128) {
      buf_.append(Token(stype));
    } else if (stype >= 0) {
      buf_.push_back(static_cast<char>(stype));
    } else {
      // No character has a negative code: the replacement character.
      buf_.append("\xEF\xBF\xBD");
    }
  }

  void number(int64_t v) {
    char digits[24];
    auto res = std::to_chars(digits, digits + sizeof digits, v);
    buf_.append(digits, res.ptr);
  }

  ByteSink& out_;
  std::string buf_;
  std::string spaces_;
};

struct Frame {
  const Node* node;
  std::size_t next;  // index of the next child to dump
};

}  // namespace

void treePrintTo(const Node* n, ByteSink& out) {
  DumpWriter writer(out);
  std::vector<Frame> stack;
  // Every node raises the depth around its children; a node without children
  // needs no frame since raising and lowering it again changes nothing.
  writer.line(n);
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
    writer.line(c);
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
