// Go text for every kind of syntax tree node.
//
// Each interior kind has a template: a short list of pieces, each a fixed
// text, the text of one child, or one of a few special steps. The walk keeps
// the nodes being written on an explicit stack, so a tree of any depth (which
// the source controls) never deepens the call stack, and each child's text
// goes straight into the output block, depth first and in index order: no
// child's text is ever built apart and copied up.

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <span>
#include <string_view>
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
// of its operator leaf (0 for a missing one).
std::string_view spacedAssignOp(int64_t opKind) {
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
    default:
      return " ???"
             "=??? ";
  }
}

enum class PieceKind : uint8_t {
  Text,        // the fixed text
  Child,       // the text of child `child` (empty when missing)
  AssignOp,    // the operator chosen by the kind of child 1, spaced
  FuncName,    // the `name` of child 0, not its Go text
  OpenComma,   // a "," that shows only if the next child's text is not empty
  CloseComma,  // end of that child's text
  Statements,  // every statement of a sequence, joined by " ; "
};

struct Piece {
  PieceKind kind;
  uint8_t child;
  std::string_view text;
};

constexpr Piece T(std::string_view s) { return {PieceKind::Text, 0, s}; }
constexpr Piece C(uint8_t i) { return {PieceKind::Child, i, {}}; }
constexpr Piece S(PieceKind k) { return {k, 0, {}}; }

// The template table.
constexpr Piece kFunc3[] = {T("func "), S(PieceKind::FuncName), T(" ( "), C(1), T(" ) { "), C(2),
                            T(" }")};
constexpr Piece kFunc2[] = {T("func "), S(PieceKind::FuncName), T(" () { "), C(1), T(" }")};
constexpr Piece kCall2[] = {C(0), T(" ( "), C(1), T(" )")};
constexpr Piece kCall3[] = {C(0), T("."), C(1), T(" ( "), C(2), T(" )")};
constexpr Piece kPrmList[] = {C(0), S(PieceKind::OpenComma), C(1), S(PieceKind::CloseComma)};
constexpr Piece kParam1[] = {C(0), T(" Zval")};
constexpr Piece kParam2[] = {C(0), T(","), C(1), T(" Zval")};
constexpr Piece kReturn[] = {T("return ( "), C(0), T(" )")};
constexpr Piece kUnaryMinus[] = {T("-"), C(0)};
constexpr Piece kBang[] = {T("!"), C(0)};
constexpr Piece kTilde[] = {T("~"), C(0)};
constexpr Piece kInc[] = {C(0), T("++")};
constexpr Piece kDec[] = {C(0), T("--")};
constexpr Piece kPreInc[] = {T("++"), C(0)};
constexpr Piece kPreDec[] = {T("--"), C(0)};
constexpr Piece kParen[] = {T("( "), C(0), T(" )")};
constexpr Piece kCurly1[] = {T("{ "), C(0), T(" }")};
constexpr Piece kArrayLiteral[] = {T("[ "), C(0), T(" ]")};
constexpr Piece kIndex[] = {C(0), T(" [ "), C(1), T(" ]")};
constexpr Piece kDot[] = {C(0), T("."), C(1)};
constexpr Piece kPercent[] = {C(0), T(" % "), C(1)};
constexpr Piece kTimes[] = {C(0), T(" * "), C(1)};
constexpr Piece kPlus[] = {C(0), T(" + "), C(1)};
constexpr Piece kMinus[] = {C(0), T(" - "), C(1)};
constexpr Piece kSlash[] = {C(0), T(" / "), C(1)};
constexpr Piece kEqualsSign[] = {C(0), T(" = "), C(1)};
constexpr Piece kOr[] = {C(0), T(" || "), C(1)};
constexpr Piece kAnd[] = {C(0), T(" && "), C(1)};
constexpr Piece kGt[] = {C(0), T(" > "), C(1)};
constexpr Piece kLt[] = {C(0), T(" < "), C(1)};
constexpr Piece kEq[] = {C(0), T(" == "), C(1)};
constexpr Piece kNe[] = {C(0), T(" != "), C(1)};
constexpr Piece kLshift[] = {C(0), T(" << "), C(1)};
constexpr Piece kRshift[] = {C(0), T(" >> "), C(1)};
constexpr Piece kIn[] = {C(0), T(" in "), C(1)};
constexpr Piece kComma[] = {C(0), T(" , "), C(1)};
constexpr Piece kArrItem[] = {C(0), T(" = "), C(1)};
constexpr Piece kEquals[] = {C(0), S(PieceKind::AssignOp), C(2), T(" ;")};
constexpr Piece kSelection[] = {C(0), T(" { "), C(1), T(" }")};
constexpr Piece kTernary[] = {T("Ternary( "), C(0), T(" , "), C(1), T(" , "), C(2), T(" )")};
constexpr Piece kIf2[] = {T("if ( "), C(0), T(" ) { "), C(1), T(" }")};
constexpr Piece kIf3[] = {T("if ( "), C(0), T(" ) { "), C(1), T(" } else { "), C(2), T(" }")};
constexpr Piece kWhile[] = {T("while ( "), C(0), T(" ) { "), C(1), T(" }")};
constexpr Piece kForIn[] = {T("for ( "), C(0), T(" in "), C(1), T(" ) { "), C(2), T(" }")};
constexpr Piece kFor4[] = {T("for ( "), C(0),       T(" ; "), C(1),   T(" ; "),
                           C(2),        T(" ) { "), C(3),     T(" }")};
// A lone statement gets a trailing ";"; two or more are joined by " ; ".
constexpr Piece kLoneStatement[] = {C(0), T(";")};
constexpr Piece kStatements[] = {S(PieceKind::Statements)};

using Template = std::span<const Piece>;

// How one node is written.
enum class Form : uint8_t {
  Missing,   // nothing
  Unknown,   // no template: a diagnostic and a marker
  Number,    // `num` in decimal
  Double,    // `dbl` as "%f"
  Name,      // `name`
  Str,       // `str`
  Phrase,    // the phrase inside a zum.Phrase call
  Fixed,     // a fixed text, children ignored
  BadFor,    // a loop of a shape without a template: a diagnostic and a text
  Template,  // the template `t`
};

struct Choice {
  Form form;
  Template t{};
  std::string_view text{};
};

constexpr Choice fixed(std::string_view text) { return {Form::Fixed, {}, text}; }

// The form of node `n`, chosen by its kind and, for some kinds, by its
// number of child entries.
Choice chooseFor(const Node* n) {
  if (n == nullptr) return {Form::Missing};
  const std::size_t count = n->childCount();
  switch (n->stype()) {
    case NUMBER:
    case OBJECT: return {Form::Number};
    case DOUBLE: return {Form::Double};
    case NAME: return {Form::Name};
    case STRING:
    case DUR:
    case TIME:
    case CHAN:
    case PITCH:
    case LENGTH:
    case PORT: return {Form::Str};
    case PHRASE: return {Form::Phrase};
    case NARGS: return fixed("nargs()");
    case DOTDOTDOT: return fixed("...");
    case '$': return fixed("$");
    case '\n': return fixed("\n");
    case '\r': return fixed("");
    case STMTSEQUENCE:
      if (count == 0) return fixed("<<wrong number of children for STMTSEQUENCE?>>");
      return {Form::Template, count == 1 ? Template(kLoneStatement) : Template(kStatements)};
    case FUNC:
      if (count == 3) return {Form::Template, kFunc3};
      if (count == 2) return {Form::Template, kFunc2};
      return fixed("<<wrong number of children for FUNC>>");
    case FUNCCALL:
      if (count == 2) return {Form::Template, kCall2};
      if (count == 3) return {Form::Template, kCall3};
      return fixed("<<wrong number of children for FUNCCALL>>");
    case PRMLIST: return {Form::Template, kPrmList};
    case PARAM:
      if (count == 1) return {Form::Template, kParam1};
      if (count == 2) return {Form::Template, kParam2};
      return fixed("(Unexpected children in PARAM)");
    case RETURN: return {Form::Template, kReturn};
    case UNARYMINUS: return {Form::Template, kUnaryMinus};
    case BANG: return {Form::Template, kBang};
    case '~': return {Form::Template, kTilde};
    case INC: return {Form::Template, kInc};
    case DEC: return {Form::Template, kDec};
    case PREINC: return {Form::Template, kPreInc};
    case PREDEC: return {Form::Template, kPreDec};
    case '(': return {Form::Template, kParen};
    case '{':
      if (count == 1) return {Form::Template, kCurly1};
      if (count == 2) return fixed("<<should 2 children be handled here?>>");
      return fixed("<<curly brace with bad children>>");
    case '[': return {Form::Template, count == 1 ? Template(kArrayLiteral) : Template(kIndex)};
    case '.': return {Form::Template, kDot};
    case '%': return {Form::Template, kPercent};
    case '*': return {Form::Template, kTimes};
    case '+': return {Form::Template, kPlus};
    case '-': return {Form::Template, kMinus};
    case '/': return {Form::Template, kSlash};
    case '=': return {Form::Template, kEqualsSign};
    case OR: return {Form::Template, kOr};
    case AND: return {Form::Template, kAnd};
    case GT: return {Form::Template, kGt};
    case LT: return {Form::Template, kLt};
    case EQ: return {Form::Template, kEq};
    case NE: return {Form::Template, kNe};
    case LSHIFT: return {Form::Template, kLshift};
    case RSHIFT: return {Form::Template, kRshift};
    case SYM_IN: return {Form::Template, kIn};
    case ',': return {Form::Template, kComma};
    case ARRITEMEQ: return {Form::Template, kArrItem};
    case EQUALS: return {Form::Template, kEquals};
    case SELECTION: return {Form::Template, kSelection};
    case '?': return {Form::Template, kTernary};
    case IF:
      if (count == 2) return {Form::Template, kIf2};
      if (count == 3) return {Form::Template, kIf3};
      return fixed("(Unexpected children in IF)");
    case WHILE: return {Form::Template, kWhile};
    case FOR:
      if (count == 3) return {Form::Template, kForIn};
      if (count == 4) return {Form::Template, kFor4};
      return {Form::BadFor, {}, "for (xxxxx) { }"};
    default: return {Form::Unknown};
  }
}

// The text of one translation, gathered in blocks. A parameter list's comma
// waits until the rest of the list writes its first byte, and is dropped if
// the rest writes nothing; the waiting commas are all shown by the next
// text that is not empty.
class GoText {
 public:
  explicit GoText(ByteSink& out) : out_(out) {}

  void text(std::string_view s) {
    if (s.empty()) return;
    if (commas_ != 0) {
      out_.fill(',', commas_);
      commas_ = 0;
    }
    out_.append(s);
  }

  void openComma() { ++commas_; }
  // The comma of the innermost open list, if it still waits, is dropped.
  void closeComma() {
    if (commas_ != 0) --commas_;
  }

  void flush() { out_.flush(); }

 private:
  BlockWriter out_;
  std::size_t commas_ = 0;
};

// C's "%f": six decimals, every integer digit of a large value, and
// "inf"/"nan" for those values. 317 characters hold the widest double.
std::string_view formatFixed(double d, char (&text)[400]) {
  const int len = std::snprintf(text, sizeof text, "%f", d);
  return {text, len > 0 ? std::min(static_cast<std::size_t>(len), sizeof text - 1) : 0};
}

// A node whose template is being written: the next piece and the end of the
// template; `statement` is the next statement of a sequence.
struct Frame {
  const Node* node;
  const Piece* next;
  const Piece* end;
  std::size_t statement;
};

class GoWalk {
 public:
  GoWalk(ByteSink& out, GenDiagnostics& diagnostics) : out_(out), diagnostics_(diagnostics) {}

  void run(const Node* root) {
    enter(root);
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      if (f.next == f.end) {
        stack_.pop_back();
        continue;
      }
      const Piece& p = *f.next++;
      switch (p.kind) {
        case PieceKind::Text: out_.text(p.text); break;
        case PieceKind::Child: enter(f.node->child(p.child)); break;
        case PieceKind::AssignOp: {
          const Node* op = f.node->child(1);
          out_.text(spacedAssignOp(op != nullptr ? op->stype() : 0));
          break;
        }
        case PieceKind::FuncName:
          if (const Node* name = f.node->child(0); name != nullptr) out_.text(name->name());
          break;
        case PieceKind::OpenComma: out_.openComma(); break;
        case PieceKind::CloseComma: out_.closeComma(); break;
        case PieceKind::Statements:
          if (f.statement < f.node->childCount()) {
            // The piece runs again after this statement, for the next one.
            --f.next;
            if (f.statement > 0) out_.text(" ; ");
            enter(f.node->child(f.statement++));  // may move `f`
          }
          break;
      }
    }
    out_.flush();
  }

 private:
  // Writes a leaf, or opens the frame of a node with a template.
  void enter(const Node* n) {
    const Choice c = chooseFor(n);
    switch (c.form) {
      case Form::Missing: break;
      case Form::Unknown: {
        diagnostics_.unknownKind(n->stype());
        constexpr std::string_view kHead = "(node styple=";
        char marker[kHead.size() + 24];
        std::copy(kHead.begin(), kHead.end(), marker);
        char* end =
            std::to_chars(marker + kHead.size(), marker + sizeof marker - 1, n->stype()).ptr;
        *end++ = ')';
        out_.text(std::string_view(marker, static_cast<std::size_t>(end - marker)));
        break;
      }
      case Form::Number: {
        char digits[24];
        const char* end = std::to_chars(digits, digits + sizeof digits, n->num()).ptr;
        out_.text(std::string_view(digits, static_cast<std::size_t>(end - digits)));
        break;
      }
      case Form::Double: {
        char text[400];
        out_.text(formatFixed(n->dbl(), text));
        break;
      }
      case Form::Name: out_.text(n->name()); break;
      case Form::Str: out_.text(n->str()); break;
      case Form::Phrase:
        out_.text("zum.Phrase(\"");
        out_.text(n->phr());
        out_.text("\")");
        break;
      case Form::Fixed: out_.text(c.text); break;
      case Form::BadFor:
        diagnostics_.forShape();
        out_.text(c.text);
        break;
      case Form::Template: stack_.push_back({n, c.t.data(), c.t.data() + c.t.size(), 0}); break;
    }
  }

  GoText out_;
  GenDiagnostics& diagnostics_;
  std::vector<Frame> stack_;
};

}  // namespace

void generateGo(const Node* n, ByteSink& out, GenDiagnostics& diagnostics) {
  GoWalk(out, diagnostics).run(n);
}

void generateGo(const Node* n, ByteSink& out) { generateGo(n, out, consoleDiagnostics()); }

void prettyPrintTo(const Node* n, std::string& out) {
  // Appends to the caller's string.
  class AppendSink final : public ByteSink {
   public:
    explicit AppendSink(std::string& to) : to_(to) {}
    void write(std::string_view bytes) override { to_.append(bytes); }

   private:
    std::string& to_;
  } sink(out);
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
