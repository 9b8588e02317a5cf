// The source reader: characters from the input with a pushback store, the
// scan of bracketed or quoted stretches, `#` lines and syntax-error reports.
#include <algorithm>
#include <string>

#include "console.h"
#include "lexer.h"

namespace qz {

namespace {

constexpr Char kReplacement = 0xFFFD;

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes the character at the front of `s` (which is not empty). Returns
// the code point and sets `len` to the bytes it took; for bytes that are not
// a valid encoding (a stray continuation byte, a bad lead byte, an overlong
// form, a surrogate, a value beyond U+10FFFF or a sequence cut short) it
// returns -1 with `len` 1, so that exactly one byte is dropped.
Char decodeFront(std::string_view s, std::size_t& len) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  const unsigned char b0 = p[0];
  len = 1;
  if (b0 < 0x80) return b0;
  if (b0 < 0xC2) return -1;  // continuation byte or overlong two-byte lead
  if (b0 < 0xE0) {
    if (n < 2 || !isContinuation(p[1])) return -1;
    len = 2;
    return ((b0 & 0x1F) << 6) | (p[1] & 0x3F);
  }
  if (b0 < 0xF0) {
    // The second byte's range excludes overlong forms (after E0) and
    // surrogates (after ED).
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    if (n < 3 || p[1] < lo || p[1] > hi || !isContinuation(p[2])) return -1;
    len = 3;
    return ((b0 & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
  }
  if (b0 < 0xF5) {
    // Overlong forms after F0 and values beyond U+10FFFF after F4.
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (n < 4 || p[1] < lo || p[1] > hi || !isContinuation(p[2]) || !isContinuation(p[3])) {
      return -1;
    }
    len = 4;
    return ((b0 & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
  }
  return -1;
}

// The closer that a nested unit opened by `c` looks for, or 0 when `c`
// opens nothing.
Char closerOf(Char c) {
  switch (c) {
    case '"': return '"';
    case '\'': return '\'';
    case '(': return ')';
    case '[': return ']';
    case '{': return '}';
    default: return 0;
  }
}

}  // namespace

void appendUtf8(std::string& out, Char c) {
  if (c < 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The part of `next` that is not a pending character or a plain ASCII byte:
// end of input, multi-byte characters, and bytes that are dropped.
Char QzLex::nextDecoded() {
  for (;;) {
    if (!peek.empty()) {
      Char c = peek.back();
      peek.pop_back();
      return c;
    }
    if (Line.empty()) return 0;
    std::size_t len;
    Char c = decodeFront(Line, len);
    Line.remove_prefix(len);
    if (c >= 0) return c;
    complainAt(sourceBytes_ - Line.size() - 1, "invalid utf8", Complaint::logLine);
  }
}

void QzLex::stuff(std::string_view s) {
  // Decode in order, then reverse the new entries so that the first
  // character of `s` is on top of the stack.
  const std::size_t base = peek.size();
  while (!s.empty()) {
    std::size_t len;
    Char c = decodeFront(s, len);
    peek.push_back(c >= 0 ? c : kReplacement);
    s.remove_prefix(len);
  }
  std::reverse(peek.begin() + static_cast<std::ptrdiff_t>(base), peek.end());
}

std::pair<std::string, Char> QzLex::scaninputtill(Char lookfor) {
  // The nesting lives on a heap stack, never on the call stack: one entry
  // per open nested unit, its closer (every closer is ASCII, so one byte
  // each). Only where the outermost nested unit's text starts needs
  // keeping: when the input ends inside nested units, the text stops just
  // after that unit's opener.
  std::string closers;
  std::size_t firstNestedStart = 0;
  std::string scanned;
  for (;;) {
    const Char target = closers.empty() ? lookfor : static_cast<unsigned char>(closers.back());
    // A stretch of plain ASCII bytes that neither close nor open a unit is
    // taken straight from the input.
    if (peek.empty()) {
      std::size_t i = 0;
      while (i < Line.size()) {
        const auto b = static_cast<unsigned char>(Line[i]);
        if (b == 0 || b >= 0x80 || static_cast<Char>(b) == target || closerOf(b) != 0) break;
        ++i;
      }
      scanned.append(Line.substr(0, i));
      Line.remove_prefix(i);
    }
    const Char c = next();
    if (c == 0) {
      if (!closers.empty()) scanned.resize(firstNestedStart);
      return {std::move(scanned), 0};
    }
    appendUtf8(scanned, c);
    // The closer test comes first, so a quote closes a quoted unit rather
    // than opening another one.
    if (c == target) {
      if (closers.empty()) return {std::move(scanned), c};
      closers.pop_back();
    } else if (const Char closer = closerOf(c)) {
      if (closers.empty()) firstNestedStart = scanned.size();
      closers.push_back(static_cast<char>(closer));
    }
  }
}

void QzLex::eatpound() {
  // Only the start of the line matters (the two directive prefixes), so only
  // that much of it is kept, however long the line is.
  constexpr std::size_t kKeep = 8;
  std::string head = "#";
  for (;;) {
    // Plain ASCII bytes of the line are skipped in one stretch.
    if (peek.empty()) {
      std::size_t i = 0;
      while (i < Line.size()) {
        const auto b = static_cast<unsigned char>(Line[i]);
        if (b == 0 || b == '\n' || b == '\r' || b >= 0x80) break;
        ++i;
      }
      if (head.size() < kKeep) head.append(Line.substr(0, std::min(i, kKeep - head.size())));
      Line.remove_prefix(i);
    }
    const Char c = next();
    if (c == 0 || c == '\n' || c == '\r') break;
    if (head.size() < kKeep) appendUtf8(head, c);
  }
  if (head.starts_with("#define")) {
    complain("Need to implement #define");
  } else if (head.starts_with("#include")) {
    complain("Need to implement #include");
  }
}

std::size_t QzLex::unreadWithPending() const {
  // A character given back stands for its bytes in the source; the 0 of end
  // of input for none.
  std::size_t rest = Line.size();
  for (const Char c : peek) {
    if (c <= 0) continue;
    rest += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  }
  return rest;
}

void QzLex::Error(std::string_view s) {
  // The parser stops on its lookahead, the last token read.
  std::string message = "parse error: ";
  message.append(s);
  complain(message, Complaint::logLine);
}

}  // namespace qz
