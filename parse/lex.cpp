// Token recognition: white space, `#` lines, names, keywords and macros,
// numbers, strings, phrases, `$` references, operators and single
// characters. Each token that carries a node places it in `yylval->node`;
// every other token leaves `yylval` exactly as it was.
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "console.h"
#include "lexer.h"
#include "node.h"
#include "tables.h"
#include "tokens.h"

namespace qz {

using charclass::hexchar;
using charclass::isdigit;
using charclass::isname1char;
using charclass::isBlankByte;
using charclass::isnamechar;
using charclass::isPlainByte;

namespace {

bool isByteDigit(char b) { return b >= '0' && b <= '9'; }

// What a token's first byte says about the token, for the tokens read in
// place (see `QzLex::lexInPlace`).
enum FirstByte : uint8_t {
  kOtherFirst,     // a NUL, or a byte the reader must decode
  kBlankFirst,     // white space between tokens
  kNameFirst,      // a letter or `_`
  kSingleFirst,    // a character that is always a token of its own
  kOperatorFirst,  // may begin an operator of two or three characters
  kDigitFirst,     // 1 to 9
  kZeroFirst,
  kQuoteFirst,     // `"`
  kPhraseFirst,    // `'`
  kPoundFirst,     // `#`
  kDotFirst,
  kDollarFirst,
};

constexpr std::array<uint8_t, 256> kFirstByte = [] {
  std::array<uint8_t, 256> t{};
  for (int b = 1; b < 0x80; ++b) t[static_cast<std::size_t>(b)] = kSingleFirst;
  for (int b : {' ', '\t', '\n', '\r'}) t[static_cast<std::size_t>(b)] = kBlankFirst;
  for (int b = 0; b < 0x80; ++b) {
    if (charclass::isname1char(b)) t[static_cast<std::size_t>(b)] = kNameFirst;
  }
  for (int b = '1'; b <= '9'; ++b) t[static_cast<std::size_t>(b)] = kDigitFirst;
  for (char b : std::string_view("!&*+-/<=>?^|~")) t[static_cast<unsigned char>(b)] = kOperatorFirst;
  t['0'] = kZeroFirst;
  t['"'] = kQuoteFirst;
  t['\''] = kPhraseFirst;
  t['#'] = kPoundFirst;
  t['.'] = kDotFirst;
  t['$'] = kDollarFirst;
  return t;
}();

// The operators that a byte of `kOperatorFirst` begins: the byte alone is
// `alone`; followed by `second1` it is `code1`, by `second2` (when not 0) it
// is `code2`, and, for a rule with `code3`, followed by `second2` and `=` it
// is `code3`.
struct OperatorRule {
  char second1;
  int code1;
  char second2;
  int code2;
  int code3;
  int alone;
};

constexpr std::array<OperatorRule, 128> kOperators = [] {
  std::array<OperatorRule, 128> t{};
  auto rule = [&t](char first, OperatorRule r) { t[static_cast<unsigned char>(first)] = r; };
  rule('!', {'=', NE, 0, 0, 0, BANG});
  rule('&', {'=', AMPEQ, '&', AND, 0, '&'});
  rule('*', {'=', MULEQ, 0, 0, 0, '*'});
  rule('+', {'=', PLUSEQ, '+', INC, 0, '+'});
  rule('-', {'=', MINUSEQ, '-', DEC, 0, '-'});
  rule('/', {'=', DIVEQ, 0, 0, 0, '/'});
  rule('<', {'=', LE, '<', LSHIFT, LSHIFTEQ, LT});
  rule('=', {'=', EQ, 0, 0, 0, '='});
  rule('>', {'=', GE, '>', RSHIFT, RSHIFTEQ, GT});
  rule('?', {'?', QMARK2, 0, 0, 0, '?'});
  rule('^', {'=', XOREQ, 0, 0, 0, '^'});
  rule('|', {'=', OREQ, '|', OR, 0, '|'});
  rule('~', {'~', REGEXEQ, 0, 0, 0, '~'});
  return t;
}();

// Whether the byte after a plain decimal integer's digits ends it there: a
// plain byte that begins no fraction, exponent or beat suffix.
bool endsPlainInteger(char b) { return isPlainByte(b) && b != '.' && b != 'e' && b != 'b' && b != 'q'; }

// Plain bytes that a stretch of a string, a phrase or a `#` line may hold
// (no NUL, no byte of a multi-byte character), as a set of flags.
enum : uint8_t { kInString = 1, kInPhrase = 2, kInComment = 4 };
constexpr std::array<uint8_t, 256> kStretchBytes = [] {
  std::array<uint8_t, 256> t{};
  for (int b = 1; b < 0x80; ++b) {
    uint8_t f = kInString | kInPhrase | kInComment;
    if (b == '"' || b == '\\' || b == '\n') f &= static_cast<uint8_t>(~kInString);
    // A phrase stretch ends where a unit opens or the phrase may close; a
    // closing bracket outside any unit is an ordinary byte.
    if (b == '\'' || b == '(' || b == '[' || b == '{' || b == '"') f &= static_cast<uint8_t>(~kInPhrase);
    if (b == '\n' || b == '\r') f &= static_cast<uint8_t>(~kInComment);
    t[static_cast<std::size_t>(b)] = f;
  }
  return t;
}();

// The scans below look at sixteen bytes at a time while that many are left
// before `e`, and at single bytes for the rest: no load reaches past `e`.
#if defined(__SSE2__)
__m128i load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
__m128i splat(char b) { return _mm_set1_epi8(b); }
// One bit per byte of `v`, set where the byte is `b`.
__m128i equal(__m128i v, char b) { return _mm_cmpeq_epi8(v, splat(b)); }
unsigned bitsOf(__m128i m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); }
// The bytes of `v` that are NUL or not ASCII.
__m128i nulOrWide(__m128i v) { return _mm_or_si128(v, _mm_cmpeq_epi8(v, _mm_setzero_si128())); }

// Name bytes: letters (either case), digits and `_`. A range test is a
// signed comparison after shifting the range to the bottom of the signed
// bytes.
unsigned nameBits(__m128i v) {
  const __m128i lower = _mm_or_si128(v, splat(0x20));
  const __m128i alpha = _mm_cmplt_epi8(_mm_add_epi8(lower, splat(static_cast<char>(0x80 - 'a'))),
                                       splat(static_cast<char>(0x80 + 26)));
  const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(v, splat(static_cast<char>(0x80 - '0'))),
                                       splat(static_cast<char>(0x80 + 10)));
  return bitsOf(_mm_or_si128(_mm_or_si128(alpha, digit), equal(v, '_')));
}
#endif

// The first byte from `p` on (before `e`) that is not white space, or `e`.
const char* skipBlanks(const char* p, const char* e) {
#if defined(__SSE2__)
  while (e - p >= 16) {
    const __m128i v = load16(p);
    const unsigned blank = bitsOf(_mm_or_si128(_mm_or_si128(equal(v, ' '), equal(v, '\t')),
                                               _mm_or_si128(equal(v, '\n'), equal(v, '\r'))));
    if (blank != 0xFFFF) return p + __builtin_ctz(~blank);
    p += 16;
  }
#endif
  while (p != e && kFirstByte[static_cast<unsigned char>(*p)] == kBlankFirst) ++p;
  return p;
}

// The first byte from `p` on (before `e`) that has none of the flags
// `flag` in `kStretchBytes`, or `e`; `stops` gives the same bytes sixteen
// at a time.
template <uint8_t flag, typename Stops>
[[gnu::always_inline]] inline const char* scanStretch(const char* p, const char* e, [[maybe_unused]] Stops stops) {
#if defined(__SSE2__)
  while (e - p >= 16) {
    const unsigned bits = stops(load16(p));
    if (bits != 0) return p + __builtin_ctz(bits);
    p += 16;
  }
#endif
  while (p != e && (kStretchBytes[static_cast<unsigned char>(*p)] & flag) != 0) ++p;
  return p;
}

#if defined(__SSE2__)
#define QZ_STOPS(expr) [](__m128i v) { return bitsOf(expr); }
#else
#define QZ_STOPS(expr) 0
#endif

// Whether the 0 at `p` is a number of its own: no x, digit, dot, beat
// suffix or byte to decode follows it.
inline bool isLoneZero(const char* p, const char* e) {
  if (p + 1 == e) return true;
  const char next = p[1];
  return isPlainByte(next) && next != 'x' && !isByteDigit(next) && next != '.' && next != 'b' &&
         next != 'q';
}

const char* scanStringBytes(const char* p, const char* e) {
  return scanStretch<kInString>(
      p, e, QZ_STOPS(_mm_or_si128(_mm_or_si128(nulOrWide(v), equal(v, '"')), _mm_or_si128(equal(v, '\\'), equal(v, '\n')))));
}

const char* scanPhraseBytes(const char* p, const char* e) {
  return scanStretch<kInPhrase>(
      p, e,
      QZ_STOPS(_mm_or_si128(_mm_or_si128(_mm_or_si128(nulOrWide(v), equal(v, '\'')), equal(v, '"')),
                            _mm_or_si128(_mm_or_si128(equal(v, '('), equal(v, '[')), equal(v, '{')))));
}

const char* scanCommentBytes(const char* p, const char* e) {
  return scanStretch<kInComment>(p, e, QZ_STOPS(_mm_or_si128(nulOrWide(v), _mm_or_si128(equal(v, '\n'), equal(v, '\r')))));
}

#undef QZ_STOPS

// A word at the front of the input: its length and its head for the word
// table.
struct ScannedWord {
  std::size_t length;
  uint64_t head;
};

// The name at `p` (whose first byte is a name byte), read no further than
// `e`.
[[gnu::always_inline]] inline ScannedWord scanWord(const char* p, const char* e) {
  std::size_t n = 1;
#if defined(__SSE2__)
  if (e - p >= 16) {
    const __m128i v = load16(p);
    const unsigned stop = ~nameBits(v) & 0xFFFF;
    const auto loaded = static_cast<uint64_t>(_mm_cvtsi128_si64(v));
    if (stop != 0) {
      // The first byte is a name byte: 1 to 15 bytes.
      n = static_cast<std::size_t>(__builtin_ctz(stop));
      return {n, WordTable::headOfLoadedShort(loaded, n)};
    }
    n = 16;
    while (p + n != e && charclass::isNameByte(static_cast<unsigned char>(p[n]))) ++n;
    return {n, loaded};
  }
#endif
  while (p + n != e && charclass::isNameByte(static_cast<unsigned char>(p[n]))) ++n;
  return {n, WordTable::headOf(p, n)};
}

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
  for (std::size_t c = 0; c < kCharLeaves; ++c) charLeaves_[c] = leafOfType(arena_, static_cast<int64_t>(c));
  for (std::size_t v = 0; v < kNumberLeaves; ++v) {
    numberLeaves_[v] = makeNumberLeaf(arena_, NUMBER, static_cast<int64_t>(v));
  }
}

int QzLex::Lex(QzSymType* yylval) { return lexToken(yylval); }

void QzLex::lexAhead(const std::unique_ptr<LexedToken[]>& tokens, std::size_t& count, std::size_t capacity,
                     QzSymType& record, const TokenClassTable& classes) {
  for (;;) {
    if (peek.empty() && Macros.empty()) {
      lexPlainRun(tokens.get(), count, capacity, record, classes);
      if (count >= capacity) return;
    }
    const int code = lexToken(&record);
    // Whoever gets the lexer's console text may have handed the tokens over
    // while this one was read: `tokens` and `count` are read anew.
    LexedToken& t = tokens[count];
    t.code = code;
    t.cls = classes(code);
    t.node = record.node;
    ++count;
    if (code <= 0 || count >= capacity) return;
  }
}

void QzLex::lexPlainRun(LexedToken* tokens, std::size_t& count, std::size_t capacity, QzSymType& record,
                        const TokenClassTable& classes) {
  const char* p = Line.data();
  const char* const e = p + Line.size();
  LexedToken* out = tokens + count;
  LexedToken* const full = tokens + capacity;
  Node* node = record.node;
  // Every token taken here starts as `lexToken` starts one.
  macrosused = 0;
  // Each token's code and class, as one word.
  const uint64_t nameCoded = classes.codeAndClass(NAME);
  const uint64_t numberCoded = classes.codeAndClass(NUMBER);
  const uint64_t integerCoded = classes.codeAndClass(INTEGER);
  const uint64_t stringCoded = classes.codeAndClass(STRING);
  const uint64_t phraseCoded = classes.codeAndClass(PHRASE);
  const uint64_t dotCoded = classes.codeAndClass('.');
  auto writeBack = [&] {
    Line = std::string_view(p, static_cast<std::size_t>(e - p));
    count = static_cast<std::size_t>(out - tokens);
    record.node = node;
  };
  try {
    while (out != full) {
      if (p == e) break;
      auto b = static_cast<unsigned char>(*p);
      uint8_t first = kFirstByte[b];
      if (first == kBlankFirst) {
        // Mostly one or two blanks; longer runs (line ends and indentation)
        // are skipped many bytes at a time. The byte after them and its
        // entry are read once.
        if (++p == e) break;
        b = static_cast<unsigned char>(*p);
        first = kFirstByte[b];
        if (first == kBlankFirst) {
          if (++p == e) break;
          b = static_cast<unsigned char>(*p);
          first = kFirstByte[b];
          if (first == kBlankFirst) {
            p = skipBlanks(p + 1, e);
            if (p == e) break;
            b = static_cast<unsigned char>(*p);
            first = kFirstByte[b];
          }
        }
      }
      uint64_t coded;
      switch (static_cast<FirstByte>(first)) {
        case kBlankFirst:
          continue;
        case kNameFirst: {
          const ScannedWord w = scanWord(p, e);
          const char* after = p + w.length;
          // A name that ends at a byte the reader must decode (or a NUL) is
          // read on by the general rules.
          if (after != e && !isPlainByte(*after)) goto leave;
          const std::string_view word(p, w.length);
          p = after;
          Node* known = words_.find(word, w.head);
          if (known != nullptr && known->stype() != NAME) {
            coded = classes.codeAndClass(static_cast<int>(known->stype()));
          } else {
            if (known == nullptr) {
              known = makeTextLeafInline(arena_, NAME, word);
              words_.addName(known);
            }
            coded = nameCoded;
          }
          node = known;
          break;
        }
        case kSingleFirst:
          ++p;
          coded = classes.charCodeAndClass(b);
          node = charLeaves_[b];
          break;
        case kOperatorFirst: {
          // The byte after the operator's first must be plain: what
          // `follow` and its kin would read in place.
          if (e - p < 2 || !isPlainByte(p[1])) goto leave;
          const OperatorRule& r = kOperators[b];
          const char second = p[1];
          int code;
          if (second == r.second1) {
            code = r.code1;
            p += 2;
          } else if (second == r.second2) {
            // A third byte may follow: left to the general rules.
            if (r.code3 != 0) goto leave;
            code = r.code2;
            p += 2;
          } else {
            code = r.alone;
            p += 1;
          }
          coded = classes.codeAndClass(code);
          break;
        }
        case kDigitFirst: {
          const char* q = p + 1;
          uint64_t v = b - '0';
          while (q != e && isByteDigit(*q)) v = v * 10 + static_cast<unsigned>(*q++ - '0');
          // Up to 18 digits cannot overflow; longer numbers, and any number
          // with a fraction, exponent or beat suffix, go to the general rules.
          if ((q != e && !endsPlainInteger(*q)) || q - p > 18) goto leave;
          p = q;
          coded = numberCoded;
          node = numberLeaf(static_cast<int64_t>(v));
          break;
        }
        case kZeroFirst:
          if (!isLoneZero(p, e)) goto leave;
          ++p;
          coded = integerCoded;
          node = numberLeaves_[0];
          break;
        case kQuoteFirst: {
          const char* q = scanStringBytes(p + 1, e);
          if (q == e || *q != '"') goto leave;
          const std::string_view text(p, static_cast<std::size_t>(q + 1 - p));
          p = q + 1;
          coded = stringCoded;
          node = makeTextLeafInline(arena_, STRING, text);
          break;
        }
        case kPhraseFirst: {
          // A phrase that opens a nested unit is measured by the general
          // rules.
          const char* q = scanPhraseBytes(p + 1, e);
          if (q == e || *q != '\'') goto leave;
          const std::string_view text(p, static_cast<std::size_t>(q + 1 - p));
          p = q + 1;
          coded = phraseCoded;
          node = makeTextLeafInline(arena_, PHRASE, text);
          break;
        }
        case kPoundFirst: {
          // A `#` line of plain bytes is skipped with its end-of-line byte
          // (a NUL ends it too, and is read with it); one that asks for a
          // directive is left to the general rules, which write about it.
          const char* q = scanCommentBytes(p + 1, e);
          if (q != e && !isPlainByte(*q) && *q != 0) goto leave;
          const std::string_view line(p, static_cast<std::size_t>(q - p));
          if (line.starts_with("#define") || line.starts_with("#include")) goto leave;
          p = q == e ? q : q + 1;
          continue;
        }
        case kDotFirst:
          // A dot before anything but a digit or another dot is a token of
          // its own; its node stays as it was.
          if (p + 1 == e || !isPlainByte(p[1]) || isByteDigit(p[1]) || p[1] == '.') goto leave;
          ++p;
          coded = dotCoded;
          break;
        case kDollarFirst:
        case kOtherFirst:
          goto leave;
        default:
          __builtin_unreachable();
      }
      std::memcpy(static_cast<void*>(out), &coded, sizeof coded);
      out->node = node;
      ++out;
    }
  leave:;
  } catch (...) {
    writeBack();
    throw;
  }
  writeBack();
}

int QzLex::lexToken(QzSymType* yylval) {
  macrosused = 0;
  for (;;) {
    Char c = 0;
    int code = kNotPlain;
    if (peek.empty()) {
      code = lexInPlace(yylval, c);
      if (code >= 0) return code;
      if (code == kReadOn) continue;
    }
    if (code == kNotPlain) {
      c = next();
      while (c == ' ' || c == '\t' || c == '\n' || c == '\r') c = next();
      if (c == 0) return eof;
    }
    code = lexGeneral(yylval, c);
    if (code != kReadOn) return code;
  }
}

int QzLex::lexGeneral(QzSymType* yylval, Char c) {
  yytext.clear();
  if (c < 0x80) {
    yytext.push_back(static_cast<char>(c));
  } else {
    appendUtf8(yytext, c);
  }

  if (isname1char(c)) return lexName(yylval);
  switch (c) {
    case '#':
      eatpound();
      return kReadOn;
    case '0':
      return lexLeadingZero(yylval);
    case '1': case '2': case '3': case '4': case '5':
    case '6': case '7': case '8': case '9':
      unget(c);
      yytext.clear();
      return readnumber(yylval);
    case '.':
      return lexDot(yylval);
    case '"':
      return lexString(yylval);
    case '\'':
      return lexPhrase(yylval);
    case '$':
      return lexDollar(yylval);
    default:
      return lexOperator(yylval, c);
  }
}

int QzLex::lexOperator(QzSymType* yylval, Char c) {
  if (c >= 0 && c < 0x80 && kFirstByte[static_cast<std::size_t>(c)] == kOperatorFirst) {
    const OperatorRule& r = kOperators[static_cast<std::size_t>(c)];
    if (r.code3 != 0) return follo3(r.second1, r.code1, r.second2, '=', r.code2, r.code3, r.alone);
    if (r.second2 != 0) return follo2(r.second1, r.code1, r.second2, r.code2, r.alone);
    return follow(r.second1, r.code1, r.alone);
  }
  // Every other character, control and non-ASCII characters included, is a
  // token of its own.
  yylval->node = c >= 0 && c < static_cast<Char>(kCharLeaves) ? charLeaves_[c] : leafOfType(arena_, c);
  return c;
}

// The tokens that the common case reads in place: nothing is pending, and
// the token's first byte is plain ASCII. Either the token's text is exactly
// a stretch of the input, which its node keeps as a view, or the token needs
// no text at all (operators and single characters; `yytext` keeps what it
// held). Each branch reads ahead without consuming and takes the token only
// when the general rules would read the same bytes and give back nothing but
// a plain ASCII byte (reading such a byte and giving it back changes
// nothing). White space and plain `#` lines are skipped here as well.
// Anything else is left to the general rules: `kNotInPlace` with the first
// character read into `c` and the input just after it, or `kNotPlain` with
// the input at a first byte the reader must decode (or a NUL).
int QzLex::lexInPlace(QzSymType* yylval, Char& c) {
  const char* p = Line.data();
  const char* const e = p + Line.size();
  // Leaves the token to the general rules with its first byte read.
  auto general = [&](Char first) {
    Line = std::string_view(p + 1, static_cast<std::size_t>(e - p - 1));
    c = first;
    return kNotInPlace;
  };
  auto takeUpTo = [&](const char* end) { Line = std::string_view(end, static_cast<std::size_t>(e - end)); };
  for (;;) {
    if (p == e) {
      takeUpTo(e);
      return eof;
    }
    const auto b = static_cast<unsigned char>(*p);
    switch (static_cast<FirstByte>(kFirstByte[b])) {
      case kBlankFirst:
        // Mostly one or two blanks; longer runs (line ends and
        // indentation) are skipped many bytes at a time.
        ++p;
        if (p != e && kFirstByte[static_cast<unsigned char>(*p)] == kBlankFirst) {
          ++p;
          if (p != e && kFirstByte[static_cast<unsigned char>(*p)] == kBlankFirst) p = skipBlanks(p + 1, e);
        }
        continue;
      case kNameFirst: {
        const ScannedWord w = scanWord(p, e);
        const char* after = p + w.length;
        takeUpTo(after);
        const std::string_view word(p, w.length);
        if (after != e && !isPlainByte(*after)) {
          // The name's end is a byte the reader must decode (or a NUL): read
          // on with the general rules from here.
          yytext.assign(word);
          return lexName(yylval);
        }
        return wordToken(yylval, word, w.head, false);
      }
      case kSingleFirst:
        takeUpTo(p + 1);
        yylval->node = charLeaves_[b];
        return b;
      case kOperatorFirst:
        takeUpTo(p + 1);
        return lexOperator(yylval, b);
      case kDigitFirst: {
        // A plain decimal integer: digits, then no dot, exponent or beat
        // suffix, and a value that fits.
        const char* q = p + 1;
        uint64_t v = b - '0';
        while (q != e && isByteDigit(*q)) v = v * 10 + static_cast<unsigned>(*q++ - '0');
        if (q != e && !endsPlainInteger(*q)) return general(b);
        int64_t value = static_cast<int64_t>(v);
        // Up to 18 digits cannot overflow; longer texts are converted with
        // an overflow check.
        if (q - p > 18) {
          const auto [ptr, ec] = std::from_chars(p, q, value);
          if (ec != std::errc() || ptr != q) return general(b);
        }
        takeUpTo(q);
        yylval->node = numberLeaf(value);
        return NUMBER;
      }
      case kZeroFirst: {
        if (!isLoneZero(p, e)) return general(b);
        takeUpTo(p + 1);
        yylval->node = numberLeaf(0);
        return INTEGER;
      }
      case kQuoteFirst: {
        // A string of plain bytes without escapes or line feeds.
        const char* q = scanStringBytes(p + 1, e);
        if (q == e || *q != '"') return general(b);
        takeUpTo(q + 1);
        yylval->node = makeTextLeafInline(arena_, STRING, std::string_view(p, static_cast<std::size_t>(q + 1 - p)));
        return STRING;
      }
      case kPhraseFirst: {
        // Mostly a phrase of plain bytes that opens no nested unit; any
        // other is measured by the nesting rules.
        const char* q = scanPhraseBytes(p + 1, e);
        std::size_t len;
        if (q != e && *q == '\'') {
          len = static_cast<std::size_t>(q + 1 - (p + 1));
        } else {
          takeUpTo(p + 1);
          len = plainPhraseLength();
          if (len == 0) return general(b);
        }
        takeUpTo(p + 1 + len);
        yylval->node = makeTextLeafInline(arena_, PHRASE, std::string_view(p, len + 1));
        return PHRASE;
      }
      case kPoundFirst: {
        // A `#` line of plain bytes is skipped with its end-of-line byte (a
        // NUL ends it too, and is read with it); only its start matters.
        const char* q = scanCommentBytes(p + 1, e);
        if (q != e && !isPlainByte(*q) && *q != 0) return general(b);
        const std::string_view line(p, static_cast<std::size_t>(q - p));
        if (line.starts_with("#define")) {
          eprint("Need to implement #define");
        } else if (line.starts_with("#include")) {
          eprint("Need to implement #include");
        }
        p = q == e ? q : q + 1;
        continue;
      }
      case kDotFirst:
        // A dot before anything but a digit or another dot is a token of
        // its own; its node stays as it was.
        if (p + 1 != e && isPlainByte(p[1]) && !isByteDigit(p[1]) && p[1] != '.') {
          takeUpTo(p + 1);
          return '.';
        }
        return general(b);
      case kDollarFirst:
        // Positional arguments are left to the general rules.
        return general(b);
      case kOtherFirst:
        // A NUL or a byte the reader must decode.
        takeUpTo(p);
        return kNotPlain;
    }
    // Every entry of the table is one of the cases above.
    __builtin_unreachable();
  }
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
  return wordToken(yylval, yytext, WordTable::headOf(yytext.data(), yytext.size()), true);
}

int QzLex::wordToken(QzSymType* yylval, std::string_view word, uint64_t head, bool copy) {
  Node* known = words_.find(word, head);
  if (known != nullptr && known->stype() != NAME) {
    yylval->node = known;
    return static_cast<int>(known->stype());
  }
  // The translator never defines a macro: the common case costs no call.
  if (!Macros.empty() && macroeval(word)) return kReadOn;
  if (known == nullptr) {
    known = copy ? makeNodeOfName(arena_, word) : makeTextLeafInline(arena_, NAME, word);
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
      if (first && (d == '8' || d == '9')) eprint("Invalid octal number!");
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
  yylval->node = makeNodeInteger(arena_, static_cast<int64_t>(tot * bmult));
  return INTEGER;
}

int QzLex::readnumber(QzSymType* yylval) {
  const NumberText t = dblread();
  if (t.isdouble) {
    yylval->node = makeNodeDouble(arena_, t.dbl);
    return DOUBLE;
  }
  yylval->node = makeNodeNumber(arena_, t.num);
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
      eprint("Unrecognized float? (" + yytext + ") assuming 0.0");
      t.dbl = 0.0;
    }
    return t;
  }
  // Integers keep their exact value; a text or a beat product beyond the
  // signed 64-bit range is reported.
  int64_t n = 0;
  if (!convertInteger(yytext, n) || __builtin_mul_overflow(n, bmult, &n)) {
    eprint("Unrecognized integer? (" + yytext + ") assuming 0");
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
    eprint(".. is not valid - perhaps you meant ... ?");
    unget(l);
    return '.';
  }
  unget(r);
  return '.';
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
        eprint("missing ending-quote on string");
        return eof;
      case '\n':
        eprint("newline inside string");
        yytext.push_back('\n');
        break;
      case '\\': {
        // The text is later copied into a Go string literal as it is, so
        // every escape that enters it must be a valid Go escape.
        const Char e = next();
        switch (e) {
          case '\n':  // a continued line
            break;
          case '"': case '\\': case 'b': case 'f':
          case 'n': case 'r': case 't': case 'v':
            yytext.push_back('\\');
            yytext.push_back(static_cast<char>(e));
            break;
          case '\'':  // needs no escape in a double-quoted literal
            yytext.push_back('\'');
            break;
          case '0':
            readOctalEscape();
            break;
          case 0:
            // End of input right after the backslash ends the string as
            // anywhere else in it.
            unget(0);
            break;
          default: {
            std::string message = "Unrecognized backslashed character (";
            appendUtf8(message, e);
            message += ") is ignored\n";
            eprint(message);
            break;
          }
        }
        break;
      }
      default:
        appendUtf8(yytext, ch);
        break;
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
    const char esc[6] = {'\\', 'u', kHex[(v >> 12) & 0xF], kHex[(v >> 8) & 0xF],
                         kHex[(v >> 4) & 0xF], kHex[v & 0xF]};
    yytext.append(esc, sizeof esc);
  }
}

int QzLex::lexPhrase(QzSymType* yylval) {
  auto [scanned, echar] = scaninputtill('\'');
  if (echar != '\'') {
    eprint("Unterminated phrase in input?");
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
  if (const Char p = peekPlain(); p > 0) {
    if (p != expect) return ifno;
    Line.remove_prefix(1);
    return ifyes;
  }
  const Char c = next();
  if (c == expect) return ifyes;
  unget(c);
  return ifno;
}

int QzLex::follo2(Char expect1, int ifyes1, Char expect2, int ifyes2, int ifno) {
  if (const Char p = peekPlain(); p > 0) {
    if (p != expect1 && p != expect2) return ifno;
    Line.remove_prefix(1);
    return p == expect1 ? ifyes1 : ifyes2;
  }
  const Char c = next();
  if (c == expect1) return ifyes1;
  if (c == expect2) return ifyes2;
  unget(c);
  return ifno;
}

int QzLex::follo3(Char expect1, int ifyes1, Char expect2, Char expect3, int ifyes2, int ifyes3,
                  int ifno) {
  if (const Char p = peekPlain(); p > 0 && p != expect2) {
    if (p != expect1) return ifno;
    Line.remove_prefix(1);
    return ifyes1;
  }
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
