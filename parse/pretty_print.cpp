// Go text for every kind of syntax tree node.
//
// Each interior kind has a template: a short list of steps that either write
// a fixed text or write the text of one child. A node's steps run from a
// frame on an explicit stack, so children are written straight into the one
// output block, depth first and in index order, whatever the tree's depth;
// no child's text is ever built apart and copied up.
//
// A large program's text is tens of megabytes and is made more than once
// (see HandleProgram), so the walk is kept lean: the kind of a node finds its
// handling with one table lookup, operators carry their own spaced text, and
// the fixed texts are copied in one fixed-size move.

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <span>
#include <string_view>

#include "codegen.h"
#include "block_writer.h"
#include "console.h"
#include "gen_diagnostics.h"

namespace qz {

std::string_view binaryOp(int64_t kind) {
  switch (kind) {
    case OR: return "||";
    case AND: return "&&";
    case GT: return ">";
    case LT: return "<";
    case EQ: return "==";
    case NE: return "!=";
    case LSHIFT: return "<<";
    case RSHIFT: return ">>";
    default: return "???";
  }
}

namespace {

// The operator of an assignment with a blank on each side, chosen by the kind
// of its operator leaf (0 for a missing one).
constexpr std::string_view spacedAssignOp(int64_t opKind) {
  switch (opKind) {
    case '=': return " = ";
    case PLUSEQ: return " += ";
    case MINUSEQ: return " -= ";
    case MULEQ: return " *= ";
    case DIVEQ: return " /= ";
    case AMPEQ: return " &= ";
    case OREQ: return " |= ";
    case XOREQ: return " ^= ";
    case RSHIFTEQ: return " >>= ";
    case LSHIFTEQ: return " <<= ";
    // Split so that the compiler does not read "??=" as a trigraph.
    default: return " ???" "=??? ";
  }
}

enum class Step : uint8_t {
  Text,        // the fixed text
  Child,       // the text of child `child` (empty when missing)
  LastChild,   // the same as the node's last step: its frame ends first
  AssignOp,    // the operator chosen by the kind of child 1, spaced
  FuncName,    // the `name` of child 0, not its Go text
  OpenComma,   // a "," that shows only if the next child's text is not empty
  CloseComma,  // end of that child's text
  End,         // the node's text is complete
  Statement,   // the next statement of a sequence after " ; ", or its end
  Done,        // the whole text is written
};

// Fixed texts are at most this long and are stored padded to it, so that
// each is copied with one move of this many bytes.
constexpr std::size_t kTextRoom = 16;

// One step of a template as it is written down.
struct Op {
  Step step;
  uint8_t child;
  std::string_view text;
};

constexpr Op T(std::string_view s) { return {Step::Text, 0, s}; }
constexpr Op C(uint8_t i) { return {Step::Child, i, {}}; }
constexpr Op S(Step s) { return {s, 0, {}}; }

// One step of a template as it is run: the fixed text that comes before it
// (possibly none), then the step itself. A template is a run of these ended
// by an `End` piece, so a node's fixed texts and its children alternate
// with one table entry each.
struct Piece {
  char text[kTextRoom];
  uint8_t len;
  Step step;
  uint8_t child;
};

// Joins each fixed text with the step after it. A text too long for one
// piece is refused at compile time.
template <typename... Ops>
constexpr std::array<Piece, sizeof...(Ops) + 1> tmpl(Ops... given) {
  const Op ops[] = {given...};
  std::array<Piece, sizeof...(Ops) + 1> pieces{};
  std::size_t used = 0;
  Piece cur{};
  for (const Op& op : ops) {
    if (op.step == Step::Text) {
      if (cur.len + op.text.size() > kTextRoom) throw "template text too long";
      for (char c : op.text) cur.text[cur.len++] = c;
      continue;
    }
    cur.step = op.step;
    cur.child = op.child;
    pieces[used++] = cur;
    cur = Piece{};
  }
  if (cur.len == 0 && used > 0 && pieces[used - 1].step == Step::Child) {
    // Nothing follows the last child: the node's frame gives way before
    // the child is written, so that the walk does not come back to it.
    pieces[used - 1].step = Step::LastChild;
  }
  cur.step = Step::End;
  pieces[used] = cur;
  return pieces;
}

constexpr auto kFunc3 = tmpl(T("func "), S(Step::FuncName), T(" ( "), C(1), T(" ) { "), C(2), T(" }"));
constexpr auto kFunc2 = tmpl(T("func "), S(Step::FuncName), T(" () { "), C(1), T(" }"));
constexpr auto kCall2 = tmpl(C(0), T(" ( "), C(1), T(" )"));
constexpr auto kCall3 = tmpl(C(0), T("."), C(1), T(" ( "), C(2), T(" )"));
constexpr auto kPrmList = tmpl(C(0), S(Step::OpenComma), C(1), S(Step::CloseComma));
constexpr auto kParam1 = tmpl(C(0), T(" Zval"));
constexpr auto kParam2 = tmpl(C(0), T(","), C(1), T(" Zval"));
constexpr auto kReturn = tmpl(T("return ( "), C(0), T(" )"));
constexpr auto kUnaryMinus = tmpl(T("-"), C(0));
constexpr auto kBang = tmpl(T("!"), C(0));
constexpr auto kTilde = tmpl(T("~"), C(0));
constexpr auto kInc = tmpl(C(0), T("++"));
constexpr auto kDec = tmpl(C(0), T("--"));
constexpr auto kPreInc = tmpl(T("++"), C(0));
constexpr auto kPreDec = tmpl(T("--"), C(0));
constexpr auto kParen = tmpl(T("( "), C(0), T(" )"));
constexpr auto kCurly1 = tmpl(T("{ "), C(0), T(" }"));
constexpr auto kArrayLiteral = tmpl(T("[ "), C(0), T(" ]"));
constexpr auto kIndex = tmpl(C(0), T(" [ "), C(1), T(" ]"));
constexpr auto kDot = tmpl(C(0), T("."), C(1));
constexpr auto kPercent = tmpl(C(0), T(" % "), C(1));
constexpr auto kTimes = tmpl(C(0), T(" * "), C(1));
constexpr auto kPlus = tmpl(C(0), T(" + "), C(1));
constexpr auto kMinus = tmpl(C(0), T(" - "), C(1));
constexpr auto kSlash = tmpl(C(0), T(" / "), C(1));
constexpr auto kEqualsSign = tmpl(C(0), T(" = "), C(1));
constexpr auto kOr = tmpl(C(0), T(" || "), C(1));
constexpr auto kAnd = tmpl(C(0), T(" && "), C(1));
constexpr auto kGt = tmpl(C(0), T(" > "), C(1));
constexpr auto kLt = tmpl(C(0), T(" < "), C(1));
constexpr auto kEq = tmpl(C(0), T(" == "), C(1));
constexpr auto kNe = tmpl(C(0), T(" != "), C(1));
constexpr auto kLshift = tmpl(C(0), T(" << "), C(1));
constexpr auto kRshift = tmpl(C(0), T(" >> "), C(1));
constexpr auto kIn = tmpl(C(0), T(" in "), C(1));
constexpr auto kComma = tmpl(C(0), T(" , "), C(1));
constexpr auto kArrItem = tmpl(C(0), T(" = "), C(1));
constexpr auto kEquals = tmpl(C(0), S(Step::AssignOp), C(2), T(" ;"));
constexpr auto kSelection = tmpl(C(0), T(" { "), C(1), T(" }"));
constexpr auto kTernary = tmpl(T("Ternary( "), C(0), T(" , "), C(1), T(" , "), C(2), T(" )"));
constexpr auto kIf2 = tmpl(T("if ( "), C(0), T(" ) { "), C(1), T(" }"));
constexpr auto kIf3 = tmpl(T("if ( "), C(0), T(" ) { "), C(1), T(" } else { "), C(2), T(" }"));
constexpr auto kWhile = tmpl(T("while ( "), C(0), T(" ) { "), C(1), T(" }"));
constexpr auto kForIn = tmpl(T("for ( "), C(0), T(" in "), C(1), T(" ) { "), C(2), T(" }"));
constexpr auto kFor4 = tmpl(T("for ( "), C(0), T(" ; "), C(1), T(" ; "), C(2), T(" ) { "), C(3), T(" }"));

// The steps of a statement sequence after its first statement: " ; "
// before each further statement; a lone statement gets a trailing ";".
// And the end of the walk.
constexpr std::array<Piece, 1> kStatements{Piece{{}, 0, Step::Statement, 0}};
constexpr auto kLoneStatement = tmpl(C(0), T(";"));
constexpr std::array<Piece, 1> kSequenceEnd{Piece{{}, 0, Step::End, 0}};
constexpr std::array<Piece, 1> kDone{Piece{{}, 0, Step::Done, 0}};

using Template = const Piece*;

// How a kind is written.
enum class Handler : uint8_t {
  Unknown,   // no template: a diagnostic and a marker
  Number,    // `num` in decimal
  Double,    // `dbl` as "%f"
  Name,      // `name`
  Str,       // `str`
  Phrase,    // the phrase inside a zum.Phrase call
  Fixed,     // a fixed text, children ignored
  Sequence,  // statements joined by " ; "
  Plain,     // one template whatever the child count
  Func,      // templates by child count, and so on below
  Call,
  Param,
  Curly,
  Bracket,
  If,
  For,
  ByCount,  // the choice depends on the child count (see kChoices)
  // Only in the table by kind: a `Plain` template that starts with child 0.
  PlainLeads,
};

struct KindEntry {
  Handler handler = Handler::Unknown;
  Template t = nullptr;
  std::string_view fixed{};
};

// Kinds are character codes or named token codes: one slot each.
constexpr std::size_t kCharSlots = 128;
constexpr std::size_t kSlots = kCharSlots + (lastNamedToken - QzPrivate + 1);

constexpr std::size_t slotOf(int64_t kind) {
  if (static_cast<uint64_t>(kind) < kCharSlots) return static_cast<std::size_t>(kind);
  const uint64_t named = static_cast<uint64_t>(kind) - static_cast<uint64_t>(QzPrivate);
  if (named <= static_cast<uint64_t>(lastNamedToken - QzPrivate)) {
    return kCharSlots + static_cast<std::size_t>(named);
  }
  return kSlots;  // no slot: a kind without a template
}

// The slot of every kind up to the last named token, one byte each, so
// that a node's kind finds its slot with one bounds check and one load.
static_assert(kSlots <= UINT8_MAX);
constexpr std::size_t kTableKinds = static_cast<std::size_t>(lastNamedToken) + 1;
constexpr std::array<uint8_t, kTableKinds> kSlotOfKind = [] {
  std::array<uint8_t, kTableKinds> s{};
  for (std::size_t kind = 0; kind < kTableKinds; ++kind) {
    s[kind] = static_cast<uint8_t>(slotOf(static_cast<int64_t>(kind)));
  }
  return s;
}();

inline std::size_t slotOfKind(int64_t kind) {
  return static_cast<uint64_t>(kind) < kTableKinds ? kSlotOfKind[static_cast<std::size_t>(kind)] : kSlots;
}

constexpr int64_t kindOf(std::size_t slot) {
  return slot < kCharSlots ? static_cast<int64_t>(slot) : QzPrivate + static_cast<int64_t>(slot - kCharSlots);
}

constexpr std::array<KindEntry, kSlots> makeKinds() {
  std::array<KindEntry, kSlots> k{};
  auto set = [&](int64_t kind, Handler h, Template t = nullptr, std::string_view fixed = {}) {
    k[slotOf(kind)] = {h, t, fixed};
  };
  set(NUMBER, Handler::Number);
  set(OBJECT, Handler::Number);
  set(DOUBLE, Handler::Double);
  set(NAME, Handler::Name);
  for (int64_t kind : {int64_t{STRING}, int64_t{DUR}, int64_t{TIME}, int64_t{CHAN}, int64_t{PITCH},
                       int64_t{LENGTH}, int64_t{PORT}}) {
    set(kind, Handler::Str);
  }
  set(PHRASE, Handler::Phrase);
  set(NARGS, Handler::Fixed, {}, "nargs()");
  set(DOTDOTDOT, Handler::Fixed, {}, "...");
  set('$', Handler::Fixed, {}, "$");
  set('\n', Handler::Fixed, {}, "\n");
  set('\r', Handler::Fixed, {}, "");
  set(STMTSEQUENCE, Handler::Sequence);
  set(FUNC, Handler::Func);
  set(FUNCCALL, Handler::Call);
  set(PRMLIST, Handler::Plain, kPrmList.data());
  set(PARAM, Handler::Param);
  set(RETURN, Handler::Plain, kReturn.data());
  set(UNARYMINUS, Handler::Plain, kUnaryMinus.data());
  set(BANG, Handler::Plain, kBang.data());
  set('~', Handler::Plain, kTilde.data());
  set(INC, Handler::Plain, kInc.data());
  set(DEC, Handler::Plain, kDec.data());
  set(PREINC, Handler::Plain, kPreInc.data());
  set(PREDEC, Handler::Plain, kPreDec.data());
  set('(', Handler::Plain, kParen.data());
  set('{', Handler::Curly);
  set('[', Handler::Bracket);
  set('.', Handler::Plain, kDot.data());
  set('%', Handler::Plain, kPercent.data());
  set('*', Handler::Plain, kTimes.data());
  set('+', Handler::Plain, kPlus.data());
  set('-', Handler::Plain, kMinus.data());
  set('/', Handler::Plain, kSlash.data());
  set('=', Handler::Plain, kEqualsSign.data());
  set(OR, Handler::Plain, kOr.data());
  set(AND, Handler::Plain, kAnd.data());
  set(GT, Handler::Plain, kGt.data());
  set(LT, Handler::Plain, kLt.data());
  set(EQ, Handler::Plain, kEq.data());
  set(NE, Handler::Plain, kNe.data());
  set(LSHIFT, Handler::Plain, kLshift.data());
  set(RSHIFT, Handler::Plain, kRshift.data());
  set(SYM_IN, Handler::Plain, kIn.data());
  set(',', Handler::Plain, kComma.data());
  set(ARRITEMEQ, Handler::Plain, kArrItem.data());
  set(EQUALS, Handler::Plain, kEquals.data());
  set(SELECTION, Handler::Plain, kSelection.data());
  set('?', Handler::Plain, kTernary.data());
  set(IF, Handler::If);
  set(WHILE, Handler::Plain, kWhile.data());
  set(FOR, Handler::For);
  return k;
}

// The marker of a kind without a template: "(node styple=N)". Made once for
// every kind that has a slot; at most 20 digits and a sign.
constexpr std::string_view kMarkerHead = "(node styple=";
constexpr std::size_t kMarkerRoom = 40;
struct Marker {
  char text[kMarkerRoom];
  uint8_t len;
};

constexpr Marker makeMarker(int64_t kind) {
  Marker m{};
  for (char c : kMarkerHead) m.text[m.len++] = c;
  uint64_t u = kind < 0 ? uint64_t{0} - static_cast<uint64_t>(kind) : static_cast<uint64_t>(kind);
  if (kind < 0) m.text[m.len++] = '-';
  char digits[20] = {};
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  while (n > 0) m.text[m.len++] = digits[--n];
  m.text[m.len++] = ')';
  return m;
}

// How one node is written: its handler, and for a template kind the template
// its child count selects; for a fixed text or marker, the text.
struct Choice {
  Handler handler = Handler::Unknown;
  uint8_t len = 0;    // of `text`
  uint8_t needs = 0;  // child entries the template reads
  // The template starts with child 0 and no text: `t` is the rest, and
  // the walk goes straight to that child.
  bool leads = false;
  Template t = nullptr;
  const char* text = nullptr;
};

constexpr std::array<Marker, kSlots> kMarkers = [] {
  std::array<Marker, kSlots> m{};
  for (std::size_t slot = 0; slot < kSlots; ++slot) m[slot] = makeMarker(kindOf(slot));
  return m;
}();

// How many child entries a template reads: a node with fewer has its
// entries copied with missing ones after them, so that no step looks
// beyond a child list.
constexpr std::size_t kMostRead = 4;
constexpr uint8_t childrenRead(Template t) {
  uint8_t needs = 0;
  for (; t->step != Step::End; ++t) {
    uint8_t reads = 0;
    if (t->step == Step::Child || t->step == Step::LastChild) reads = static_cast<uint8_t>(t->child + 1);
    if (t->step == Step::FuncName) reads = 1;
    if (t->step == Step::AssignOp) reads = 2;
    needs = std::max(needs, reads);
  }
  if (needs > kMostRead) throw "template reads too many children";
  return needs;
}

constexpr Choice chooseFor(const KindEntry& e, std::size_t slot, std::size_t count) {
  auto tmpl = [](Template t) {
    const bool leads = t->len == 0 && t->step == Step::Child && t->child == 0;
    return Choice{Handler::Plain, 0, childrenRead(t), leads, leads ? t + 1 : t};
  };
  auto text = [](Handler h, std::string_view s) {
    // Fixed texts and markers are short; a longer one is refused here.
    if (s.size() > 255) throw "fixed text too long";
    return Choice{h, static_cast<uint8_t>(s.size()), 0, false, nullptr, s.data()};
  };
  auto marker = [&](std::string_view s) { return text(Handler::Fixed, s); };
  switch (e.handler) {
    case Handler::Unknown: return Choice{Handler::Unknown, kMarkers[slot].len, 0, false, nullptr, kMarkers[slot].text};
    case Handler::Func:
      if (count == 3) return tmpl(kFunc3.data());
      if (count == 2) return tmpl(kFunc2.data());
      return marker("<<wrong number of children for FUNC>>");
    case Handler::Call:
      if (count == 2) return tmpl(kCall2.data());
      if (count == 3) return tmpl(kCall3.data());
      return marker("<<wrong number of children for FUNCCALL>>");
    case Handler::Param:
      if (count == 1) return tmpl(kParam1.data());
      if (count == 2) return tmpl(kParam2.data());
      return marker("(Unexpected children in PARAM)");
    case Handler::Curly:
      if (count == 1) return tmpl(kCurly1.data());
      if (count == 2) return marker("<<should 2 children be handled here?>>");
      return marker("<<curly brace with bad children>>");
    case Handler::Bracket: return tmpl(count == 1 ? kArrayLiteral.data() : kIndex.data());
    case Handler::If:
      if (count == 2) return tmpl(kIf2.data());
      if (count == 3) return tmpl(kIf3.data());
      return marker("(Unexpected children in IF)");
    case Handler::For:
      if (count == 3) return tmpl(kForIn.data());
      if (count == 4) return tmpl(kFor4.data());
      // A loop of any other shape: reported, and a marker.
      return text(Handler::For, "for (xxxxx) { }");
    case Handler::Sequence:
      if (count == 0) return marker("<<wrong number of children for STMTSEQUENCE?>>");
      if (count == 1) return tmpl(kLoneStatement.data());
      return {Handler::Sequence};
    case Handler::Fixed: return marker(e.fixed);
    case Handler::Plain: return tmpl(e.t);
    default: return {e.handler};
  }
}

// Every choice made once: by slot (the last row for kinds without one) and
// by child count, counts of 5 and more sharing the last column since no
// choice looks beyond 4.
constexpr std::size_t kCountClasses = 6;
template <typename T>
using BySlotAndCount = std::array<std::array<T, kCountClasses>, kSlots + 1>;

constexpr BySlotAndCount<Choice> kChoices = [] {
  BySlotAndCount<Choice> c{};
  const std::array<KindEntry, kSlots> kinds = makeKinds();
  for (std::size_t slot = 0; slot <= kSlots; ++slot) {
    for (std::size_t count = 0; count < kCountClasses; ++count) {
      c[slot][count] = slot < kSlots ? chooseFor(kinds[slot], slot, count) : Choice{};
    }
  }
  return c;
}();

// The choice of each slot whose choice is the same whatever the child
// count; `ByCount` for the others, which `kChoices` holds by count.
constexpr std::array<Choice, kSlots + 1> kBySlot = [] {
  std::array<Choice, kSlots + 1> b{};
  for (std::size_t slot = 0; slot <= kSlots; ++slot) {
    const Choice c = kChoices[slot][0];
    bool same = true;
    for (const Choice& other : kChoices[slot]) {
      same = same && other.handler == c.handler && other.t == c.t && other.text == c.text && other.len == c.len;
    }
    b[slot] = same ? c : Choice{Handler::ByCount};
    switch (b[slot].handler) {
      case Handler::Unknown:
      case Handler::Number:
      case Handler::Double:
      case Handler::Name:
      case Handler::Str:
      case Handler::Phrase:
      case Handler::Fixed:
      case Handler::Plain:
      case Handler::ByCount: break;
      // The walk's first switch handles only the handlers above.
      default: throw "a count-dependent handler chosen whatever the count";
    }
  }
  return b;
}();

// Each kind's handler (low byte) and slot (high byte) in one entry, so that
// a node finds how it is written with one bounds check and one load.
constexpr std::array<uint16_t, kTableKinds> kCodeOfKind = [] {
  std::array<uint16_t, kTableKinds> c{};
  for (std::size_t kind = 0; kind < kTableKinds; ++kind) {
    const std::size_t slot = kSlotOfKind[kind];
    const Choice& k = kBySlot[slot];
    const Handler h = k.handler == Handler::Plain && k.leads ? Handler::PlainLeads : k.handler;
    c[kind] = static_cast<uint16_t>(static_cast<std::size_t>(h) | slot << 8);
  }
  return c;
}();
constexpr uint16_t kCodeOfNoSlot = static_cast<uint16_t>(static_cast<std::size_t>(Handler::Unknown) | kSlots << 8);

// The marker of each kind that has a slot in a 32-byte row, copied with two
// 16-byte moves; its length is kept in the row's last byte, past the end
// of the longest such marker.
constexpr std::size_t kShortMarkerRoom = 32;
using ShortMarker = std::array<char, kShortMarkerRoom>;
constexpr std::array<ShortMarker, kSlots> kShortMarkers = [] {
  std::array<ShortMarker, kSlots> m{};
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    const Marker& full = kMarkers[slot];
    if (full.len >= kShortMarkerRoom) throw "marker too long for its row";
    for (std::size_t i = 0; i < full.len; ++i) m[slot][i] = full.text[i];
    m[slot][kShortMarkerRoom - 1] = static_cast<char>(full.len);
  }
  return m;
}();

// The choice for each slot and child count class, in one row per slot, as
// the walk takes it for a kind whose handling depends on the count: a
// `Plain` template that starts with child 0 is marked `PlainLeads`.
struct CountEntry {
  union {
    Template t;        // for `Plain` and `PlainLeads`
    const char* text;  // for `Fixed` and `For`
  };
  Handler handler = Handler::Unknown;
  uint8_t needs = 0;
  uint8_t len = 0;
};
constexpr std::array<CountEntry, (kSlots + 1) * kCountClasses> kCountEntries = [] {
  std::array<CountEntry, (kSlots + 1) * kCountClasses> e{};
  for (std::size_t slot = 0; slot <= kSlots; ++slot) {
    if (kBySlot[slot].handler != Handler::ByCount) continue;
    for (std::size_t count = 0; count < kCountClasses; ++count) {
      const Choice& c = kChoices[slot][count];
      CountEntry& to = e[slot * kCountClasses + count];
      to.handler = c.handler;
      switch (c.handler) {
        case Handler::Plain:
          to.t = c.t;
          to.needs = c.needs;
          if (c.leads) to.handler = Handler::PlainLeads;
          break;
        case Handler::Fixed:
        case Handler::For:
          to.text = c.text;
          to.len = c.len;
          break;
        case Handler::Sequence: to.t = nullptr; break;
        default: throw "a count-dependent choice the walk does not take";
      }
    }
  }
  return e;
}();

// What a `Plain` kind's node needs: its template and how many child
// entries that reads.
struct PlainEntry {
  Template t = nullptr;
  uint8_t needs = 0;
};
constexpr std::array<PlainEntry, kSlots + 1> kPlainOf = [] {
  std::array<PlainEntry, kSlots + 1> p{};
  for (std::size_t slot = 0; slot <= kSlots; ++slot) p[slot] = {kBySlot[slot].t, kBySlot[slot].needs};
  return p;
}();

inline uint16_t codeOfKind(int64_t kind) {
  return static_cast<uint64_t>(kind) < kTableKinds ? kCodeOfKind[static_cast<std::size_t>(kind)] : kCodeOfNoSlot;
}

// The leaf handlers each serve kinds the node's own accessors single out:
// the walk tells the compiler so, and it skips checking the kind again.
constexpr bool leafHandlersFitTheirKinds() {
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    const int64_t kind = kindOf(slot);
    const Handler h = kBySlot[slot].handler;
    if ((h == Handler::Name) != (kind == NAME)) return false;
    if ((h == Handler::Phrase) != (kind == PHRASE)) return false;
    if (h == Handler::Str && (kind == NAME || kind == PHRASE)) return false;
    if (h == Handler::Number && kind == DOUBLE) return false;
    if (h == Handler::Double && kind != DOUBLE) return false;
  }
  return true;
}
static_assert(leafHandlersFitTheirKinds());

// The spaced operator of an assignment by the slot of its operator leaf's
// kind (the last row for a kind without a slot, or a missing leaf), padded
// like a template's texts.
constexpr std::array<Piece, kSlots + 1> kAssignOps = [] {
  std::array<Piece, kSlots + 1> a{};
  for (std::size_t slot = 0; slot <= kSlots; ++slot) {
    const std::string_view op = spacedAssignOp(slot < kSlots ? kindOf(slot) : 0);
    if (op.size() > kTextRoom) throw "assignment operator too long";
    for (char c : op) a[slot].text[a[slot].len++] = c;
  }
  return a;
}();

// Two decimal digits for each number below 100.
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> d{};
  for (std::size_t i = 0; i < 100; ++i) {
    d[2 * i] = static_cast<char>('0' + i / 10);
    d[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return d;
}();

// The text gathered in the dump's blocks, with the write position kept by
// the walk below in a local and handed back only when a block is full or a
// long text comes, so that storing the text's bytes never makes it read its
// position from memory again.
class TextBlocks {
 public:
  explicit TextBlocks(ByteSink& out) : blocks_(out) {}

  // Hands the bytes up to `cur` to the sink; returns where the next block
  // starts (its end is `end()`).
  [[gnu::noinline]] char* flush(char* cur) {
    blocks_.commit(cur);
    blocks_.flush();
    return start();
  }

  // Writes `s` after the bytes up to `cur`, whatever its length; returns
  // the new position.
  [[gnu::noinline]] char* appendLong(char* cur, std::string_view s) {
    if (s.size() <= static_cast<std::size_t>(end() - cur)) {
      std::memcpy(cur, s.data(), s.size());
      return cur + s.size();
    }
    blocks_.commit(cur);
    blocks_.append(s);
    return start();
  }

  // `n` copies of `c` after `cur`; returns the new position.
  [[gnu::noinline]] char* fill(char* cur, char c, std::size_t n) {
    blocks_.commit(cur);
    blocks_.fill(c, n);
    return start();
  }

  char* start() { return blocks_.room(0); }
  char* end() const { return blocks_.roomEnd(); }

 private:
  BlockWriter blocks_;
};

// A node whose text is being written: its child entries (for a statement
// sequence, the entry of its next statement) and the rest of its template.
// Below the frame of a statement sequence lies one more, holding the end
// of its entries and a template that only ends it.
struct Frame {
  Node* const* kids;
  Template next;
};

// The frames around the one being run, innermost last. It grows by
// doubling, so a tree of any depth is walked without recursion.
class FrameStack {
 public:
  FrameStack() : frames_(std::make_unique<Frame[]>(kFirst)), cap_(kFirst), limit_(frames_.get() + cap_) {}
  Frame* data() const { return frames_.get(); }
  std::size_t capacity() const { return cap_; }
  // One past the last frame there is room for.
  Frame* limit() const { return limit_; }
  [[gnu::noinline]] void grow() {
    auto bigger = std::make_unique<Frame[]>(cap_ * 2);
    std::copy(frames_.get(), frames_.get() + cap_, bigger.get());
    frames_ = std::move(bigger);
    cap_ *= 2;
    limit_ = frames_.get() + cap_;
  }

 private:
  static constexpr std::size_t kFirst = 256;
  std::unique_ptr<Frame[]> frames_;
  std::size_t cap_;
  Frame* limit_;
};

// C's "%f": six decimals, every integer digit of a large value, and
// "inf"/"nan" for those values. 317 characters hold the widest double.
std::size_t formatFixed(double d, char (&text)[400]) {
  int len = std::snprintf(text, sizeof text, "%f", d);
  return len > 0 ? std::min(static_cast<std::size_t>(len), sizeof text - 1) : 0;
}

// Every write of a short piece needs this much room in the block: the
// widest fixed-size move (a marker) or a short text behind a phrase's head.
constexpr std::size_t kSlack = 64;
static_assert(kSlack >= kMarkerRoom && kSlack >= kTextRoom && kSlack >= 12 + 32 + 2);

// Writes the Go text of a tree into `sink` and reports the nodes without a
// template to `diagnostics` as it meets them. The walk is one loop: a node
// is looked up once in the table of its kind, a leaf is written at once,
// and any other node's template runs a piece at a time (its fixed text,
// then a child or a special step) until a child is to be written. The frame
// being run is kept in locals; only the frames around it are on the stack.
template <typename Diagnostics>
void writeGo(const Node* root, ByteSink& sink, Diagnostics& diagnostics) {
  TextBlocks out(sink);
  char* cur = out.start();
  // Every write starts with one check of `cur` against `ready`: it fails
  // when the block has less than kSlack bytes left, and always while
  // parameter-list commas wait for the first byte of the rest of their
  // list (so that they are written first).
  auto readyAt = [&] { return reinterpret_cast<uintptr_t>(out.end()) - kSlack; };
  uintptr_t ready = readyAt();
  std::size_t commas = 0;  // waiting commas; dropped when their rest is empty

  // Shows the waiting commas when a byte is about to be written, and makes
  // room for kSlack bytes.
  auto settle = [&](bool writing) {
    if (writing && commas != 0) {
      cur = out.fill(cur, ',', commas);
      commas = 0;
    }
    if (static_cast<std::size_t>(out.end() - cur) < kSlack) cur = out.flush(cur);
    ready = commas != 0 ? 0 : readyAt();
  };
  auto makeReady = [&] {
    if (reinterpret_cast<uintptr_t>(cur) > ready) [[unlikely]] settle(true);
  };
  // Writes a text of any length.
  auto emit = [&](const char* s, std::size_t n) {
    // An empty text shows no waiting comma.
    if (reinterpret_cast<uintptr_t>(cur) > ready) [[unlikely]] settle(n != 0);
    if (n <= 32) [[likely]] {
      copyShort(cur, s, n);
      cur += n;
    } else {
      cur = out.appendLong(cur, std::string_view(s, n));
      ready = readyAt();
    }
  };
  auto emitView = [&](std::string_view s) { emit(s.data(), s.size()); };

  FrameStack stack;
  Frame* top = stack.data();  // the next free frame
  // The frame being run; the walk ends at the `Done` piece of the outermost.
  Node* const* kids = nullptr;
  Template next = kDone.data();
  // The child lists of nodes with fewer entries than their template reads,
  // with missing entries after them; a deque never moves what it holds.
  std::deque<std::array<Node*, kMostRead>> padded;
  auto save = [&](Node* const* k, Template t) {
    if (top == stack.limit()) [[unlikely]] {
      const std::size_t depth = stack.capacity();
      stack.grow();
      top = stack.data() + depth;
    }
    *top++ = Frame{k, t};
  };
  // Replaces the frame's child list, of `childCount` entries, by a copy
  // with missing entries after them.
  auto padKids = [&](std::size_t childCount) {
    std::array<Node*, kMostRead>& entries = padded.emplace_back();
    std::copy(kids, kids + childCount, entries.data());
    kids = entries.data();
  };
  // Opens the frame of a node with child list `entries` and template `t`,
  // which reads `needs` entries. The template is given after the node's
  // children are found, so that its fields go straight where they are used.
  auto push = [&](std::span<Node* const> entries, auto&& t, auto&& needs) {
    save(kids, next);
    kids = entries.data();
    next = t;
    if (entries.size() < needs) [[unlikely]] padKids(entries.size());
  };
  auto pushSequence = [&](const Node* node, std::size_t childCount) {
    save(kids, next);
    kids = node->children().data();
    save(kids + childCount, kSequenceEnd.data());
    next = kStatements.data();
  };
  auto pop = [&] {
    const Frame& f = *--top;
    kids = f.kids;
    next = f.next;
  };

  // The walk jumps straight to the code of a node's handler and of a
  // piece's step through tables of their addresses, one indirect jump each.
  static constexpr std::size_t kHandlers = static_cast<std::size_t>(Handler::PlainLeads) + 1;
  static const void* const kOnHandler[kHandlers] = {
      &&onUnknown, &&onNumber, &&onDouble, &&onName,  &&onStr,   &&onPhrase,  &&onFixed,
      &&onNever,   &&onPlain,  &&onNever,  &&onNever, &&onNever, &&onNever,   &&onNever,
      &&onNever,   &&onNever,  &&onByCount, &&onPlainLeads,
  };
  static_assert(static_cast<std::size_t>(Handler::Unknown) == 0 && static_cast<std::size_t>(Handler::Number) == 1 &&
                static_cast<std::size_t>(Handler::Double) == 2 && static_cast<std::size_t>(Handler::Name) == 3 &&
                static_cast<std::size_t>(Handler::Str) == 4 && static_cast<std::size_t>(Handler::Phrase) == 5 &&
                static_cast<std::size_t>(Handler::Fixed) == 6 && static_cast<std::size_t>(Handler::Plain) == 8 &&
                static_cast<std::size_t>(Handler::ByCount) == 16 && static_cast<std::size_t>(Handler::PlainLeads) == 17);
  static constexpr std::size_t kSteps = static_cast<std::size_t>(Step::Done) + 1;
  static const void* const kOnStep[kSteps] = {
      &&onNeverStep, &&onChild,     &&onLastChild, &&onAssignOp, &&onFuncName,
      &&onOpenComma, &&onCloseComma, &&onEnd,      &&onStatement, &&onDone,
  };
  static_assert(static_cast<std::size_t>(Step::Text) == 0 && static_cast<std::size_t>(Step::Child) == 1 &&
                static_cast<std::size_t>(Step::LastChild) == 2 && static_cast<std::size_t>(Step::AssignOp) == 3 &&
                static_cast<std::size_t>(Step::FuncName) == 4 && static_cast<std::size_t>(Step::OpenComma) == 5 &&
                static_cast<std::size_t>(Step::CloseComma) == 6 && static_cast<std::size_t>(Step::End) == 7 &&
                static_cast<std::size_t>(Step::Statement) == 8 && static_cast<std::size_t>(Step::Done) == 9);

  const Node* n = root;
  // The slot of node `n`, looked up again by the handlers that need it
  // rather than kept from the dispatch; only a kind written as unknown may
  // lie beyond the table.
  auto slotOfN = [&] {
    const auto kind = static_cast<uint64_t>(n->stype());
    if (kind >= kTableKinds) __builtin_unreachable();
    return static_cast<std::size_t>(kCodeOfKind[kind] >> 8);
  };

// Write node `n`: a leaf at once, any other node by opening its frame.
onNode:
  if (n == nullptr) goto onPiece;
  goto* kOnHandler[codeOfKind(n->stype()) & 0xFF];

onName:
  if (n->stype() != NAME) __builtin_unreachable();
  emitView(n->name());
  goto onPiece;

onStr:
  if (n->stype() == NAME || n->stype() == PHRASE) __builtin_unreachable();
  emitView(n->str());
  goto onPiece;

onNumber: {
  if (n->stype() == DOUBLE) __builtin_unreachable();
  const int64_t v = n->num();
  makeReady();
  if (static_cast<uint64_t>(v) < 10) {
    *cur++ = static_cast<char>('0' + v);
  } else if (static_cast<uint64_t>(v) < 100) {
    std::memcpy(cur, &kDigitPairs[2 * static_cast<std::size_t>(v)], 2);
    cur += 2;
  } else {
    cur = std::to_chars(cur, cur + 24, v).ptr;
  }
  goto onPiece;
}

onUnknown: {
  const int64_t kind = n->stype();
  diagnostics.unknownKind(kind);
  makeReady();
  const std::size_t slot = codeOfKind(kind) >> 8;
  if (slot < kSlots) [[likely]] {
    const ShortMarker& m = kShortMarkers[slot];
    std::memcpy(cur, m.data(), kShortMarkerRoom);
    cur += static_cast<uint8_t>(m[kShortMarkerRoom - 1]);
  } else {
    const Marker m = makeMarker(kind);
    std::memcpy(cur, m.text, kMarkerRoom);
    cur += m.len;
  }
  goto onPiece;
}

onPhrase: {
  constexpr std::string_view kOpen = "zum.Phrase(\"";
  constexpr std::string_view kClose = "\")";
  if (n->stype() != PHRASE) __builtin_unreachable();
  const std::string_view p = n->phr();
  if (p.size() <= 32) [[likely]] {
    makeReady();
    std::memcpy(cur, kOpen.data(), kOpen.size());
    cur += kOpen.size();
    copyShort(cur, p.data(), p.size());
    cur += p.size();
    std::memcpy(cur, kClose.data(), kClose.size());
    cur += kClose.size();
  } else {
    emitView(kOpen);
    emitView(p);
    emitView(kClose);
  }
  goto onPiece;
}

onPlain: {
  const PlainEntry& k = kPlainOf[slotOfN()];
  push(n->children(), k.t, k.needs);
  goto onPiece;
}

onPlainLeads: {
  const PlainEntry& k = kPlainOf[slotOfN()];
  push(n->children(), k.t, k.needs);
  n = kids[0];
  goto onNode;
}

onFixed: {
  const Choice& k = kBySlot[slotOfN()];
  emit(k.text, k.len);
  goto onPiece;
}

onDouble: {
  if (n->stype() != DOUBLE) __builtin_unreachable();
  char text[400];
  emit(text, formatFixed(n->dbl(), text));
  goto onPiece;
}

onByCount: {
  // The handling depends on the child count.
  const std::span<Node* const> entries = n->children();
  const std::size_t childCount = entries.size();
  const CountEntry& c = kCountEntries[slotOfN() * kCountClasses + std::min(childCount, kCountClasses - 1)];
  switch (c.handler) {
    case Handler::PlainLeads:
      push(entries, c.t, c.needs);
      n = kids[0];
      goto onNode;
    case Handler::Plain: push(entries, c.t, c.needs); goto onPiece;
    case Handler::Sequence:
      // Two statements or more: the walk goes on with the first.
      pushSequence(n, childCount);
      n = *kids++;
      goto onNode;
    case Handler::Fixed: emit(c.text, c.len); goto onPiece;
    case Handler::For:
      // A loop of any other shape: the templates took 3 and 4 children.
      diagnostics.forShape();
      emit(c.text, c.len);
      goto onPiece;
    // The table holds no other handler (checked as it is made).
    default: __builtin_unreachable();
  }
}

// kBySlot holds no other handler (checked as it is made), and a piece
// is never a bare text.
onNever:
onNeverStep:
  __builtin_unreachable();

// Run the current frame until it names the next node to write; a finished
// frame gives way to the one around it. A piece's text is copied in one
// fixed-size move even when it is empty (the room is there); only a text
// that is not empty may show the waiting commas.
onPiece:
  if (reinterpret_cast<uintptr_t>(cur) > ready) [[unlikely]] settle(next->len != 0);
  std::memcpy(cur, next->text, kTextRoom);
  cur += next->len;
  goto* kOnStep[static_cast<std::size_t>(next->step)];

onChild:
  n = kids[next->child];
  ++next;
  goto onNode;

onLastChild:
  n = kids[next->child];
  pop();
  goto onNode;

onEnd:
  pop();
  goto onPiece;

onStatement:
  if (kids != top[-1].kids) {
    makeReady();
    std::memcpy(cur, " ; ", 3);
    cur += 3;
    n = *kids++;
    goto onNode;
  }
  pop();
  goto onPiece;

onAssignOp: {
  const Node* op = kids[1];
  const Piece& text = kAssignOps[op != nullptr ? slotOfKind(op->stype()) : kSlots];
  makeReady();
  std::memcpy(cur, text.text, kTextRoom);
  cur += text.len;
  ++next;
  goto onPiece;
}

onFuncName: {
  const Node* name = kids[0];
  if (name != nullptr) emitView(name->name());
  ++next;
  goto onPiece;
}

onOpenComma:
  ++commas;
  ready = 0;
  ++next;
  goto onPiece;

onCloseComma:
  // The comma of this list is the innermost one; if it still waits, the
  // rest of the list was empty and it is dropped.
  if (commas != 0 && --commas == 0) ready = readyAt();
  ++next;
  goto onPiece;

onDone:
  out.flush(cur);
}

}  // namespace

void generateGo(const Node* n, ByteSink& out, GenDiagnostics& diagnostics) {
  // The kept diagnostics of a real run are called without a virtual call.
  if (auto* kept = dynamic_cast<DeferredDiagnostics*>(&diagnostics)) {
    writeGo(n, out, *kept);
  } else {
    writeGo(n, out, diagnostics);
  }
}

void generateGo(const Node* n, ByteSink& out) { generateGo(n, out, consoleDiagnostics()); }

namespace {
// Appends to a string the caller owns.
class AppendSink final : public ByteSink {
 public:
  explicit AppendSink(std::string& to) : to_(to) {}
  void write(std::string_view bytes) override { to_.append(bytes); }

 private:
  std::string& to_;
};
}  // namespace

void prettyPrintTo(const Node* n, std::string& out) {
  AppendSink sink(out);
  generateGo(n, sink);
}

std::string prettyPrint(const Node* n) {
  std::string out;
  prettyPrintTo(n, out);
  return out;
}

std::string PrettyChild(const Node* n, int64_t childnum) {
  if (n == nullptr || childnum < 0 || static_cast<uint64_t>(childnum) >= n->childCount()) return {};
  return prettyPrint(n->child(static_cast<std::size_t>(childnum)));
}

}  // namespace qz
