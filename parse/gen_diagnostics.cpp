/*
 * Words each generator diagnostic and prints it at once, through one stateless object that callers
 * share.
 */
#include "gen_diagnostics.h"

#include <string>

#include "console.h"

namespace qz {

namespace {

class ConsoleDiagnostics final : public GenDiagnostics {
 public:
  void unknownKind(int64_t kind) override { eprint("ZUB! unknown node stype=" + std::to_string(kind)); }
  void forShape() override { eprint("Wrong number of children for FOR"); }
};

}  // namespace

GenDiagnostics& consoleDiagnostics() {
  // Built on the first call, so even static initializers elsewhere can use it.
  static ConsoleDiagnostics diagnostics;
  return diagnostics;
}

}  // namespace qz
