// Places in the source named in messages, as "FILE:LINE:COLUMN: ".
//
// The lexer keeps no line count while it reads: it keeps only how many bytes
// of the source were still unread where the current token starts. The line
// and column are worked out from that byte offset when a message is written,
// which is rare, so naming places costs the reading nothing. Messages come in
// the order of the source, so each search goes on from the previous place
// rather than from the start: a run with many messages stays linear.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qz {

struct LineColumn {
  std::size_t line;    // from 1; a line ends at a line feed
  std::size_t column;  // from 1, in bytes
};

class SourcePlaces {
 public:
  // `file`: the input's name as the user typed it; `text`: the whole source,
  // whose bytes the offsets count. Both must outlive this object.
  SourcePlaces(std::string_view file, std::string_view text) : file_(file), text_(text) {}

  std::string_view text() const { return text_; }

  // The line and column of the byte at `offset`; an offset at or past the
  // end names the place just after the last byte.
  LineColumn at(std::size_t offset);

  // "FILE:LINE:COLUMN: " for the byte at `offset`.
  std::string prefix(std::size_t offset);

 private:
  std::string_view file_;
  std::string_view text_;
  // The last place found: its offset, its line and where that line starts.
  std::size_t offset_ = 0;
  std::size_t line_ = 1;
  std::size_t lineStart_ = 0;
};

}  // namespace qz
