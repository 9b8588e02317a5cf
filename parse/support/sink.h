// Where the generated Go text goes: the output file in a real run, memory in
// tests and in-process translation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qz {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void write(std::string_view bytes) = 0;

  // For a sink that writes into a regular file of its own which it may read
  // again: puts everything given so far into the file, sets `end` to the
  // offset where the next byte given will land and returns the file's
  // descriptor. -1, with `end` untouched, for any other sink and once a
  // write has failed.
  virtual int readBack(int64_t& end) {
    (void)end;
    return -1;
  }
};

// Collects everything written, in order.
class StringSink final : public ByteSink {
 public:
  void write(std::string_view bytes) override { data.append(bytes); }
  std::string data;
};

}  // namespace qz
