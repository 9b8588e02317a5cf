// The command line's options, matched exactly.
//
// An option is written with one or two dashes, its value after "=" or as the
// next argument (`-out=x.go`, `-out x.go`). Processing stops at the first
// argument that is not an option, at "-" alone, and after "--". Only whole
// names match: an abbreviation that is accepted today would change meaning
// as soon as another option starting the same way is added.
#pragma once

#include <string>
#include <string_view>

namespace qz {

struct Options {
  std::string out;       // -out: the output file's name, empty for the default
  bool pos = false;      // -pos: messages name the place in the source
  bool version = false;  // -version: print the version and stop
  bool help = false;     // -h, -help: print the summary and stop
  int firstArg = 0;      // index in argv of the first argument after the options
  std::string error;     // what was wrong with the options, when not empty
};

Options parseOptions(int argc, char** argv);

// The summary of every option, shown for -h and after an option error.
extern const std::string_view kOptionSummary;

}  // namespace qz
