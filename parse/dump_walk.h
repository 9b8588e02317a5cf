// The walk of the tree dump, shared by `treePrintTo` and by the program sink,
// which has a second walk follow along (see HandleProgram).
//
// The dump shows every node once per path that reaches it, in preorder, four
// spaces per level below `treeIndent`, "NIL" for a missing child. The walk
// keeps its own stack, so the depth of a tree (which the source text
// controls) never deepens the call stack.
#pragma once

#include <charconv>
#include <cstdint>
#include <vector>

#include "block_writer.h"
#include "node.h"
#include "tables.h"
#include "tree.h"

namespace qz {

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

// A companion of the walk that follows nothing.
struct NoTap {
  struct State {};
  State root(const Node*) { return {}; }
  State child(const State&, std::size_t, const Node*) { return {}; }
};

// Dumps the subtree at `n` from depth `treeIndent`, which holds its previous
// value again afterwards. `tap` sees every line's node in order: `root` for
// `n`, then `child(parent's state, index, child)` for each child entry.
template <typename Tap>
void walkDump(const Node* n, ByteSink& out, Tap& tap) {
  using State = typename Tap::State;
  struct Frame {
    const Node* node;
    std::size_t next;  // index of the next child to dump
    State state;
  };
  DumpWriter writer(out);
  std::vector<Frame> stack;
  // Every node raises the depth around its children; a node without children
  // needs no frame since raising and lowering it again changes nothing.
  writer.line(n, treeIndent);
  State rootState = tap.root(n);
  if (n != nullptr && n->childCount() > 0) {
    ++treeIndent;
    stack.push_back({n, 0, rootState});
  }
  while (!stack.empty()) {
    Frame& top = stack.back();
    const std::size_t count = top.node->childCount();
    if (top.next == count) {
      stack.pop_back();
      --treeIndent;
      continue;
    }
    const std::size_t i = top.next++;
    const Node* c = top.node->child(i);
    writer.line(c, treeIndent);
    State state = tap.child(top.state, i, c);
    if (c != nullptr && c->childCount() > 0) {
      ++treeIndent;
      stack.push_back({c, 0, state});
    }
  }
  writer.flush();
}

}  // namespace qz
