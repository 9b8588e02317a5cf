// The translator's two output streams.
//
// Standard output carries the tree dump and the generated text, which are
// large; standard error carries diagnostics and log lines, of which a big
// program can have hundreds of thousands. Both are buffered and written in big
// blocks. At most one of the two buffers holds text at any time: writing to
// one stream first flushes what is pending on the other, so the two streams
// keep their program order even when they go to the same file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qz {

class Console {
 public:
  static Console& instance();

  // Appends to standard output.
  void out(std::string_view text);
  // Appends to standard error.
  void err(std::string_view text);
  // Writes whatever is pending on either stream.
  void flush();
  // Appends `size` bytes of the file open on `fd`, from offset `from` on, to
  // standard output; the kernel copies them from file to output where it
  // can. Returns how many were read: fewer than `size` only when reading the
  // file failed or it ended early.
  std::size_t outFromFile(int fd, int64_t from, std::size_t size);

  // For tests and in-process use: send standard output to `out` and standard
  // error to `err` instead of the file descriptors (the same string for both
  // keeps their interleaving). Null pointers restore the descriptors.
  void capture(std::string* out, std::string* err);

 private:
  Console() = default;
  ~Console() { flush(); }
  static void writeAll(int fd, std::string_view text);
  // outFromFile through a buffer: read and then appended as text.
  std::size_t readThrough(int fd, int64_t from, std::size_t size);
  // Appends `text` to the buffer of `fd` after flushing the other stream.
  void append(int fd, std::string_view text);

  int pendingFd_ = -1;  // the stream whose text is in buffer_, if any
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
