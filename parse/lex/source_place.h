// Places in the source named in messages, as "FILE:LINE:COLUMN: ".
//
// The lexer keeps no line count while it reads: it keeps only how many bytes
// of the source were still unread where the current token starts. The line
// and column are worked out from that byte offset when a message is written,
// which is rare, so naming places costs the reading nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qz {

// What a place in a message is made of: the input's name as the user typed
// it and the whole source, whose bytes the offsets count.
struct SourcePlaces {
  std::string_view file;
  std::string_view text;
};

struct LineColumn {
  std::size_t line;    // from 1; a line ends at a line feed
  std::size_t column;  // from 1, in bytes
};

// The line and column of the byte at `offset` of `text`; an offset at or past
// the end names the place just after the last byte.
LineColumn lineColumnAt(std::string_view text, std::size_t offset);

// "FILE:LINE:COLUMN: " for the byte at `offset`.
std::string placePrefix(const SourcePlaces& places, std::size_t offset);

}  // namespace qz
