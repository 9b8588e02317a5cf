// The whole content of an input file, read once before translation.
//
// A regular file is mapped rather than copied: a mapping costs neither a
// copy of the file nor fresh memory for it. Anything else
// (a pipe, a terminal, a file whose size the system does not report) is read
// into memory.
#pragma once

#include <string>
#include <string_view>

namespace qz {

class SourceFile {
 public:
  SourceFile() = default;
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  ~SourceFile();

  // Reads the file `name` whole. Returns 0, or the errno of the failed
  // operation.
  int open(const std::string& name);

  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
  void* mapped_ = nullptr;
  std::size_t mappedSize_ = 0;
  std::string contents_;
};

// Whether the two names refer to the same existing file.
bool sameFile(const std::string& a, const std::string& b);

}  // namespace qz
