// Macro expansion: a name found in `Macros` is replaced by its template,
// which is then read as ordinary input.
#include <string>

#include "console.h"
#include "lexer.h"
#include "tables.h"

namespace qz {

namespace {
// Expansions allowed while one token is recognised; a template that names
// itself would otherwise expand for ever.
constexpr int64_t kMaxExpansions = 10;
}  // namespace

bool QzLex::macroeval(std::string_view name) {
  // The translator never defines a macro, so the common case costs nothing.
  if (Macros.empty()) return false;
  auto it = Macros.find(std::string(name));
  if (it == Macros.end()) return false;
  if (++macrosused > kMaxExpansions) {
    complain("Macros too deeply nested (recursive?)");
    return false;
  }
  const Macro& m = it->second;
  if (!m.params.empty()) {
    complain("REST OF MACROEVAL has been aborted");
    return false;
  }
  stuff(m.templ);
  return true;
}

}  // namespace qz
