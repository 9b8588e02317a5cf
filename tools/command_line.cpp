/*
 * Sorts a tool's argv into options and plain arguments in one pass, checking each option against
 * the caller's list plus three flags of its own. Results are appended to the caller's CommandLine,
 * so entries found before an error stay in it.
 */
#include "command_line.h"

#include <algorithm>

namespace tavrel::tools {

bool splitCommandLine(int argc, const char *const *argv, const std::vector<ToolOption> &accepted,
                      CommandLine &line, std::string &error)
{
    std::vector<ToolOption> known = accepted;
    known.push_back({"-h", false});
    known.push_back({"--help", false});
    known.push_back({"--version", false});
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.size() < 2 || arg[0] != '-') {
            line.arguments.emplace_back(arg);
            continue;
        }
        const size_t equals = arg.find('=');
        // Without an equals sign the position is npos, and substr then yields the whole argument.
        const std::string_view name = arg.substr(0, equals);
        const auto option = std::find_if(known.begin(), known.end(),
                                       [&](const ToolOption &s) { return s.name == name; });
        if (option == known.end()) {
            error = "unknown option " + std::string(name);
            return false;
        }
        if (!option->takesValue) {
            if (equals != std::string_view::npos) {
                error = std::string(name) + " takes no value";
                return false;
            }
            line.options.emplace_back(name, "");
        } else if (equals != std::string_view::npos) {
            line.options.emplace_back(name, arg.substr(equals + 1));
        } else if (i + 1 < argc) {
            // The next argument is taken as the value whatever it looks like, even with a leading
            // dash, and ++i keeps the loop from reading it again.
            line.options.emplace_back(name, argv[++i]);
        } else {
            error = std::string(name) + " needs a value";
            return false;
        }
    }
    return true;
}

}  // namespace tavrel::tools
