/*
 * Maps token codes to names through tokens.def, which also numbers the enum: 57395 reads entry 49,
 * PLUSEQ.
 */
#include "tokens.h"

namespace qz {

namespace {
constexpr std::string_view kTokenNames[namedTokenCount] = {
#define QZ_TOKEN(name) #name,
#include "tokens.def"
#undef QZ_TOKEN
};
}  // namespace

std::string_view Token(int64_t code) {
  if (code < firstNamedToken || code > lastNamedToken) return {};
  return kTokenNames[code - firstNamedToken];
}

}  // namespace qz
