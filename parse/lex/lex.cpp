// Token recognition: white space, `#` lines, names, keywords and macros,
// numbers, strings, phrases, `$` references, operators and single
// characters. Each token that carries a node places it in `yylval->node`;
// every other token leaves `yylval` exactly as it was.
//
// One loop reads one character at a time and chooses the token by one switch
// on it; the rules that need more than one character are functions of their
// own, entered with the first character read.
#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>

#include "console.h"
#include "lexer.h"
#include "node.h"
#include "tables.h"
#include "tokens.h"

namespace qz {

using charclass::hexchar;
using charclass::isdigit;
using charclass::isname1char;
using charclass::isnamechar;

namespace {

bool isByteDigit(char b) { return b >= '0' && b <= '9'; }

// Whether `text` is a decimal floating-point number: digits with at most
// one `.` (at least one digit in all), then optionally `e`, an optional
// sign and at least one digit.
bool wellFormedFloat(std::string_view text) {
  std::size_t i = 0, digits = 0;
  const std::size_t n = text.size();
  while (i < n && isByteDigit(text[i])) ++i, ++digits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && isByteDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < n && text[i] == 'e') {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t expDigits = 0;
    while (i < n && isByteDigit(text[i])) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  return i == n;
}

// For a well-formed float text with a non-zero digit: whether its value is
// at least 1, i.e. whether a value out of the double range is too large
// rather than too small. The decimal exponent of the leading non-zero digit
// is worked out from the digits' positions and the exponent part; the
// exponent is read with saturation so that no text can overflow it.
bool magnitudeAtLeastOne(std::string_view text) {
  const std::size_t ePos = text.find('e');
  const std::string_view mant = text.substr(0, ePos);
  const std::size_t dot = mant.find('.');
  const int64_t intDigits = static_cast<int64_t>(dot == std::string_view::npos ? mant.size() : dot);
  int64_t index = 0;  // position of the digit among the mantissa digits
  int64_t lead = 0;   // decimal exponent of the first non-zero digit
  for (char ch : mant) {
    if (ch == '.') continue;
    if (ch != '0') {
      lead = intDigits - 1 - index;
      break;
    }
    ++index;
  }
  int64_t exp = 0;
  if (ePos != std::string_view::npos) {
    std::size_t i = ePos + 1;
    bool neg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
    constexpr int64_t kCap = int64_t{1} << 40;
    for (; i < text.size(); ++i) {
      if (exp < kCap) exp = exp * 10 + (text[i] - '0');
    }
    if (neg) exp = -exp;
  }
  return lead + exp >= 0;
}

// Converts a float text to the nearest double. False when the text is not a
// well-formed number or its value is too large for a double; a value too
// small for the smallest subnormal converts to zero.
bool convertDouble(std::string_view text, double& value) {
  if (!wellFormedFloat(text)) return false;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec == std::errc() && ptr == end) return true;
  if (ec == std::errc::result_out_of_range && ptr == end && !magnitudeAtLeastOne(text)) {
    value = 0.0;
    return true;
  }
  return false;
}

// Converts a text of decimal digits to a signed 64-bit integer, exactly.
bool convertInteger(std::string_view text, int64_t& value) {
  if (text.empty()) return false;
  for (char ch : text) {
    if (!isByteDigit(ch)) return false;
  }
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

}  // namespace

QzLex::QzLex(std::string_view input, ByteSink* outf, Arena& arena)
    : Line(input), sourceBytes_(input.size()), Outf(outf), arena_(arena) {
  for (std::size_t c = 0; c < kCharLeaves; ++c)
    charLeaves_[c] = leafOfType(arena_, static_cast<int64_t>(c));
}

void QzLex::complainAt(std::size_t offset, std::string_view message, Complaint how) {
  std::string placed;
  if (places_ != nullptr) {
    placed = places_->prefix(offset);
    placed.append(message);
    message = placed;
  }
  if (how == Complaint::logLine) {
    logLine(message);
  } else {
    eprint(message);
  }
}

int QzLex::Lex(QzSymType* yylval) {
  macrosused = 0;
  for (;;) {
    tokenRest_ = unreadBytes();
    // Whether `c` is the byte just before `Line`: then a name or string that
    // starts with it may be a view of the source rather than a copy.
    const bool fromSource =
        peek.empty() && !Line.empty() && static_cast<unsigned char>(Line.front()) < 0x80;
    const Char c = next();
    // The rules that build up their token's text start from this character.
    const auto startText = [this, c] { yytext.assign(1, static_cast<char>(c)); };
    int code;
    switch (c) {
      case 0: return eof;
      case ' ':
      case '\t':
      case '\n':
      case '\r': continue;
      case '#': eatpound(); continue;
      case '0': startText(); return lexLeadingZero(yylval);
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        unget(c);
        yytext.clear();
        return readnumber(yylval);
      case '.': return lexDot(yylval);
      case '"':
        if (fromSource) {
          const int code = lexSourceString(yylval);
          if (code != kNotFromSource) return code;
        }
        startText();
        return lexString(yylval);
      case '\'': return lexPhrase(yylval);
      case '$': return lexDollar(yylval);
      // Operators of one, two or three characters.
      case '!': return follow('=', NE, BANG);
      case '&': return follo2('=', AMPEQ, '&', AND, '&');
      case '*': return follow('=', MULEQ, '*');
      case '+': return follo2('=', PLUSEQ, '+', INC, '+');
      case '-': return follo2('=', MINUSEQ, '-', DEC, '-');
      case '/': return follow('=', DIVEQ, '/');
      case '<': return follo3('=', LE, '<', '=', LSHIFT, LSHIFTEQ, LT);
      case '=': return follow('=', EQ, '=');
      case '>': return follo3('=', GE, '>', '=', RSHIFT, RSHIFTEQ, GT);
      case '?': return follow('?', QMARK2, '?');
      case '^': return follow('=', XOREQ, '^');
      case '|': return follo2('=', OREQ, '|', OR, '|');
      case '~': return follow('~', REGEXEQ, '~');
      default:
        if (isname1char(c)) {
          // A macro's expansion is read on as input.
          if (fromSource) {
            code = lexSourceName(yylval);
            if (code == kReadOn) continue;
            if (code != kNotFromSource) return code;
          }
          startText();
          code = lexName(yylval);
          if (code == kReadOn) continue;
          return code;
        }
        // Every other character, control and non-ASCII characters
        // included, is a token of its own.
        yylval->node =
            c >= 0 && c < static_cast<Char>(kCharLeaves) ? charLeaves_[c] : leafOfType(arena_, c);
        return c;
    }
  }
}

namespace {
// The length of the run of plain name bytes at the start of `text`.
std::size_t nameRun(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && charclass::isNameByte(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}
}  // namespace

int QzLex::lexSourceName(QzSymType* yylval) {
  const std::size_t run = nameRun(Line);
  // The name must end at a plain ASCII character other than NUL, which reads
  // back without a side effect; otherwise the general rule reads it.
  if (run == Line.size() || Line[run] == 0 || static_cast<unsigned char>(Line[run]) >= 0x80) {
    return kNotFromSource;
  }
  const std::string_view name(Line.data() - 1, run + 1);
  Line.remove_prefix(run);
  return nameToken(yylval, name, true);
}

int QzLex::lexName(QzSymType* yylval) {
  for (;;) {
    // Plain name bytes straight from the input, in one stretch.
    if (peek.empty()) {
      std::size_t i = 0;
      while (i < Line.size() && charclass::isNameByte(static_cast<unsigned char>(Line[i]))) ++i;
      yytext.append(Line.substr(0, i));
      Line.remove_prefix(i);
    }
    const Char c = next();
    if (!isnamechar(c)) {
      unget(c);
      break;
    }
    yytext.push_back(static_cast<char>(c));
  }
  return nameToken(yylval, yytext, false);
}

int QzLex::nameToken(QzSymType* yylval, std::string_view name, bool inSource) {
  Node* known = words_.find(name, WordTable::headOf(name.data(), name.size()));
  if (known != nullptr && known->stype() != NAME) {
    yylval->node = known;
    return static_cast<int>(known->stype());
  }
  // The translator never defines a macro: the common case costs no call.
  if (!Macros.empty() && macroeval(name)) return kReadOn;
  if (known == nullptr) {
    known = inSource ? makeTextLeaf(arena_, NAME, name) : makeNodeOfName(arena_, name);
    words_.addName(known);
  }
  yylval->node = known;
  return NAME;
}

int QzLex::lexLeadingZero(QzSymType* yylval) {
  // Hexadecimal and octal values wrap modulo 2^64, so they are summed
  // unsigned.
  uint64_t tot = 0;
  Char ch;
  const Char r = next();
  if (r == 'x') {
    for (;;) {
      ch = next();
      const int h = hexchar(ch);
      if (h < 0) break;
      tot = tot * 16 + static_cast<uint64_t>(h);
    }
  } else if (isdigit(r)) {
    Char d = r;
    bool first = true;
    for (;;) {
      if (first && (d == '8' || d == '9')) complain("Invalid octal number!");
      first = false;
      tot = tot * 8 + static_cast<uint64_t>(d - '0');
      ch = next();
      if (!isdigit(ch)) break;
      d = ch;
    }
  } else if (r == '.') {
    // `yytext` still holds "0": the number text becomes "0." and more.
    unget('.');
    return readnumber(yylval);
  } else {
    ch = r;
  }
  uint64_t bmult = 1;
  if (ch == 'b' || ch == 'q') {
    bmult = static_cast<uint64_t>(Clicks);
  } else {
    unget(ch);
  }
  yylval->node = makeNumberLeaf(arena_, NUMBER, static_cast<int64_t>(tot * bmult));
  return INTEGER;
}

int QzLex::readnumber(QzSymType* yylval) {
  const NumberText t = dblread();
  if (t.isdouble) {
    yylval->node = makeNodeDouble(arena_, t.dbl);
    return DOUBLE;
  }
  yylval->node = makeNumberLeaf(arena_, NUMBER, t.num);
  return NUMBER;
}

QzLex::NumberText QzLex::dblread() {
  NumberText t;
  Char lastc = 0;
  int64_t bmult = 1;
  for (;;) {
    const Char c = next();
    if (c == 0) break;
    if (isdigit(c)) {
      yytext.push_back(static_cast<char>(c));
    } else if (c == '.') {
      // A dot belongs to the number only before a digit or an exponent;
      // otherwise both characters go back, the dot to be read first.
      const Char nextc = next();
      unget(nextc);
      if (!isdigit(nextc) && nextc != 'e') {
        unget('.');
        break;
      }
      yytext.push_back('.');
      t.isdouble = true;
    } else if (c == 'e') {
      yytext.push_back('e');
      t.isdouble = true;
    } else if ((c == 'b' || c == 'q') && !t.isdouble) {
      bmult = Clicks;
      break;
    } else if ((c == '+' || c == '-') && lastc == 'e') {
      yytext.push_back(static_cast<char>(c));
      t.isdouble = true;
    } else {
      unget(c);
      break;
    }
    lastc = c;
  }

  if (t.isdouble) {
    if (!convertDouble(yytext, t.dbl)) {
      complain("Unrecognized float? (" + yytext + ") assuming 0.0");
      t.dbl = 0.0;
    }
    return t;
  }
  // Integers keep their exact value; a text or a beat product beyond the
  // signed 64-bit range is reported.
  int64_t n = 0;
  if (!convertInteger(yytext, n) || __builtin_mul_overflow(n, bmult, &n)) {
    complain("Unrecognized integer? (" + yytext + ") assuming 0");
    n = 0;
  }
  t.num = n;
  return t;
}

int QzLex::lexDot(QzSymType* yylval) {
  const Char r = next();
  if (isdigit(r)) {
    unget(r);
    unget('.');
    yytext.clear();
    return readnumber(yylval);
  }
  if (r == '.') {
    const Char l = next();
    if (l == '.') return DOTDOTDOT;
    complain(".. is not valid - perhaps you meant ... ?");
    unget(l);
    return '.';
  }
  unget(r);
  return '.';
}

int QzLex::lexSourceString(QzSymType* yylval) {
  // A string of plain bytes closed on the same line is the source's own
  // text: its node is a view of it.
  std::size_t i = 0;
  while (i < Line.size()) {
    const auto b = static_cast<unsigned char>(Line[i]);
    if (b == '"' || b == '\\' || b == '\n' || b == 0 || b >= 0x80) break;
    ++i;
  }
  if (i == Line.size() || Line[i] != '"') return kNotFromSource;
  const std::string_view literal(Line.data() - 1, i + 2);
  Line.remove_prefix(i + 1);
  yylval->node = makeTextLeafInline(arena_, STRING, literal);
  return STRING;
}

int QzLex::lexString(QzSymType* yylval) {
  for (;;) {
    // Plain bytes of the string straight from the input, in one stretch.
    if (peek.empty()) {
      std::size_t i = 0;
      while (i < Line.size()) {
        const auto b = static_cast<unsigned char>(Line[i]);
        if (b == '"' || b == '\\' || b == '\n' || b == 0 || b >= 0x80) break;
        ++i;
      }
      yytext.append(Line.substr(0, i));
      Line.remove_prefix(i);
    }
    const Char ch = next();
    switch (ch) {
      case '"':
        yytext.push_back('"');
        yylval->node = makeNodeString(arena_, yytext);
        return STRING;
      case 0:
        complain("missing ending-quote on string");
        tokenRest_ = unreadBytes();  // the parser sees end of input here
        return eof;
      case '\n':
        complain("newline inside string");
        yytext.push_back('\n');
        break;
      case '\\': {
        // The text is later copied into a Go string literal as it is, so
        // every escape that enters it must be a valid Go escape.
        const Char e = next();
        switch (e) {
          case '\n':  // a continued line
            break;
          case '"':
          case '\\':
          case 'b':
          case 'f':
          case 'n':
          case 'r':
          case 't':
          case 'v':
            yytext.push_back('\\');
            yytext.push_back(static_cast<char>(e));
            break;
          case '\'':  // needs no escape in a double-quoted literal
            yytext.push_back('\'');
            break;
          case '0': readOctalEscape(); break;
          case 0:
            // End of input right after the backslash ends the string as
            // anywhere else in it.
            unget(0);
            break;
          default: {
            std::string message = "Unrecognized backslashed character (";
            appendUtf8(message, e);
            message += ") is ignored\n";
            complain(message);
            break;
          }
        }
        break;
      }
      default: appendUtf8(yytext, ch); break;
    }
  }
}

void QzLex::readOctalEscape() {
  // Up to three octal digits after `\0`; the first other character goes
  // back to the string.
  unsigned v = 0;
  for (int k = 0; k < 3; ++k) {
    const Char d = next();
    if (d < '0' || d > '7') {
      unget(d);
      break;
    }
    v = v * 8 + static_cast<unsigned>(d - '0');
  }
  if (v <= 0xFF) {
    // Go's octal escape takes exactly three digits.
    const char esc[4] = {'\\', static_cast<char>('0' + (v >> 6)),
                         static_cast<char>('0' + ((v >> 3) & 7)), static_cast<char>('0' + (v & 7))};
    yytext.append(esc, sizeof esc);
  } else {
    // Beyond one byte: the code point as a Go \u escape.
    constexpr char kHex[] = "0123456789abcdef";
    const char esc[6] = {
        '\\',         'u', kHex[(v >> 12) & 0xF], kHex[(v >> 8) & 0xF], kHex[(v >> 4) & 0xF],
        kHex[v & 0xF]};
    yytext.append(esc, sizeof esc);
  }
}

int QzLex::lexPhrase(QzSymType* yylval) {
  auto [scanned, echar] = scaninputtill('\'');
  if (echar != '\'') {
    complain("Unterminated phrase in input?");
    tokenRest_ = unreadBytes();  // the parser sees end of input here
    return eof;
  }
  yytext.clear();
  yytext.push_back('\'');
  yytext.append(scanned);
  yylval->node = makeNodePhrase(arena_, yytext);
  return PHRASE;
}

int QzLex::lexDollar(QzSymType* yylval) {
  const Char r = next();
  if (r == '$') return DOLLAR2;
  bool negative;
  uint64_t n;  // wraps modulo 2^64 on overflow
  if (r == '-') {
    negative = true;
    n = 0;
  } else if (isdigit(r)) {
    negative = false;
    n = static_cast<uint64_t>(r - '0');
  } else {
    unget(r);
    return '$';
  }
  for (;;) {
    const Char ch = next();
    if (!isdigit(ch)) {
      if (ch != 0) unget(ch);
      break;
    }
    n = n * 10 + static_cast<uint64_t>(ch - '0');
  }
  yylval->node = makeNodeObject(arena_, static_cast<int64_t>(negative ? 0 - n : n));
  return OBJECT;
}

int QzLex::follow(Char expect, int ifyes, int ifno) {
  const Char c = next();
  if (c == expect) return ifyes;
  unget(c);
  return ifno;
}

int QzLex::follo2(Char expect1, int ifyes1, Char expect2, int ifyes2, int ifno) {
  const Char c = next();
  if (c == expect1) return ifyes1;
  if (c == expect2) return ifyes2;
  unget(c);
  return ifno;
}

int QzLex::follo3(Char expect1, int ifyes1, Char expect2, Char expect3, int ifyes2, int ifyes3,
                  int ifno) {
  const Char c = next();
  if (c == expect1) return ifyes1;
  if (c == expect2) {
    const Char d = next();
    if (d == expect3) return ifyes3;
    unget(d);
    return ifyes2;
  }
  unget(c);
  return ifno;
}

}  // namespace qz
