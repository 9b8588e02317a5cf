#include "gen_diagnostics.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "console.h"

namespace qz {

namespace {

class ConsoleDiagnostics final : public GenDiagnostics {
 public:
  void unknownKind(int64_t kind) override {
    // What eprint makes of "ZUB! unknown node stype=%d", in one piece: a
    // large program has hundreds of thousands.
    constexpr std::string_view kHead = ": ZUB! unknown node stype=";
    char line[kHead.size() + 24];
    std::copy(kHead.begin(), kHead.end(), line);
    char* end = std::to_chars(line + kHead.size(), line + sizeof line - 1, kind).ptr;
    *end++ = '\n';
    Console::instance().err(std::string_view(line, static_cast<std::size_t>(end - line)));
  }
  void forShape() override { eprint("Wrong number of children for FOR"); }
};

}  // namespace

GenDiagnostics& consoleDiagnostics() {
  static ConsoleDiagnostics diagnostics;
  return diagnostics;
}

}  // namespace qz
