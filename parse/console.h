// The translator's two output streams.
//
// Standard output carries the tree dump and the generated text, which are
// large, so it is buffered and written in big blocks. Standard error carries
// diagnostics and log lines; before each one is written the pending standard
// output is flushed, so the two streams keep their program order even when
// they go to the same file.
#pragma once

#include <string>
#include <string_view>

namespace qz {

class Console {
 public:
  static Console& instance();

  // Appends to standard output (buffered).
  void out(std::string_view text);
  // Flushes standard output, then writes `text` to standard error in one write.
  void err(std::string_view text);
  // Writes any buffered standard output.
  void flush();

  // For tests and in-process use: send standard output to `out` and standard
  // error to `err` instead of the file descriptors (the same string for both
  // keeps their interleaving). Null pointers restore the descriptors.
  void capture(std::string* out, std::string* err);

 private:
  Console() = default;
  static void writeAll(int fd, std::string_view text);

  std::string buffer_;
  std::string* captureOut_ = nullptr;
  std::string* captureErr_ = nullptr;
};

// A diagnostic on standard error: ": " in front when the text contains the
// marker "ZUB!", a line feed appended when missing, no date or position.
void eprint(std::string_view message);

// A log line on standard error: local date and time
// ("YYYY/MM/DD HH:MM:SS"), a blank, the message, and a line feed unless the
// message already ends with one.
void logLine(std::string_view message);

}  // namespace qz
