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

#include "frames_file.h"
#include "tavrel_synth.h"

namespace {

using namespace tavrel::tools;

constexpr const char *usage =
    "usage: tavrel-synth [options] OUT.frames\n"
    "  --cols N        coarse columns (2..255, default 24)\n"
    "  --rows N        coarse rows (2..255, default 16)\n"
    "  --col-scale N   output cells per coarse column step (1..255, default 4)\n"
    "  --row-scale N   output cells per coarse row step (1..255, default 4)\n"
    "  --divisor F     force divisor, codes per force unit (default 1000)\n"
    "  --frames N      number of frames (default 48)\n"
    "  --contacts N    fingers that may touch at once (0..32, default 3)\n"
    "  --seed N        seed of the device's randomness (default 1)\n"
    "  --peak MIN:MAX  range of full-press peak force codes (default 1500:3000)\n";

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
    SynthConfig config;
    std::string outPath;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tavrel-synth: %s needs a value\n%s", argv[i], usage);
                return 2;
            }
            const std::string_view value = argv[++i];
            bool ok = false;
            if (arg == "--cols") {
                ok = parseNumber(value, config.cols);
            } else if (arg == "--rows") {
                ok = parseNumber(value, config.rows);
            } else if (arg == "--col-scale") {
                ok = parseNumber(value, config.colScale);
            } else if (arg == "--row-scale") {
                ok = parseNumber(value, config.rowScale);
            } else if (arg == "--divisor") {
                ok = parseNumber(value, config.forceDivisor);
            } else if (arg == "--frames") {
                ok = parseNumber(value, config.frames);
            } else if (arg == "--contacts") {
                ok = parseNumber(value, config.contacts);
            } else if (arg == "--seed") {
                ok = parseNumber(value, config.seed);
            } else if (arg == "--peak") {
                const size_t colon = value.find(':');
                ok = colon != std::string_view::npos && parseNumber(value.substr(0, colon), config.minPeakCode) &&
                     parseNumber(value.substr(colon + 1), config.maxPeakCode);
            } else {
                std::fprintf(stderr, "tavrel-synth: unknown option %s\n%s", argv[i - 1], usage);
                return 2;
            }
            if (!ok) {
                std::fprintf(stderr, "tavrel-synth: %s: not a valid value: %s\n", argv[i - 1], argv[i]);
                return 2;
            }
        } else if (outPath.empty()) {
            outPath = arg;
        } else {
            std::fprintf(stderr, "tavrel-synth: more than one output file\n%s", usage);
            return 2;
        }
    }
    if (outPath.empty()) {
        std::fputs(usage, stderr);
        return 2;
    }
    std::string error;
    if (!configIsUsable(config, error)) {
        std::fprintf(stderr, "tavrel-synth: %s\n", error.c_str());
        return 2;
    }
    FrameStream stream;
    if (!synthesizeStream(config, stream, error) || !writeStreamFile(outPath, stream, error)) {
        std::fprintf(stderr, "tavrel-synth: %s\n", error.c_str());
        return 1;
    }
    size_t bytes = 0;
    for (const StreamFrame &frame : stream.frames) {
        bytes += frame.bytes.size();
    }
    std::printf("%s: %d frames of %d x %d coarse cells, %zu compressed bytes\n", outPath.c_str(), config.frames,
                config.cols, config.rows, bytes);
    return 0;
}
