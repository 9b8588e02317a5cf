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
#include <span>
#include <vector>

#include "block_writer.h"
#include "codegen.h"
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
// of its operator leaf.
std::string_view spacedAssignOp(const Node* opLeaf) {
  switch (opLeaf ? opLeaf->stype() : 0) {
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
  AssignOp,    // the operator chosen by the kind of child 1, spaced
  FuncName,    // the `name` of child 0, not its Go text
  OpenComma,   // a "," that shows only if the next child's text is not empty
  CloseComma,  // end of that child's text
};

// Fixed texts are at most this long and are stored padded to it, so that
// each is copied with one move of this many bytes.
constexpr std::size_t kTextRoom = 16;

struct Op {
  Step step;
  uint8_t child;
  uint8_t len;
  char text[kTextRoom];
};

constexpr Op T(std::string_view s) {
  Op op{Step::Text, 0, static_cast<uint8_t>(s.size()), {}};
  for (std::size_t i = 0; i < s.size() && i < kTextRoom; ++i) op.text[i] = s[i];
  // A longer text would not fit: refuse it at compile time.
  if (s.size() > kTextRoom) throw "template text too long";
  return op;
}
constexpr Op C(uint8_t i) { return {Step::Child, i, 0, {}}; }
constexpr Op S(Step s) { return {s, 0, 0, {}}; }

using Template = std::span<const Op>;

constexpr Op kFunc3[] = {T("func "), S(Step::FuncName), T(" ( "), C(1), T(" ) { "), C(2), T(" }")};
constexpr Op kFunc2[] = {T("func "), S(Step::FuncName), T(" () { "), C(1), T(" }")};
constexpr Op kCall2[] = {C(0), T(" ( "), C(1), T(" )")};
constexpr Op kCall3[] = {C(0), T("."), C(1), T(" ( "), C(2), T(" )")};
constexpr Op kPrmList[] = {C(0), S(Step::OpenComma), C(1), S(Step::CloseComma)};
constexpr Op kParam1[] = {C(0), T(" Zval")};
constexpr Op kParam2[] = {C(0), T(","), C(1), T(" Zval")};
constexpr Op kReturn[] = {T("return ( "), C(0), T(" )")};
constexpr Op kUnaryMinus[] = {T("-"), C(0)};
constexpr Op kBang[] = {T("!"), C(0)};
constexpr Op kTilde[] = {T("~"), C(0)};
constexpr Op kInc[] = {C(0), T("++")};
constexpr Op kDec[] = {C(0), T("--")};
constexpr Op kPreInc[] = {T("++"), C(0)};
constexpr Op kPreDec[] = {T("--"), C(0)};
constexpr Op kParen[] = {T("( "), C(0), T(" )")};
constexpr Op kCurly1[] = {T("{ "), C(0), T(" }")};
constexpr Op kArrayLiteral[] = {T("[ "), C(0), T(" ]")};
constexpr Op kIndex[] = {C(0), T(" [ "), C(1), T(" ]")};
constexpr Op kDot[] = {C(0), T("."), C(1)};
constexpr Op kPercent[] = {C(0), T(" % "), C(1)};
constexpr Op kTimes[] = {C(0), T(" * "), C(1)};
constexpr Op kPlus[] = {C(0), T(" + "), C(1)};
constexpr Op kMinus[] = {C(0), T(" - "), C(1)};
constexpr Op kSlash[] = {C(0), T(" / "), C(1)};
constexpr Op kEqualsSign[] = {C(0), T(" = "), C(1)};
constexpr Op kOr[] = {C(0), T(" || "), C(1)};
constexpr Op kAnd[] = {C(0), T(" && "), C(1)};
constexpr Op kGt[] = {C(0), T(" > "), C(1)};
constexpr Op kLt[] = {C(0), T(" < "), C(1)};
constexpr Op kEq[] = {C(0), T(" == "), C(1)};
constexpr Op kNe[] = {C(0), T(" != "), C(1)};
constexpr Op kLshift[] = {C(0), T(" << "), C(1)};
constexpr Op kRshift[] = {C(0), T(" >> "), C(1)};
constexpr Op kIn[] = {C(0), T(" in "), C(1)};
constexpr Op kComma[] = {C(0), T(" , "), C(1)};
constexpr Op kArrItem[] = {C(0), T(" = "), C(1)};
constexpr Op kEquals[] = {C(0), S(Step::AssignOp), C(2), T(" ;")};
constexpr Op kSelection[] = {C(0), T(" { "), C(1), T(" }")};
constexpr Op kTernary[] = {T("Ternary( "), C(0), T(" , "), C(1), T(" , "), C(2), T(" )")};
constexpr Op kIf2[] = {T("if ( "), C(0), T(" ) { "), C(1), T(" }")};
constexpr Op kIf3[] = {T("if ( "), C(0), T(" ) { "), C(1), T(" } else { "), C(2), T(" }")};
constexpr Op kWhile[] = {T("while ( "), C(0), T(" ) { "), C(1), T(" }")};
constexpr Op kForIn[] = {T("for ( "), C(0), T(" in "), C(1), T(" ) { "), C(2), T(" }")};
constexpr Op kFor4[] = {T("for ( "), C(0), T(" ; "), C(1), T(" ; "), C(2), T(" ) { "), C(3),
                        T(" }")};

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
};

struct KindEntry {
  Handler handler = Handler::Unknown;
  Template t{};
  std::string_view fixed{};
};

// Kinds are character codes or named token codes: one slot each.
constexpr std::size_t kCharSlots = 128;
constexpr std::size_t kSlots = kCharSlots + (lastNamedToken - QzPrivate + 1);

constexpr std::size_t slotOf(int64_t kind) {
  if (kind >= 0 && kind < static_cast<int64_t>(kCharSlots)) return static_cast<std::size_t>(kind);
  if (kind >= QzPrivate && kind <= lastNamedToken) {
    return kCharSlots + static_cast<std::size_t>(kind - QzPrivate);
  }
  return kSlots;  // no slot: a kind without a template
}

constexpr std::array<KindEntry, kSlots> makeKinds() {
  std::array<KindEntry, kSlots> k{};
  auto set = [&](int64_t kind, Handler h, Template t = {}, std::string_view fixed = {}) {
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
  set(PRMLIST, Handler::Plain, kPrmList);
  set(PARAM, Handler::Param);
  set(RETURN, Handler::Plain, kReturn);
  set(UNARYMINUS, Handler::Plain, kUnaryMinus);
  set(BANG, Handler::Plain, kBang);
  set('~', Handler::Plain, kTilde);
  set(INC, Handler::Plain, kInc);
  set(DEC, Handler::Plain, kDec);
  set(PREINC, Handler::Plain, kPreInc);
  set(PREDEC, Handler::Plain, kPreDec);
  set('(', Handler::Plain, kParen);
  set('{', Handler::Curly);
  set('[', Handler::Bracket);
  set('.', Handler::Plain, kDot);
  set('%', Handler::Plain, kPercent);
  set('*', Handler::Plain, kTimes);
  set('+', Handler::Plain, kPlus);
  set('-', Handler::Plain, kMinus);
  set('/', Handler::Plain, kSlash);
  set('=', Handler::Plain, kEqualsSign);
  set(OR, Handler::Plain, kOr);
  set(AND, Handler::Plain, kAnd);
  set(GT, Handler::Plain, kGt);
  set(LT, Handler::Plain, kLt);
  set(EQ, Handler::Plain, kEq);
  set(NE, Handler::Plain, kNe);
  set(LSHIFT, Handler::Plain, kLshift);
  set(RSHIFT, Handler::Plain, kRshift);
  set(SYM_IN, Handler::Plain, kIn);
  set(',', Handler::Plain, kComma);
  set(ARRITEMEQ, Handler::Plain, kArrItem);
  set(EQUALS, Handler::Plain, kEquals);
  set(SELECTION, Handler::Plain, kSelection);
  set('?', Handler::Plain, kTernary);
  set(IF, Handler::If);
  set(WHILE, Handler::Plain, kWhile);
  set(FOR, Handler::For);
  return k;
}

// How one node is written: its handler, and for a template kind the template
// its child count selects, or the marker text of a count it has none for.
struct Choice {
  Handler handler = Handler::Unknown;
  Template t{};
  std::string_view text{};
};

constexpr Choice chooseFor(const KindEntry& e, std::size_t count) {
  auto tmpl = [](Template t) { return Choice{Handler::Plain, t}; };
  auto marker = [](std::string_view text) { return Choice{Handler::Fixed, {}, text}; };
  switch (e.handler) {
    case Handler::Func:
      if (count == 3) return tmpl(kFunc3);
      if (count == 2) return tmpl(kFunc2);
      return marker("<<wrong number of children for FUNC>>");
    case Handler::Call:
      if (count == 2) return tmpl(kCall2);
      if (count == 3) return tmpl(kCall3);
      return marker("<<wrong number of children for FUNCCALL>>");
    case Handler::Param:
      if (count == 1) return tmpl(kParam1);
      if (count == 2) return tmpl(kParam2);
      return marker("(Unexpected children in PARAM)");
    case Handler::Curly:
      if (count == 1) return tmpl(kCurly1);
      if (count == 2) return marker("<<should 2 children be handled here?>>");
      return marker("<<curly brace with bad children>>");
    case Handler::Bracket: return tmpl(count == 1 ? Template(kArrayLiteral) : Template(kIndex));
    case Handler::If:
      if (count == 2) return tmpl(kIf2);
      if (count == 3) return tmpl(kIf3);
      return marker("(Unexpected children in IF)");
    case Handler::For:
      if (count == 3) return tmpl(kForIn);
      if (count == 4) return tmpl(kFor4);
      // A loop of any other shape: reported, and a marker.
      return Choice{Handler::For, {}, "for (xxxxx) { }"};
    case Handler::Sequence:
      if (count == 0) return marker("<<wrong number of children for STMTSEQUENCE?>>");
      return {Handler::Sequence};
    default: return {e.handler, e.t, e.fixed};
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
      c[slot][count] = slot < kSlots ? chooseFor(kinds[slot], count) : Choice{};
    }
  }
  return c;
}();

const Choice& choose(const Node* n) {
  return kChoices[slotOf(n->stype())][std::min(n->childCount(), kCountClasses - 1)];
}

// Writes the Go text of a tree and reports the nodes without a template as
// it meets them.
class GoWriter {
 public:
  GoWriter(ByteSink& out, GenDiagnostics& diagnostics) : out_(out), diagnostics_(diagnostics) {}

  void run(const Node* root) {
    visit(root);
    runFrames();
    out_.flush();
  }

 private:
  // A node whose text is being written: the rest of its template, or for a
  // statement sequence (no template) the index of its next statement.
  struct Frame {
    const Node* node;
    std::span<Node* const> kids;  // the node's child entries
    const Op* next;
    const Op* end;
    std::size_t statement;

    const Node* child(std::size_t i) const { return i < kids.size() ? kids[i] : nullptr; }
  };

  // Shows the commas of the parameter lists whose rest has just turned out
  // not to be empty; called before any byte is written.
  void showCommas() {
    if (commasShown_ < commasOpen_) {
      out_.fill(',', commasOpen_ - commasShown_);
      commasShown_ = commasOpen_;
    }
  }

  [[gnu::always_inline]] void emit(std::string_view s) {
    if (s.empty()) return;
    showCommas();
    out_.append(s);
  }

  void emitText(const Op& op) {
    showCommas();
    char* p = out_.room(kTextRoom);
    std::memcpy(p, op.text, kTextRoom);
    out_.commit(p + op.len);
  }

  void emitNumber(int64_t v) {
    showCommas();
    constexpr std::size_t kRoom = 24;
    char* p = out_.room(kRoom);
    out_.commit(std::to_chars(p, p + kRoom, v).ptr);
  }

  // C's "%f": six decimals, every integer digit of a large value, and
  // "inf"/"nan" for those values. 317 characters hold the widest double.
  void emitFixed(double d) {
    char text[400];
    int len = std::snprintf(text, sizeof text, "%f", d);
    if (len > 0) emit(std::string_view(text, std::min(static_cast<std::size_t>(len), sizeof text - 1)));
  }

  // The marker of a kind without a template, and its diagnostic.
  void unknownKind(int64_t kind) {
    diagnostics_.unknownKind(kind);
    char text[48];
    constexpr std::string_view kHead = "(node styple=";
    std::memcpy(text, kHead.data(), kHead.size());
    char* p = std::to_chars(text + kHead.size(), text + sizeof text - 1, kind).ptr;
    *p++ = ')';
    emit(std::string_view(text, static_cast<std::size_t>(p - text)));
  }

  void open(const Node* n, Template t) {
    stack_.push_back({n, n->children(), t.data(), t.data() + t.size(), 0});
  }

  // Writes a leaf or a kind without a template at once; opens a frame for
  // every other kind.
  [[gnu::always_inline]] void visit(const Node* n) {
    if (n == nullptr) return;
    const Choice& c = choose(n);
    switch (c.handler) {
      case Handler::Unknown: unknownKind(n->stype()); return;
      case Handler::Number: emitNumber(n->num()); return;
      case Handler::Double: emitFixed(n->dbl()); return;
      case Handler::Name: emit(n->name()); return;
      case Handler::Str: emit(n->str()); return;
      case Handler::Phrase:
        emit("zum.Phrase(\"");
        emit(n->phr());
        emit("\")");
        return;
      case Handler::Fixed: emit(c.text); return;
      case Handler::Sequence: stack_.push_back({n, n->children(), nullptr, nullptr, 0}); return;
      case Handler::For:
        // A loop of any other shape: the templates took 3 and 4 children.
        diagnostics_.forShape();
        emit(c.text);
        return;
      default: open(n, c.t); return;
    }
  }

  // Runs the frames until none is left: the top frame runs until it opens
  // a child's frame or finishes. A child that is written at once (a leaf)
  // does not leave the frame.
  void runFrames() {
    while (!stack_.empty()) {
      const std::size_t depth = stack_.size();
      Frame* top = &stack_.back();
      if (top->next == nullptr) {
        // A statement sequence: c0, then " ; " before each further
        // statement; a lone statement gets a trailing ";".
        const std::size_t count = top->kids.size();
        while (top->statement < count) {
          const std::size_t i = top->statement++;
          if (i > 0) emit(" ; ");
          visit(top->kids[i]);
          if (stack_.size() != depth) goto childOpened;
        }
        if (count == 1) emit(";");
        stack_.pop_back();
        continue;
      }
      while (top->next != top->end) {
        const Op& op = *top->next++;
        switch (op.step) {
          case Step::Text: emitText(op); break;
          case Step::Child:
            visit(top->child(op.child));
            // The child's own frame runs first; this one resumes afterwards.
            // Nothing was pushed otherwise, so `top` still stands.
            if (stack_.size() != depth) goto childOpened;
            break;
          case Step::AssignOp: emit(spacedAssignOp(top->child(1))); break;
          case Step::FuncName: {
            const Node* name = top->child(0);
            emit(name != nullptr ? name->name() : std::string_view{});
            break;
          }
          case Step::OpenComma: ++commasOpen_; break;
          case Step::CloseComma:
            --commasOpen_;
            if (commasShown_ > commasOpen_) commasShown_ = commasOpen_;
            break;
        }
      }
      stack_.pop_back();
    childOpened:;
    }
  }

  BlockWriter out_;
  GenDiagnostics& diagnostics_;
  std::vector<Frame> stack_;
  // Parameter-list commas waiting for the first byte of the rest of their
  // list: those beyond `commasShown_` are not written yet.
  std::size_t commasOpen_ = 0;
  std::size_t commasShown_ = 0;
};

}  // namespace

void generateGo(const Node* n, ByteSink& out, GenDiagnostics& diagnostics) {
  GoWriter(out, diagnostics).run(n);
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
