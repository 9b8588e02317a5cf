// The tools' command lines: long options given as `--name value` or
// `--name=value` alike, flags without a value, and plain arguments.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrel::tools {

struct ToolOption {
    std::string_view name;  // with its dashes, "--cols"
    bool takesValue = true;
};

struct CommandLine {
    std::vector<std::pair<std::string, std::string>> options;  // name and value, in order
    std::vector<std::string> arguments;                        // everything else, in order
};

// Splits argv[1..argc) by `accepted`. "-h", "--help" and "--version" are flags
// every tool knows. False, with `error` set ("unknown option --x",
// "--x needs a value", "--x takes no value"), for a command line that does
// not fit. A lone "-" is an argument.
bool splitCommandLine(int argc, const char *const *argv, const std::vector<ToolOption> &accepted,
                      CommandLine &line, std::string &error);

}  // namespace tavrel::tools
