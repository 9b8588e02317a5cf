// Writes a deterministic, realistic Qz program of about the requested size
// to standard output: function definitions, loops over phrases, arrays,
// conditionals, long statement lists, moderate nesting and comments.
//
//   qz_program_gen BYTES [SEED]

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qz_program.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: qz_program_gen BYTES [SEED]\n");
    return 2;
  }
  std::size_t size = std::strtoull(argv[1], nullptr, 10);
  uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  const std::string program = qzbench::makeProgram(size, seed);
  std::fwrite(program.data(), 1, program.size(), stdout);
  return 0;
}
