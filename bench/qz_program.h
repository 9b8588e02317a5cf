// A deterministic generator of realistic Qz programs of about a given size:
// function definitions, loops over phrases, arrays, conditionals, long
// statement lists, moderate nesting and comments. The same seed and size
// always give the same program.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace qzbench {

// Builds program text by random recursive descent: makeProgram seeds a Gen, whose program loop
// appends top-level items to one string until it is long enough. Statements open blocks, blocks
// call back into statements, and atoms and expressions fill the leaves. All choices come from a
// single xorshift state, so adding, removing or reordering a draw changes all the text after it.
class Rng {
 public:
  // The added 1 keeps seed 0 from giving an all-zero state, which the shifts and xors could never
  // leave.
  explicit Rng(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return static_cast<uint32_t>(s_ >> 11);
  }
  // n must not be zero. The result runs from 0 to n - 1.
  uint32_t below(uint32_t n) { return next() % n; }

 private:
  uint64_t s_;
};

// The lengths of these tables are repeated as literals in the calls to below (16, 10, 5, 5 and 6),
// so a table and its bound must change together.
inline const char* const kNames[] = {"riff", "bass", "lead", "chord", "beat", "ph", "n", "vel",
                                     "acc", "step", "root", "note", "bar", "loop", "fill", "x"};
inline const char* const kNotes[] = {"c", "d", "e", "f", "g", "a", "b", "c+", "e-", "g,"};
inline const char* const kAttrs[] = {"pitch", "vol", "dur", "chan", "time"};
inline const char* const kOps[] = {"+", "-", "*", "/", "%"};
inline const char* const kCmp[] = {"<", ">", "==", "!=", "<=", ">="};

class Gen {
 public:
  explicit Gen(uint64_t seed) : rng_(seed) {}

  std::string out;

  // Size is tested only between whole items, so the text overshoots but is never cut
  // mid-statement. Of six draws, one gives a function, one a comment and four a statement.
  void program(std::size_t size) {
    int fn = 0;
    while (out.size() < size) {
      switch (rng_.below(6)) {
        case 0: function(fn++); break;
        case 1: comment(0); break;
        default: statement(0, 2); break;
      }
    }
  }

 private:
  const char* name() { return kNames[rng_.below(16)]; }

  void indent(int depth) { out.append(static_cast<std::size_t>(depth), '\t'); }

  void phrase() {
    out += '\'';
    int notes = 2 + static_cast<int>(rng_.below(6));
    for (int i = 0; i < notes; ++i) {
      if (i) out += ' ';
      out += kNotes[rng_.below(10)];
      if (rng_.below(4) == 0) out += std::to_string(1 + rng_.below(3)) + "b";
    }
    out += '\'';
  }

  void atom() {
    switch (rng_.below(7)) {
      case 0: out += std::to_string(rng_.below(128)); break;
      case 1: phrase(); break;
      case 2: out += name(); out += '.'; out += kAttrs[rng_.below(5)]; break;
      case 3: out += name(); out += '['; out += std::to_string(rng_.below(8)); out += ']'; break;
      case 4: out.append("\"").append(name()).append(" part\""); break;
      default: out += name(); break;
    }
  }

  // Up to two operators follow the first atom. The depth test ends the recursion: parentheses nest
  // at most two deep.
  void expr(int depth) {
    atom();
    int terms = static_cast<int>(rng_.below(3));
    for (int i = 0; i < terms; ++i) {
      out += ' ';
      out += kOps[rng_.below(5)];
      out += ' ';
      if (depth < 2 && rng_.below(4) == 0) {
        out += '(';
        expr(depth + 1);
        out += ')';
      } else {
        atom();
      }
    }
  }

  void comment(int depth) {
    indent(depth);
    out += "# ";
    out += name();
    out += " and ";
    out += name();
    out += " move together here\n";
  }

  // Continues the header line its caller has written. Passing nesting - 1 is what bounds the
  // mutual recursion with statement.
  void block(int depth, int nesting) {
    out += "{\n";
    int n = 1 + static_cast<int>(rng_.below(4));
    for (int i = 0; i < n; ++i) statement(depth + 1, nesting - 1);
    indent(depth);
    out += "}\n";
  }

  void statement(int depth, int nesting) {
    // Kinds 0 to 3 open blocks. With nesting used up the draw is 5 to 9, leaving only calls,
    // attribute updates and assignments, so a statement started with nesting 2 holds at most two
    // levels of blocks.
    uint32_t kind = nesting > 0 ? rng_.below(10) : 5 + rng_.below(5);
    indent(depth);
    switch (kind) {
      case 0:
        out += "for (n in "; out += name(); out += ") ";
        block(depth, nesting);
        return;
      case 1:
        out += "if ("; out += name(); out += ' '; out += kCmp[rng_.below(6)]; out += ' ';
        atom();
        out += ") ";
        block(depth, nesting);
        return;
      case 2:
        out += "for (i = 0; i < "; out += std::to_string(1 + rng_.below(16)); out += "; i++) ";
        block(depth, nesting);
        return;
      case 3:
        out += "while ("; out += name(); out += " > 0) ";
        block(depth, nesting);
        return;
      case 4: {
        out += name(); out += " = [";
        int items = 1 + static_cast<int>(rng_.below(5));
        for (int i = 0; i < items; ++i) {
          if (i) out += ", ";
          out += std::to_string(i); out += " = "; atom();
        }
        out += "];\n";
        return;
      }
      case 5:
        out += name(); out += '('; atom(); out += ", "; atom(); out += ");\n";
        return;
      case 6:
        out += name(); out += '.'; out += kAttrs[rng_.below(5)]; out += " += ";
        out += std::to_string(rng_.below(24)); out += ";\n";
        return;
      default:
        out += name(); out += " = "; expr(0); out += ";\n";
        return;
    }
  }

  // Called only from program, whose counter gives each definition its own name: f0, f1 and so on.
  void function(int index) {
    out += "function f"; out += std::to_string(index); out += "(ph, n, ...) {\n";
    int n = 2 + static_cast<int>(rng_.below(5));
    for (int i = 0; i < n; ++i) statement(1, 2);
    out += "\treturn(ph)\n}\n";
  }

  Rng rng_;
};

// A program of at least `size` bytes (it stops after the statement that
// reaches the size).
inline std::string makeProgram(std::size_t size, uint64_t seed) {
  Gen g(seed);
  // The slack leaves room for the last item's overshoot, usually sparing a reallocation.
  g.out.reserve(size + 4096);
  g.program(size);
  // The string is a member of g, not a local, so without the move it would be copied.
  return std::move(g.out);
}

}  // namespace qzbench
