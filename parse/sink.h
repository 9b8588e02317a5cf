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

  // Room for `size` bytes inside the sink's own storage, for a writer to
  // gather its next block in: `write` of bytes that start there keeps them
  // where they are instead of copying them, and gives back the room they
  // did not use. The room is the writer's until that `write`. Null when the
  // sink keeps nothing (the console, a file).
  virtual char* lend(std::size_t size) {
    (void)size;
    return nullptr;
  }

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
