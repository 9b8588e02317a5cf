// Output gathered in one fixed block and handed to a sink whenever the block
// is full, so that the console or a file sees few large writes and the
// memory behind the output is the same few pages however long it grows.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

#include "sink.h"

namespace qz {

class BlockWriter {
 public:
  static constexpr std::size_t kBlock = std::size_t{256} << 10;

  explicit BlockWriter(ByteSink& out)
      : out_(&out), block_(std::make_unique_for_overwrite<char[]>(kBlock)), cur_(block_.get()),
        end_(block_.get() + kBlock) {}
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;
  // Hands over what is gathered.
  ~BlockWriter() { flush(); }

  void append(std::string_view s) {
    if (s.size() <= static_cast<std::size_t>(end_ - cur_)) {
      // std::copy, unlike memcpy, takes the empty view of no text.
      cur_ = std::copy(s.begin(), s.end(), cur_);
    } else {
      appendLong(s);
    }
  }

  void put(char c) {
    if (cur_ == end_) flush();
    *cur_++ = c;
  }

  // `n` copies of `c`.
  void fill(char c, std::size_t n) {
    while (n > 0) {
      if (cur_ == end_) flush();
      const std::size_t k = std::min(n, static_cast<std::size_t>(end_ - cur_));
      std::memset(cur_, c, k);
      cur_ += k;
      n -= k;
    }
  }

  // Room for `n` bytes (at most kBlock) at the returned position; `commit`
  // then says where the written bytes end.
  char* room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - cur_) < n) flush();
    return cur_;
  }
  void commit(char* to) { cur_ = to; }
  // The end of the room `room` returned: a writer may use all of it before
  // its `commit`.
  char* roomEnd() const { return end_; }

  // Hands whatever is gathered to the sink.
  void flush() {
    if (cur_ != block_.get()) {
      out_->write(std::string_view(block_.get(), static_cast<std::size_t>(cur_ - block_.get())));
      cur_ = block_.get();
    }
  }

 private:
  void appendLong(std::string_view s) {
    flush();
    if (s.size() >= kBlock) {
      // A long text goes to the sink as it is, without a copy.
      out_->write(s);
    } else {
      std::memcpy(cur_, s.data(), s.size());
      cur_ += s.size();
    }
  }

  ByteSink* out_;
  std::unique_ptr<char[]> block_;
  char* cur_;
  char* end_;
};

}  // namespace qz
