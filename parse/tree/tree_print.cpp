// The indented dump of a syntax tree: one line per node, its kind and its
// payload, four spaces per level, "NIL" for a missing child.

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "block_writer.h"
#include "tokens.h"
#include "tree.h"

namespace qz {

int64_t treeIndent = 0;

std::string nspaces(int64_t n) {
  if (n <= 0) return {};
  return std::string(static_cast<std::size_t>(n) * 4, ' ');
}

namespace {

// The kind as the dump shows it: the character of a code below 128, the
// token's name (nothing for a code no token has), and for a negative code,
// which no character has, the replacement character.
std::string_view kindName(int64_t stype) {
  if (stype < 0) return "\xEF\xBF\xBD";
  if (stype < 128) {
    static constexpr auto kChars = [] {
      std::array<char, 128> c{};
      for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<char>(i);
      return c;
    }();
    return {&kChars[static_cast<std::size_t>(stype)], 1};
  }
  return Token(stype);
}

// The payload text of `n` as the dump shows it, with what goes before it. A
// node has at most one of the three texts, chosen by its kind.
struct Payload {
  std::string_view label;
  std::string_view text;
};
Payload payloadOf(const Node* n) {
  switch (n->stype()) {
    case NAME: return {" ", n->name()};
    case PHRASE: return {" phr=", n->phr()};
    default: return {" str=", n->str()};
  }
}

// The one line of `n` (which may be missing) at `depth`. The line is put
// together in the output block itself; only a line longer than the block
// (a huge text or indent) goes piece by piece.
void writeLine(BlockWriter& out, const Node* n, int64_t depth) {
  const std::size_t indent = depth > 0 ? static_cast<std::size_t>(depth) * 4 : 0;
  if (n == nullptr) {
    out.fill(' ', indent);
    out.append("NIL\n");
    return;
  }
  const std::string_view kind = kindName(n->stype());
  const Payload payload = payloadOf(n);
  const std::string_view label = payload.text.empty() ? std::string_view{} : payload.label;
  // Only NUMBER nodes show a number: OBJECT keeps its `num` and DOUBLE its
  // value out of the dump.
  char digits[24] = {' '};
  std::size_t digitCount = 0;
  if (n->stype() == NUMBER) {
    digitCount = static_cast<std::size_t>(
        std::to_chars(digits + 1, digits + sizeof digits, n->num()).ptr - digits);
  }
  const std::size_t length =
      indent + kind.size() + label.size() + payload.text.size() + digitCount + 1;
  if (length > BlockWriter::kBlock) {
    out.fill(' ', indent);
    out.append(kind);
    out.append(label);
    out.append(payload.text);
    out.append(std::string_view(digits, digitCount));
    out.put('\n');
    return;
  }
  char* to = out.room(length);
  std::memset(to, ' ', indent);
  to += indent;
  const auto put = [&to](std::string_view s) {
    if (s.empty()) return;  // an empty view may hold no pointer
    std::memcpy(to, s.data(), s.size());
    to += s.size();
  };
  put(kind);
  put(label);
  put(payload.text);
  put(std::string_view(digits, digitCount));
  *to++ = '\n';
  out.commit(to);
}

// A node whose children are being dumped: its entries still to dump.
struct Frame {
  Node* const* next;
  Node* const* end;
};

}  // namespace

void treePrintTo(const Node* n, ByteSink& sink) {
  // Depth first with a stack of its own: a tree's depth is the program's to
  // choose.
  BlockWriter out(sink);
  const int64_t base = treeIndent;
  writeLine(out, n, base);
  if (n == nullptr) return;
  std::vector<Frame> stack;
  const std::span<Node* const> kids = n->children();
  if (!kids.empty()) stack.push_back({kids.data(), kids.data() + kids.size()});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.end) {
      stack.pop_back();
      continue;
    }
    const Node* c = *top.next++;
    writeLine(out, c, base + static_cast<int64_t>(stack.size()));
    if (c != nullptr && c->childCount() != 0) {
      const std::span<Node* const> entries = c->children();
      stack.push_back({entries.data(), entries.data() + entries.size()});  // may move `top`
    }
  }
}

std::string treePrint(const Node* n) {
  StringSink sink;
  treePrintTo(n, sink);
  return std::move(sink.data);
}

}  // namespace qz
