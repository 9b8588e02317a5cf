// Go text for every kind of syntax tree node.
//
// Each interior kind has a template: a short list of steps that either write
// a fixed text or write the text of one child. A node's steps run from a
// frame on an explicit stack, so children are written straight into the one
// output buffer, depth first and in index order, whatever the tree's depth;
// no child's text is ever built apart and copied up.

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "block_writer.h"
#include "codegen.h"
#include "console.h"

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

// The operator an assignment uses, chosen by the kind of its operator leaf.
std::string_view assignOp(const Node* opLeaf) {
  switch (opLeaf ? opLeaf->stype() : 0) {
    case '=': return "=";
    case PLUSEQ: return "+=";
    case MINUSEQ: return "-=";
    case MULEQ: return "*=";
    case DIVEQ: return "/=";
    case AMPEQ: return "&=";
    case OREQ: return "|=";
    case XOREQ: return "^=";
    case RSHIFTEQ: return ">>=";
    case LSHIFTEQ: return "<<=";
    // Split so that the compiler does not read "??=" as a trigraph.
    default: return "???" "=???";
  }
}

enum class Step : uint8_t {
  Text,        // the fixed text
  Child,       // the text of child `child` (empty when missing)
  KindChar,    // the node's own kind as a character
  BinaryOp,    // binaryOp of the node's kind
  AssignOp,    // the operator chosen by the kind of child 1
  FuncName,    // the `name` of child 0, not its Go text
  OpenComma,   // a "," that shows only if the next child's text is not empty
  CloseComma,  // end of that child's text
};

struct Op {
  Step step;
  uint8_t child;
  std::string_view text;
};

constexpr Op T(std::string_view s) { return {Step::Text, 0, s}; }
constexpr Op C(uint8_t i) { return {Step::Child, i, {}}; }
constexpr Op S(Step s) { return {s, 0, {}}; }

using Template = std::span<const Op>;

constexpr Op kFunc3[] = {T("func "), S(Step::FuncName), T(" ( "), C(1), T(" ) { "), C(2), T(" }")};
constexpr Op kFunc2[] = {T("func "), S(Step::FuncName), T(" () { "), C(1), T(" }")};
constexpr Op kFuncBad[] = {T("<<wrong number of children for FUNC>>")};
constexpr Op kCall2[] = {C(0), T(" ( "), C(1), T(" )")};
constexpr Op kCall3[] = {C(0), T("."), C(1), T(" ( "), C(2), T(" )")};
constexpr Op kCallBad[] = {T("<<wrong number of children for FUNCCALL>>")};
constexpr Op kPrmList[] = {C(0), S(Step::OpenComma), C(1), S(Step::CloseComma)};
constexpr Op kParam1[] = {C(0), T(" Zval")};
constexpr Op kParam2[] = {C(0), T(","), C(1), T(" Zval")};
constexpr Op kParamBad[] = {T("(Unexpected children in PARAM)")};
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
constexpr Op kCurly2[] = {T("<<should 2 children be handled here?>>")};
constexpr Op kCurlyBad[] = {T("<<curly brace with bad children>>")};
constexpr Op kArrayLiteral[] = {T("[ "), C(0), T(" ]")};
constexpr Op kIndex[] = {C(0), T(" [ "), C(1), T(" ]")};
constexpr Op kDot[] = {C(0), T("."), C(1)};
constexpr Op kPercent[] = {C(0), T(" % "), C(1)};
constexpr Op kArith[] = {C(0), T(" "), S(Step::KindChar), T(" "), C(1)};
constexpr Op kBinary[] = {C(0), T(" "), S(Step::BinaryOp), T(" "), C(1)};
constexpr Op kIn[] = {C(0), T(" in "), C(1)};
constexpr Op kComma[] = {C(0), T(" , "), C(1)};
constexpr Op kArrItem[] = {C(0), T(" = "), C(1)};
constexpr Op kEquals[] = {C(0), T(" "), S(Step::AssignOp), T(" "), C(2), T(" ;")};
constexpr Op kSelection[] = {C(0), T(" { "), C(1), T(" }")};
constexpr Op kTernary[] = {T("Ternary( "), C(0), T(" , "), C(1), T(" , "), C(2), T(" )")};
constexpr Op kIf2[] = {T("if ( "), C(0), T(" ) { "), C(1), T(" }")};
constexpr Op kIf3[] = {T("if ( "), C(0), T(" ) { "), C(1), T(" } else { "), C(2), T(" }")};
constexpr Op kIfBad[] = {T("(Unexpected children in IF)")};
constexpr Op kWhile[] = {T("while ( "), C(0), T(" ) { "), C(1), T(" }")};
constexpr Op kForIn[] = {T("for ( "), C(0), T(" in "), C(1), T(" ) { "), C(2), T(" }")};
constexpr Op kFor4[] = {T("for ( "), C(0), T(" ; "), C(1), T(" ; "), C(2), T(" ) { "), C(3), T(" }")};

// The template of an interior kind, chosen by kind and child count; empty for
// kinds that are written without a frame (leaves, statement sequences, the
// kinds without a template).
Template templateFor(const Node* n) {
  const std::size_t count = n->childCount();
  switch (n->stype()) {
    case FUNC: return count == 3 ? Template(kFunc3) : count == 2 ? Template(kFunc2) : Template(kFuncBad);
    case FUNCCALL: return count == 2 ? Template(kCall2) : count == 3 ? Template(kCall3) : Template(kCallBad);
    case PRMLIST: return kPrmList;
    case PARAM: return count == 1 ? Template(kParam1) : count == 2 ? Template(kParam2) : Template(kParamBad);
    case RETURN: return kReturn;
    case UNARYMINUS: return kUnaryMinus;
    case BANG: return kBang;
    case '~': return kTilde;
    case INC: return kInc;
    case DEC: return kDec;
    case PREINC: return kPreInc;
    case PREDEC: return kPreDec;
    case '(': return kParen;
    case '{': return count == 1 ? Template(kCurly1) : count == 2 ? Template(kCurly2) : Template(kCurlyBad);
    case '[': return count == 1 ? Template(kArrayLiteral) : Template(kIndex);
    case '.': return kDot;
    case '%': return kPercent;
    case '*':
    case '+':
    case '-':
    case '/':
    case '=': return kArith;
    case OR:
    case AND:
    case GT:
    case LT:
    case EQ:
    case NE:
    case LSHIFT:
    case RSHIFT: return kBinary;
    case SYM_IN: return kIn;
    case ',': return kComma;
    case ARRITEMEQ: return kArrItem;
    case EQUALS: return kEquals;
    case SELECTION: return kSelection;
    case '?': return kTernary;
    case IF: return count == 2 ? Template(kIf2) : count == 3 ? Template(kIf3) : Template(kIfBad);
    case WHILE: return kWhile;
    case FOR: return count == 3 ? Template(kForIn) : Template(kFor4);
    default: return {};
  }
}

class GoWriter {
 public:
  // The text goes to `out` (nowhere when null); with `report`, the nodes
  // without a template are reported on standard error as they are met.
  GoWriter(ByteSink* out, bool report) : out_(out), report_(report) {}

  void run(const Node* root) {
    visit(root);
    while (!stack_.empty()) resume();
  }

 private:
  // A node whose text is being written: the rest of its template, or for a
  // statement sequence (no template) the index of its next statement.
  struct Frame {
    const Node* node;
    const Op* next;
    const Op* end;
    std::size_t statement;
  };

  // Appends `s`, first showing the commas of the parameter lists whose rest
  // has just turned out not to be empty.
  void emit(std::string_view s) {
    if (s.empty()) return;
    if (commasShown_ < commasOpen_) {
      out_.fill(',', commasOpen_ - commasShown_);
      commasShown_ = commasOpen_;
    }
    out_.append(s);
  }

  void emitNumber(int64_t v) {
    char digits[24];
    auto res = std::to_chars(digits, digits + sizeof digits, v);
    emit(std::string_view(digits, static_cast<std::size_t>(res.ptr - digits)));
  }

  // The marker of a kind without a template, and its diagnostic.
  void unknownKind(int64_t kind) {
    char text[48];
    constexpr std::string_view kHead = "(node styple=";
    std::memcpy(text, kHead.data(), kHead.size());
    char* p = std::to_chars(text + kHead.size(), text + sizeof text - 1, kind).ptr;
    if (report_) {
      // The same text as eprint makes of "ZUB! unknown node stype=%d".
      constexpr std::string_view kReport = ": ZUB! unknown node stype=";
      const char* digits = text + kHead.size();
      const std::string_view code(digits, static_cast<std::size_t>(p - digits));
      Console& console = Console::instance();
      console.err(kReport);
      console.err(code);
      console.err("\n");
    }
    *p++ = ')';
    emit(std::string_view(text, static_cast<std::size_t>(p - text)));
  }

  // C's "%f": six decimals, every integer digit of a large value, and
  // "inf"/"nan" for those values. 317 characters hold the widest double.
  void emitFixed(double d) {
    char text[400];
    int len = std::snprintf(text, sizeof text, "%f", d);
    if (len > 0) emit(std::string_view(text, std::min(static_cast<std::size_t>(len), sizeof text - 1)));
  }

  // Writes a leaf or a kind without a template at once; opens a frame for
  // every other kind.
  void visit(const Node* n) {
    if (n == nullptr) return;
    const int64_t kind = n->stype();
    switch (kind) {
      case NUMBER:
      case OBJECT: emitNumber(n->num()); return;
      case DOUBLE: emitFixed(n->dbl()); return;
      case NAME: emit(n->name()); return;
      case STRING:
      case DUR:
      case TIME:
      case CHAN:
      case PITCH:
      case LENGTH:
      case PORT: emit(n->str()); return;
      case PHRASE:
        emit("zum.Phrase(\"");
        emit(n->phr());
        emit("\")");
        return;
      case NARGS: emit("nargs()"); return;
      case DOTDOTDOT: emit("..."); return;
      case '$': emit("$"); return;
      case '\n': emit("\n"); return;
      case '\r': return;
      case STMTSEQUENCE:
        if (n->childCount() == 0) {
          emit("<<wrong number of children for STMTSEQUENCE?>>");
        } else {
          stack_.push_back({n, nullptr, nullptr, 0});
        }
        return;
      case FOR:
        if (n->childCount() != 3 && n->childCount() != 4) {
          if (report_) eprint("Wrong number of children for FOR");
          emit("for (xxxxx) { }");
          return;
        }
        break;
      default:
        break;
    }
    const Template t = templateFor(n);
    if (t.empty()) {
      unknownKind(kind);
      return;
    }
    stack_.push_back({n, t.data(), t.data() + t.size(), 0});
  }

  // Runs the top frame until it opens a child's frame or finishes. A child
  // that is written at once (a leaf) does not leave the frame.
  void resume() {
    const std::size_t depth = stack_.size();
    Frame* top = &stack_.back();
    const Node* n = top->node;
    if (top->next == nullptr) {
      // A statement sequence: c0, then " ; " before each further statement;
      // a lone statement gets a trailing ";".
      const std::size_t count = n->childCount();
      while (top->statement < count) {
        const std::size_t i = top->statement++;
        if (i > 0) emit(" ; ");
        visit(n->child(i));
        if (stack_.size() != depth) return;
      }
      if (count == 1) emit(";");
      stack_.pop_back();
      return;
    }
    while (top->next != top->end) {
      const Op& op = *top->next++;
      switch (op.step) {
        case Step::Text: emit(op.text); break;
        case Step::Child:
          visit(n->child(op.child));
          // The child's own frame runs first; this one resumes afterwards.
          // Nothing was pushed otherwise, so `top` still stands.
          if (stack_.size() != depth) return;
          break;
        case Step::KindChar: {
          const char c = static_cast<char>(n->stype());
          emit(std::string_view(&c, 1));
          break;
        }
        case Step::BinaryOp: emit(binaryOp(n->stype())); break;
        case Step::AssignOp: emit(assignOp(n->child(1))); break;
        case Step::FuncName: emit(n->child(0) ? n->child(0)->name() : std::string_view{}); break;
        case Step::OpenComma: ++commasOpen_; break;
        case Step::CloseComma:
          --commasOpen_;
          if (commasShown_ > commasOpen_) commasShown_ = commasOpen_;
          break;
      }
    }
    stack_.pop_back();
  }

  BlockWriter out_;
  const bool report_;
  std::vector<Frame> stack_;
  // Parameter-list commas waiting for the first byte of the rest of their
  // list: those beyond `commasShown_` are not written yet.
  std::size_t commasOpen_ = 0;
  std::size_t commasShown_ = 0;
};

}  // namespace

void generateGo(const Node* n, ByteSink* out, bool report) { GoWriter(out, report).run(n); }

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
  generateGo(n, &sink, true);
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
