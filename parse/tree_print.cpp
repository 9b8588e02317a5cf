// The indented dump of a syntax tree: one line per node, its kind and its
// payload, four spaces per level, "NIL" for a missing child.

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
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

// A dump is mostly indentation and a short label, so nearly every line is
// written with a few fixed-size moves into room reserved for a whole line:
// the indentation from a run of spaces, the kind and what introduces the
// payload from a prepared table, the payload and the number only where the
// node has them. Lines that do not fit those moves (deep indentation, a
// long payload) are written piece by piece.

// Indentation up to this many spaces is stored with four 16-byte moves.
constexpr std::size_t kIndentRoom = 64;
// The kind and its payload lead take at most this.
constexpr std::size_t kKindRoom = 32;
// Payload texts up to this long are copied with fixed-size moves.
constexpr std::size_t kShortText = 32;
// A blank, the widest 64-bit number and a line feed.
constexpr std::size_t kNumberRoom = 24;
// The room every line is written into.
constexpr std::size_t kLineRoom = kIndentRoom + kKindRoom + kShortText + kNumberRoom;
static_assert(kLineRoom <= BlockWriter::kBlock);

// How a node's line goes on after its indentation, each written with one
// or two moves: without a payload, the kind as the dump shows it and the
// line feed (a NUMBER line's number comes before its line feed); with a
// payload, the kind and what introduces the payload (" " for a NAME,
// " phr=" for a PHRASE, " str=" for any other kind), the payload following.
struct KindLine {
  char plain[16];
  char withLead[24];
  uint8_t plainLen;
  uint8_t withLeadLen;
  uint8_t number;  // whether the line shows a number
  uint8_t unused[5];
};
static_assert(sizeof(KindLine) == 48);
static_assert(sizeof(KindLine::plain) <= kKindRoom && sizeof(KindLine::withLead) <= kKindRoom);

// Table entries: the character codes, the named token codes, then one
// entry for the codes of 128 and more that no token has (shown as nothing)
// and one for negative codes (no character has one: the replacement
// character).
constexpr std::size_t kNamedKinds = lastNamedToken - firstNamedToken + 1;
constexpr std::size_t kUnnamedKind = 128 + kNamedKinds;
constexpr std::size_t kNegativeKind = kUnnamedKind + 1;
constexpr std::size_t kKindEntries = kNegativeKind + 1;
static_assert(kKindEntries <= 256);

// The kind as the dump shows it.
std::string_view kindName(std::size_t index) {
  static constexpr char kChars[128] = {
#define QZ_C8(b) char(b), char(b + 1), char(b + 2), char(b + 3), char(b + 4), char(b + 5), char(b + 6), char(b + 7)
      QZ_C8(0),  QZ_C8(8),  QZ_C8(16), QZ_C8(24), QZ_C8(32), QZ_C8(40),  QZ_C8(48),  QZ_C8(56),
      QZ_C8(64), QZ_C8(72), QZ_C8(80), QZ_C8(88), QZ_C8(96), QZ_C8(104), QZ_C8(112), QZ_C8(120),
#undef QZ_C8
  };
  if (index < 128) return {kChars + index, 1};
  if (index == kNegativeKind) return "\xEF\xBF\xBD";
  if (index == kUnnamedKind) return {};
  return Token(firstNamedToken + static_cast<int64_t>(index - 128));
}

// The payload lead of a kind.
std::string_view leadOf(std::size_t index) {
  if (index == 128 + static_cast<std::size_t>(NAME - firstNamedToken)) return " ";
  if (index == 128 + static_cast<std::size_t>(PHRASE - firstNamedToken)) return " phr=";
  return " str=";
}

// The byte offset of each kind code's line start in the table below, for
// every code up to the last named token; made when the program is built.
constexpr auto kKindOffset = [] {
  std::array<uint16_t, lastNamedToken + 1> offsets{};
  for (std::size_t code = 0; code < offsets.size(); ++code) {
    const std::size_t named = code - firstNamedToken;
    const std::size_t index = code < 128 ? code : named < kNamedKinds ? 128 + named : kUnnamedKind;
    offsets[code] = static_cast<uint16_t>(index * sizeof(KindLine));
  }
  return offsets;
}();

// The line start of every kind, found from the kind code through its byte
// offset.
struct KindTable {
  std::array<KindLine, kKindEntries> line;
  // Whether every kind fits its entry; if one does not, every line is
  // written piece by piece.
  bool allFit = true;

  KindTable() : line{} {
    for (std::size_t i = 0; i < kKindEntries; ++i) {
      const std::string_view kind = kindName(i);
      const std::string_view lead = leadOf(i);
      KindLine& k = line[i];
      if (kind.size() + 1 > sizeof k.plain || kind.size() + lead.size() > sizeof k.withLead) {
        allFit = false;
        continue;
      }
      k.number = i == 128 + static_cast<std::size_t>(NUMBER - firstNamedToken);
      // std::copy rather than memcpy: a kind without a lead has an empty
      // view with no bytes behind it.
      std::copy(kind.begin(), kind.end(), k.plain);
      if (!k.number) k.plain[kind.size()] = '\n';
      k.plainLen = static_cast<uint8_t>(kind.size() + (k.number ? 0 : 1));
      std::copy(lead.begin(), lead.end(), std::copy(kind.begin(), kind.end(), k.withLead));
      k.withLeadLen = static_cast<uint8_t>(kind.size() + lead.size());
    }
  }

  static std::size_t index(int64_t stype) {
    const uint64_t code = static_cast<uint64_t>(stype);
    if (code < 128) return static_cast<std::size_t>(code);
    const uint64_t named = code - static_cast<uint64_t>(firstNamedToken);
    if (named < kNamedKinds) return 128 + static_cast<std::size_t>(named);
    return stype < 0 ? kNegativeKind : kUnnamedKind;
  }

  const KindLine& of(int64_t stype) const {
    const std::size_t offset = static_cast<uint64_t>(stype) < kKindOffset.size()
                                   ? kKindOffset[static_cast<std::size_t>(stype)]
                                   : (stype < 0 ? kNegativeKind : kUnnamedKind) * sizeof(KindLine);
    return *reinterpret_cast<const KindLine*>(reinterpret_cast<const char*>(line.data()) + offset);
  }
};
// Made before main from the token names, which are constants.
const KindTable kKinds;

// " N\n" for the numbers most programs hold, padded to eight bytes.
struct SmallNumber {
  char text[7];
  uint8_t len;
};
constexpr std::size_t kSmallNumbers = 1000;
constexpr std::array<SmallNumber, kSmallNumbers> kSmallNumberText = [] {
  std::array<SmallNumber, kSmallNumbers> t{};
  for (std::size_t v = 0; v < kSmallNumbers; ++v) {
    char digits[3] = {};
    std::size_t d = 0;
    std::size_t x = v;
    do {
      digits[d++] = static_cast<char>('0' + x % 10);
      x /= 10;
    } while (x != 0);
    t[v].text[0] = ' ';
    for (std::size_t i = 0; i < d; ++i) t[v].text[1 + i] = digits[d - 1 - i];
    t[v].text[1 + d] = '\n';
    t[v].len = static_cast<uint8_t>(d + 2);
  }
  return t;
}();

// The one payload text a node can have: the name of a NAME node, the
// phrase of a PHRASE node, the string or keyword text of any other.
[[gnu::always_inline]] inline std::string_view payload(const Node* n) {
  switch (n->stype()) {
    case NAME: return n->name();
    case PHRASE: return n->phr();
    default: return n->str();
  }
}

// " N\n" for the number of a NUMBER line, at `p`, which has kNumberRoom
// bytes of room.
[[gnu::always_inline]] inline char* numberEnd(char* p, int64_t v) {
  if (static_cast<uint64_t>(v) < kSmallNumbers) {
    const SmallNumber& s = kSmallNumberText[static_cast<std::size_t>(v)];
    std::memcpy(p, &s, sizeof s);
    return p + s.len;
  }
  *p++ = ' ';
  p = std::to_chars(p, p + kNumberRoom - 2, v).ptr;
  *p++ = '\n';
  return p;
}

// The first 64 spaces of any indentation, in four moves of one 16-byte
// run of spaces.
[[gnu::always_inline]] inline void spaces64(char* p) {
  using Run = char __attribute__((vector_size(16)));
  const Run run = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  static_assert(kIndentRoom == 4 * sizeof(Run));
  std::memcpy(p, &run, sizeof run);
  std::memcpy(p + 16, &run, sizeof run);
  std::memcpy(p + 32, &run, sizeof run);
  std::memcpy(p + 48, &run, sizeof run);
}

// A node whose children are being dumped: its entries still to dump.
struct Frame {
  Node* const* next;
  Node* const* end;
};

class Dumper {
 public:
  explicit Dumper(ByteSink& out) : out_(out) {
    p_ = out_.room(kLineRoom);
    limit_ = out_.roomEnd() - kLineRoom;
  }

  // The line of `n` at `depth`, without what is below it.
  void line(const Node* n, int64_t depth) {
    if (p_ > limit_) renew();
    if (n == nullptr) {
      p_ = nilLine(p_, indentOf(depth), depth);
      return;
    }
    const int64_t stype = n->stype();
    const KindLine& k = kKinds.of(stype);
    const std::string_view text = payload(n);
    const uint64_t indent = indentOf(depth);
    if ((indent | (text.size() * 2)) < fastBelow()) {
      p_ = shortLine(p_, n, k, text, indent);
    } else {
      longLine(p_, n, depth);
    }
  }

  // The entries from `first` to `last` at `depth` and everything below
  // them, depth first, on a stack of its own: a tree's depth is the
  // program's to choose.
  void entries(Node* const* first, Node* const* last, int64_t depth) {
    char* p = p_;
    char* limit = limit_;
    // The indentation of the entries at hand in bytes, modulo 2^64: a depth
    // below 1 gives a value far above any fixed move, and such lines are
    // written piece by piece.
    uint64_t indent = indentOf(depth);
    const uint64_t fastBelow = this->fastBelow();
    Frame* bottom = stack_.data();
    Frame* top = bottom;  // above the last frame on the stack
    Frame* full = bottom + stack_.size();
    Node* const* next = first;
    Node* const* end = last;
    if (next == end) return;
    // Each turn starts at an entry still to dump.
    for (;;) {
      const Node* c = *next++;
      if (p > limit) [[unlikely]] {
        p_ = p;
        renew();
        p = p_;
        limit = limit_;
      }
      if (c == nullptr) [[unlikely]] {
        p = nilLine(p, indent, depth + (top - bottom));
        limit = limit_;
      } else {
        // Everything the line and the walk need is read before the line is
        // written. Leaves, most of the lines, go their own shorter way.
        const KindLine& k = kKinds.of(c->stype());
        const std::size_t count = c->childCount();
        // The line itself: the short form in the room reserved for a line,
        // or piece by piece when deep or long.
        auto writeLine = [&]() __attribute__((always_inline)) {
          const std::string_view text = payload(c);
          if ((indent | (text.size() * 2)) < fastBelow) [[likely]] {
            p = shortLine(p, c, k, text, indent);
          } else {
            p = longLine(p, c, depth + (top - bottom));
            limit = limit_;
          }
        };
        if (count == 0) {
          writeLine();
        } else {
          Node* const* const kids = c->children().data();
          writeLine();
          if (top == full) [[unlikely]] {
            const std::ptrdiff_t open = top - bottom;
            stack_.resize(stack_.empty() ? 64 : stack_.size() * 2);
            bottom = stack_.data();
            top = bottom + open;
            full = bottom + stack_.size();
          }
          // The node's first child is the next entry.
          *top++ = {next, end};
          next = kids;
          end = kids + count;
          indent += 4;
          continue;
        }
      }
      // Back to the nearest node with entries left.
      while (next == end) {
        if (top == bottom) {
          p_ = p;
          return;
        }
        --top;
        next = top->next;
        end = top->end;
        indent -= 4;
      }
    }
  }

  void finish() {
    out_.commit(p_);
    out_.flush();
  }

 private:
  static uint64_t indentOf(int64_t depth) { return static_cast<uint64_t>(depth) * 4; }

  // Lines take the fixed moves when their indentation and twice their
  // payload's length are both below this, so that the two values or'ed
  // are; none do when a kind does not fit its entry.
  static uint64_t fastBelow() { return kKinds.allFit ? kIndentRoom + 1 : 0; }

  // Hands a nearly full block on and reserves a line's room in the next.
  [[gnu::noinline]] void renew() {
    out_.commit(p_);
    p_ = out_.room(kLineRoom);
    limit_ = out_.roomEnd() - kLineRoom;
  }

  // A missing node's line at `p`, which has a line's room; returns where
  // the next line goes.
  [[gnu::always_inline]] char* nilLine(char* p, uint64_t indent, int64_t depth) {
    if (indent > kIndentRoom) return longLine(p, nullptr, depth);
    spaces64(p);
    std::memcpy(p + indent, "NIL\n", 4);
    return p + indent + 4;
  }

  // The line of `n` at `p`, which has a line's room, for an indentation of
  // at most kIndentRoom and a payload `text` of at most kShortText bytes.
  [[gnu::always_inline]] static char* shortLine(char* p, const Node* n, const KindLine& k, std::string_view text,
                                                uint64_t indent) {
    spaces64(p);
    p += indent;
    if (text.empty()) {
      std::memcpy(p, k.plain, sizeof k.plain);
      if (!k.number) return p + k.plainLen;
      p += k.plainLen;
    } else {
      std::memcpy(p, k.withLead, sizeof k.withLead);
      p += k.withLeadLen;
      copyShort(p, text.data(), text.size());
      p += text.size();
      if (!k.number) {
        *p = '\n';
        return p + 1;
      }
    }
    // Only NUMBER nodes show a number: OBJECT keeps its `num` and DOUBLE
    // its value out of the dump.
    return numberEnd(p, n->num());
  }

  // Any line, piece by piece, from `p`; returns where the next line goes,
  // in new room.
  [[gnu::noinline]] char* longLine(char* p, const Node* n, int64_t depth) {
    out_.commit(p);
    if (depth > 0) out_.fill(' ', static_cast<std::size_t>(depth) * 4);
    if (n == nullptr) {
      out_.append("NIL\n");
    } else {
      const std::size_t index = kKinds.index(n->stype());
      const std::string_view text = payload(n);
      out_.append(kindName(index));
      if (!text.empty()) {
        out_.append(leadOf(index));
        out_.append(text);
      }
      if (n->stype() == NUMBER) {
        char* q = out_.room(kNumberRoom);
        out_.commit(numberEnd(q, n->num()));
      } else {
        out_.put('\n');
      }
    }
    p_ = out_.room(kLineRoom);
    limit_ = out_.roomEnd() - kLineRoom;
    return p_;
  }

  BlockWriter out_;
  char* p_;      // where the next line goes
  char* limit_;  // a line's room before the block's end
  std::vector<Frame> stack_;
};

}  // namespace

void treePrintTo(const Node* n, ByteSink& out) {
  // The dump of `n` at depth treeIndent.
  const int64_t depth = treeIndent;
  Dumper dumper(out);
  dumper.line(n, depth);
  if (n != nullptr) {
    const std::span<Node* const> kids = n->children();
    dumper.entries(kids.data(), kids.data() + kids.size(), depth + 1);
  }
  dumper.finish();
}

std::string treePrint(const Node* n) {
  StringSink sink;
  treePrintTo(n, sink);
  return std::move(sink.data);
}

}  // namespace qz
