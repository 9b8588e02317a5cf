// The semantic value that travels with every token and grammar symbol.
#pragma once

#include <type_traits>

namespace qz {

struct Node;

struct QzSymType {
  int yys = 0;           // parser state; used only on the parser's own stack
  Node* node = nullptr;  // the syntax tree node standing for the symbol, if any
};

// The value record is copied on every shift and must stay a plain record.
static_assert(std::is_trivially_copyable_v<QzSymType>);

}  // namespace qz
