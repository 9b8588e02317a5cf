/*
 * Turns byte offsets into lines and columns by counting line feeds onward from the last offset
 * asked for, a position that `prefix` moves too, through `at`.
 */
#include "source_place.h"

#include <algorithm>

namespace qz {

LineColumn SourcePlaces::at(std::size_t offset) {
  // Keeps `offset_` within the text, as `substr` throws for a start past the end.
  offset = std::min(offset, text_.size());
  if (offset < offset_) {  // behind the last place: count again from the start
    offset_ = 0;
    line_ = 1;
    lineStart_ = 0;
  }
  const std::string_view between = text_.substr(offset_, offset - offset_);
  line_ += static_cast<std::size_t>(std::count(between.begin(), between.end(), '\n'));
  if (const std::size_t feed = between.rfind('\n'); feed != std::string_view::npos) {
    lineStart_ = offset_ + feed + 1;
  }
  offset_ = offset;
  return {line_, offset - lineStart_ + 1};
}

std::string SourcePlaces::prefix(std::size_t offset) {
  const LineColumn place = at(offset);
  std::string text(file_);
  text.append(":").append(std::to_string(place.line));
  text.append(":").append(std::to_string(place.column)).append(": ");
  return text;
}

}  // namespace qz
