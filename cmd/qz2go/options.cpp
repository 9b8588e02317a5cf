/*
 * Turns the command line into an Options value in one left-to-right scan that ends at the first
 * operand, after "--", at a help option or at the first error. Errors are not printed here but
 * returned as text in the result.
 */
#include "options.h"

namespace qz {

const std::string_view kOptionSummary =
    "Usage of qz2go:\n"
    "  -help\n"
    "    \tprint this summary (also -h)\n"
    "  -out string\n"
    "    \toutput file\n"
    "  -pos\n"
    "    \tname the place (FILE:LINE:COLUMN) in lexical diagnostics and syntax errors\n"
    "  -version\n"
    "    \tprint the version\n";

Options parseOptions(int argc, char** argv) {
  Options o;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") {
      ++i;
      break;
    }
    // One or two dashes mean the same. The first '=' splits name from value, so "--out=a=b" gives
    // the name "out" and the value "a=b".
    std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
    const std::size_t eq = name.find('=');
    const bool hasValue = eq != std::string_view::npos;
    if (hasValue) name = name.substr(0, eq);
    const std::string dashed(arg.substr(0, arg.find('=')));  // the option as typed
    if (name == "out") {
      if (hasValue) {
        o.out = std::string(arg.substr(arg.find('=') + 1));
      } else if (i + 1 < argc) {
        o.out = argv[++i];
      } else {
        o.error = "option '" + dashed + "' requires an argument";
        break;
      }
    } else if (name == "pos" || name == "version" || name == "h" || name == "help") {
      if (hasValue) {
        o.error = "option '" + dashed + "' doesn't allow an argument";
        break;
      }
      if (name == "pos") o.pos = true;
      if (name == "version") o.version = true;
      if (name == "h" || name == "help") {
        o.help = true;
        break;
      }
    } else {
      o.error = "unrecognized option '" + std::string(arg) + "'";
      break;
    }
  }
  // For "-out f x" this is 3, the index of x, because ++i stepped over the value.
  o.firstArg = i;
  return o;
}

}  // namespace qz
