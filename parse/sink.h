// Where the generated Go text goes: the output file in a real run, memory in
// tests and in-process translation.
#pragma once

#include <string>
#include <string_view>

namespace qz {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void write(std::string_view bytes) = 0;
};

// Collects everything written, in order.
class StringSink final : public ByteSink {
 public:
  void write(std::string_view bytes) override { data.append(bytes); }
  std::string data;
};

}  // namespace qz
