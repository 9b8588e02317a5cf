// Where the Go generator's diagnostics go: standard error as each node is
// met, or nowhere when the same tree's text is made a second time.
#pragma once

#include <cstdint>

namespace qz {

class GenDiagnostics {
 public:
  virtual ~GenDiagnostics() = default;
  // A node of kind `kind` has no template: "ZUB! unknown node stype=%d".
  virtual void unknownKind(int64_t kind) = 0;
  // A loop with a child count that has no template:
  // "Wrong number of children for FOR".
  virtual void forShape() = 0;
};

// Reports each diagnostic on standard error as it comes.
GenDiagnostics& consoleDiagnostics();

}  // namespace qz
