#include "tables.h"

namespace qz {

std::unordered_map<std::string, Macro> Macros;

}  // namespace qz
