// The indented dump of a syntax tree: one line per node, its kind and its
// payload, four spaces per level, "NIL" for a missing child.

#include <array>
#include <charconv>
#include <cstring>
#include <functional>
#include <span>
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

// Writes dump lines through a block writer. A line whose indentation and
// text are short (nearly all of them) is written into one reservation with
// fixed-size moves; any other goes piece by piece.
class DumpWriter {
 public:
  explicit DumpWriter(ByteSink& out) : out_(out) {}

  [[gnu::always_inline]] void line(const Node* n, int64_t depth) {
    const std::size_t indent = depth > 0 ? static_cast<std::size_t>(depth) * 4 : 0;
    if (n != nullptr && indent <= kIndentRoom) {
      const std::string_view text = payload(n);
      if (text.size() <= kShortText) {
        shortLine(n, indent, text);
        return;
      }
    }
    longLine(n, indent);
  }

  void flush() { out_.flush(); }

 private:
  // A blank, the widest 64-bit number and a line feed.
  static constexpr std::size_t kNumberRoom = 24;
  // Indentation up to this many spaces is copied in one fixed move.
  static constexpr std::size_t kIndentRoom = 128;
  // Payload texts up to this long are copied without a call.
  static constexpr std::size_t kShortText = 32;
  // The shown kind, padded for a fixed-size move.
  static constexpr std::size_t kKindRoom = 16;
  struct KindText {
    char text[kKindRoom];
    uint8_t len;
  };

  // The one payload text a node can have: the name of a NAME node, the
  // phrase of a PHRASE node, the string or keyword text of any other.
  static std::string_view payload(const Node* n) {
    switch (n->stype()) {
      case NAME: return n->name();
      case PHRASE: return n->phr();
      default: return n->str();
    }
  }

  // What introduces the payload on the line, padded to eight bytes.
  static const char* payloadLead(int64_t stype, std::size_t& len) {
    switch (stype) {
      case NAME: len = 1; return "        ";
      case PHRASE: len = 5; return " phr=   ";
      default: len = 5; return " str=   ";
    }
  }

  // The kind as the dump shows it, for the character codes and the named
  // token codes; null for any other code.
  static const KindText* kindText(int64_t stype) {
    static const std::array<KindText, 128 + (lastNamedToken - firstNamedToken + 1)> table = [] {
      std::array<KindText, 128 + (lastNamedToken - firstNamedToken + 1)> t{};
      for (std::size_t c = 0; c < 128; ++c) t[c] = {{static_cast<char>(c)}, 1};
      for (int64_t code = firstNamedToken; code <= lastNamedToken; ++code) {
        const std::string_view name = Token(code);
        KindText& k = t[128 + static_cast<std::size_t>(code - firstNamedToken)];
        // Longer names take the general path.
        k.len = name.size() <= kKindRoom ? static_cast<uint8_t>(name.size()) : uint8_t{0xFF};
        if (name.size() <= kKindRoom) std::memcpy(k.text, name.data(), name.size());
      }
      return t;
    }();
    if (stype >= 0 && stype < 128) return &table[static_cast<std::size_t>(stype)];
    if (stype >= firstNamedToken && stype <= lastNamedToken) {
      const KindText* k = &table[128 + static_cast<std::size_t>(stype - firstNamedToken)];
      return k->len == 0xFF ? nullptr : k;
    }
    return nullptr;
  }

  [[gnu::always_inline]] void shortLine(const Node* n, std::size_t indent, std::string_view text) {
    const int64_t stype = n->stype();
    const KindText* kind = kindText(stype);
    if (kind == nullptr) {
      longLine(n, indent);
      return;
    }
    static constexpr std::array<char, kIndentRoom> kSpaces = [] {
      std::array<char, kIndentRoom> a{};
      a.fill(' ');
      return a;
    }();
    constexpr std::size_t kRoom = kIndentRoom + kKindRoom + 8 + kShortText + kNumberRoom;
    char* p = out_.room(kRoom);
    // Most lines are indented less than half the room: one move of half,
    // and the other half only for the deeper ones.
    std::memcpy(p, kSpaces.data(), kIndentRoom / 2);
    if (indent > kIndentRoom / 2) std::memcpy(p + kIndentRoom / 2, kSpaces.data(), kIndentRoom / 2);
    p += indent;
    std::memcpy(p, kind->text, kKindRoom);
    p += kind->len;
    if (!text.empty()) {
      std::size_t leadLen = 0;
      std::memcpy(p, payloadLead(stype, leadLen), 8);
      p += leadLen;
      copyShort(p, text.data(), text.size());
      p += text.size();
    }
    // Only NUMBER nodes show a number: OBJECT keeps its `num` and DOUBLE
    // its value out of the dump.
    if (stype == NUMBER) {
      *p++ = ' ';
      p = std::to_chars(p, p + kNumberRoom - 2, n->num()).ptr;
    }
    *p++ = '\n';
    out_.commit(p);
  }

  void longLine(const Node* n, std::size_t indent) {
    out_.fill(' ', indent);
    if (n == nullptr) {
      out_.append("NIL\n");
      return;
    }
    kind(n->stype());
    if (const std::string_view text = payload(n); !text.empty()) {
      std::size_t leadLen = 0;
      const char* lead = payloadLead(n->stype(), leadLen);
      out_.append(std::string_view(lead, leadLen));
      out_.append(text);
    }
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

namespace {

void dump(const Node* n, ByteSink& out, const std::function<bool(std::size_t)>* awaitChild) {
  // A node whose children are being dumped: the entries still to dump.
  struct Frame {
    Node* const* first;
    Node* const* next;
    Node* const* end;
  };
  DumpWriter writer(out);
  std::vector<Frame> stack;
  // Every node raises the depth around its children; a node without children
  // needs no frame since raising and lowering it again changes nothing.
  auto enter = [&](const Node* node) {
    if (node == nullptr) return;
    const std::span<Node* const> kids = node->children();
    if (kids.empty()) return;
    ++treeIndent;
    stack.push_back({kids.data(), kids.data(), kids.data() + kids.size()});
  };
  const int64_t depth = treeIndent;
  writer.line(n, treeIndent);
  enter(n);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.end) {
      stack.pop_back();
      --treeIndent;
      continue;
    }
    if (awaitChild != nullptr && stack.size() == 1 &&
        !(*awaitChild)(static_cast<std::size_t>(top.next - top.first))) {
      break;
    }
    const Node* c = *top.next++;
    writer.line(c, treeIndent);
    enter(c);
  }
  treeIndent = depth;
  writer.flush();
}

}  // namespace

void treePrintTo(const Node* n, ByteSink& out) { dump(n, out, nullptr); }

void treePrintTo(const Node* n, ByteSink& out, const std::function<bool(std::size_t)>& awaitChild) {
  dump(n, out, &awaitChild);
}

std::string treePrint(const Node* n) {
  StringSink sink;
  treePrintTo(n, sink);
  return std::move(sink.data);
}

}  // namespace qz
