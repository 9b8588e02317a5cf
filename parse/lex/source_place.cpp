#include "source_place.h"

#include <algorithm>

namespace qz {

LineColumn lineColumnAt(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const auto lines = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t lastFeed = before.rfind('\n');
  const std::size_t lineStart = lastFeed == std::string_view::npos ? 0 : lastFeed + 1;
  return {lines + 1, offset - lineStart + 1};
}

std::string placePrefix(const SourcePlaces& places, std::size_t offset) {
  const LineColumn at = lineColumnAt(places.text, offset);
  std::string prefix(places.file);
  prefix.append(":").append(std::to_string(at.line));
  prefix.append(":").append(std::to_string(at.column)).append(": ");
  return prefix;
}

}  // namespace qz
