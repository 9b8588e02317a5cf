// tavrel-synth: records a stream of a synthetic touch device.
//
//   tavrel-synth [options] OUT.frames
//
// Writes a .frames file of FRAMES frames in which up to CONTACTS fingers
// land, press, move and lift on a COLS x ROWS coarse grid.
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "frames_file.h"
#include "tavrel_synth.h"

namespace {

using namespace tavrel::tools;

// Printed to stdout with status 0 when help is asked for, and to stderr with status 2 when the
// command line is malformed. The defaults quoted here are only text: an omitted option keeps
// whatever SynthConfig starts with, so a changed default has to be changed in both places.
constexpr const char *usage =
    "usage: tavrel-synth [options] OUT.frames\n"
    "  Every option may also be given as --name=value.\n"
    "  --cols N        coarse columns (2..255, default 24)\n"
    "  --rows N        coarse rows (2..255, default 16)\n"
    "  --col-scale N   output cells per coarse column step (1..255, default 4)\n"
    "  --row-scale N   output cells per coarse row step (1..255, default 4)\n"
    "  --divisor F     force divisor, codes per force unit (default 1000)\n"
    "  --frames N      number of frames (default 48)\n"
    "  --contacts N    fingers that may touch at once (0..32, default 3)\n"
    "  --seed N        seed of the device's randomness (default 1)\n"
    "  --peak MIN:MAX  range of full-press peak force codes (default 1500:3000)\n"
    "  --version       print the version and exit\n";

// Succeeds only if the whole text is one number that fits T. from_chars stops at the first
// character it can't use, so "12x" leaves ptr short of end and is rejected, though value has
// already become 12. Leading spaces and a plus sign are rejected too.
template <typename T>
bool parseNumber(std::string_view text, T &value)
{
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc{} && ptr == end && !text.empty();
}

}  // namespace

int main(int argc, char **argv)
{
    // Each name here needs a branch in the loop below, since a name without one leaves ok false
    // and is reported as an invalid value.
    const std::vector<ToolOption> accepted = {{"--cols"},   {"--rows"},   {"--col-scale"}, {"--row-scale"},
                                           {"--divisor"}, {"--frames"}, {"--contacts"},  {"--seed"},
                                           {"--peak"}};
    CommandLine line;
    std::string error;
    if (!splitCommandLine(argc, argv, accepted, line, error)) {
        std::fprintf(stderr, "tavrel-synth: %s\n%s", error.c_str(), usage);
        return 2;
    }
    SynthConfig config;
    // Options take effect in list order, so a bad value ahead of --help ends the run with status 2
    // before the help is printed.
    for (const auto &[name, value] : line.options) {
        bool ok = false;
        if (name == "-h" || name == "--help") {
            std::fputs(usage, stdout);
            return 0;
        } else if (name == "--version") {
            std::puts("tavrel-synth " TAVREL_VERSION);
            return 0;
        } else if (name == "--cols") {
            ok = parseNumber(value, config.cols);
        } else if (name == "--rows") {
            ok = parseNumber(value, config.rows);
        } else if (name == "--col-scale") {
            ok = parseNumber(value, config.colScale);
        } else if (name == "--row-scale") {
            ok = parseNumber(value, config.rowScale);
        } else if (name == "--divisor") {
            ok = parseNumber(value, config.forceDivisor);
        } else if (name == "--frames") {
            ok = parseNumber(value, config.frames);
        } else if (name == "--contacts") {
            ok = parseNumber(value, config.contacts);
        } else if (name == "--seed") {
            ok = parseNumber(value, config.seed);
        } else if (name == "--peak") {
            // "1500:3000" splits at index 4 into 1500 and 3000. The npos test must come first,
            // because npos + 1 wraps to 0 and the whole text would be parsed as the maximum. An
            // empty side fails in parseNumber, as does a second colon.
            const size_t colon = value.find(':');
            ok = colon != std::string::npos &&
                 parseNumber(std::string_view(value).substr(0, colon), config.minPeakCode) &&
                 parseNumber(std::string_view(value).substr(colon + 1), config.maxPeakCode);
        }
        if (!ok) {
            std::fprintf(stderr, "tavrel-synth: %s: not a valid value: %s\n", name.c_str(), value.c_str());
            return 2;
        }
    }
    if (line.arguments.size() > 1) {
        std::fprintf(stderr, "tavrel-synth: more than one output file\n%s", usage);
        return 2;
    }
    if (line.arguments.empty()) {
        std::fputs(usage, stderr);
        return 2;
    }
    // The two checks above leave exactly one argument, so index 0 exists.
    const std::string &outPath = line.arguments[0];
    // Runs once all options are in, as the loop checks only that each value parses. A rejected
    // configuration counts as a usage error, status 2.
    if (!configIsUsable(config, error)) {
        std::fprintf(stderr, "tavrel-synth: %s\n", error.c_str());
        return 2;
    }
    FrameStream stream;
    // The short circuit keeps the output from being written when synthesis fails, and error then
    // holds the message of the step that failed. Status 1 sets these failures apart from usage
    // errors.
    if (!synthesizeStream(config, stream, error) || !writeStreamFile(outPath, stream, error)) {
        std::fprintf(stderr, "tavrel-synth: %s\n", error.c_str());
        return 1;
    }
    // Adds up the frames' own bytes in memory, not the size of the file on disk.
    size_t bytes = 0;
    for (const StreamFrame &frame : stream.frames) {
        bytes += frame.bytes.size();
    }
    std::printf("%s: %d frames of %d x %d coarse cells, %zu compressed bytes\n", outPath.c_str(), config.frames,
                config.cols, config.rows, bytes);
    return 0;
}
