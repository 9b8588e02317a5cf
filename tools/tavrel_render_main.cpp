// tavrel-render: pictures of a recorded stream of touch frames.
//
//   tavrel-render [options] STREAM [OUTDIR]
//
// Decodes the frames of STREAM (a .frames file) in order with the
// decompression library and writes into OUTDIR (default: a folder named after
// the stream, in the current directory) one PNG per frame, NAME-0000.png and
// on, and a contact sheet NAME-sheet.png of up to twelve frames spread over
// those drawn, where NAME is the stream's file name without ".frames"; with
// --animate, also an animated WebP of the frame pictures.
//
// A stream cut short, or a frame that does not decode, ends the drawing: the
// frames before it are drawn, the problem is reported and the status is 1.
// Frames after an undecodable one are not trusted, since a frame without
// forces decodes its labels against the forces of the frames before it.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "animation.h"
#include "command_line.h"
#include "frames_file.h"
#include "render.h"
#include "stream_decoder.h"

namespace {

using namespace tavrel::tools;

// Goes to standard output for --help and to standard error when the number of arguments or an
// option is wrong.
constexpr const char *usage =
    "usage: tavrel-render [options] STREAM [OUTDIR]\n"
    "  Writes NAME-NNNN.png for the frames of STREAM and NAME-sheet.png, a\n"
    "  contact sheet, into OUTDIR (default: a folder NAME in the current\n"
    "  directory, where NAME is the stream's file name without .frames).\n"
    "  --sheet-only        write the contact sheet only\n"
    "  --frames A:B        draw frames A to B, counted from 0 (either may be left out)\n"
    "  --scale stream      one force scale for all frames (default)\n"
    "  --scale frame       each frame on its own scale, so light touches show\n"
    "  --animate FILE      also write the frame pictures as an animated WebP\n"
    "  --fps N             frames a second of the animation (1..100, default 10)\n"
    "  --version           print the version and exit\n"
    "  Every option with a value may also be given as --name=value.\n";

// Output images larger than this are not drawn (16 MiB of forces).
constexpr size_t maxOutputCells = size_t{1} << 22;
constexpr size_t sheetFrames = 12;

// first and last are both inclusive and count from 0. The largest size_t in last stands for "to
// the end of the stream", and main tests for it before it adds 1.
struct Options {
    bool sheetOnly = false;
    size_t first = 0;
    size_t last = std::numeric_limits<size_t>::max();
    bool frameScale = false;
    std::string animate;
    int fps = 10;
    std::string stream;
    std::string outDir;
};

// Returns 1 so that main can end with "return fail(...)". Errors in the command line end with
// status 2 instead.
int fail(const std::string &message)
{
    std::fprintf(stderr, "tavrel-render: %s\n", message.c_str());
    return 1;
}

// The whole text has to be a number: "12x" fails because ptr stops at the x. On such a failure
// value may already hold 12, so callers must not use it after false.
template <typename T>
bool parseNumber(std::string_view text, T &value)
{
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc{} && ptr == end && !text.empty();
}

// "A:B", "A:" or ":B", with A <= B.
bool parseRange(std::string_view text, size_t &first, size_t &last)
{
    const size_t colon = text.find(':');
    // A single number without a colon is refused. "4:4" is the way to ask for one frame.
    if (colon == std::string_view::npos) {
        return false;
    }
    const std::string_view a = text.substr(0, colon), b = text.substr(colon + 1);
    // An empty half leaves the caller's value alone, so "3:" keeps last at its end-of-stream
    // default and ":" selects the whole stream. "1:2:3" fails, since its second half is "2:3".
    if ((!a.empty() && !parseNumber(a, first)) || (!b.empty() && !parseNumber(b, last))) {
        return false;
    }
    return first <= last;
}

// The command line; nullopt with `status` set when the run ends here.
std::optional<Options> readOptions(int argc, char **argv, int &status)
{
    CommandLine line;
    std::string error;
    // Set before anything can fail, so the error returns below need not touch it; help and version
    // replace it with 0. After a successful return it still holds 2, and main ignores it.
    status = 2;
    if (!splitCommandLine(argc, argv,
                          {{"--sheet-only", false}, {"--frames"}, {"--scale"}, {"--animate"}, {"--fps"}}, line,
                          error)) {
        std::fprintf(stderr, "tavrel-render: %s\n%s", error.c_str(), usage);
        return std::nullopt;
    }
    Options options;
    for (const auto &[name, value] : line.options) {
        bool ok = true;
        if (name == "-h" || name == "--help") {
            std::fputs(usage, stdout);
            status = 0;
            return std::nullopt;
        } else if (name == "--version") {
            std::puts("tavrel-render " TAVREL_VERSION);
            status = 0;
            return std::nullopt;
        } else if (name == "--sheet-only") {
            options.sheetOnly = true;
        } else if (name == "--frames") {
            ok = parseRange(value, options.first, options.last);
        } else if (name == "--scale") {
            ok = value == "stream" || value == "frame";
            options.frameScale = value == "frame";
        } else if (name == "--animate") {
            ok = !value.empty();
            options.animate = value;
        } else if (name == "--fps") {
            // The range is tested after the parse succeeds, so 0 and 101 are refused just as "ten"
            // is.
            ok = parseNumber(value, options.fps) && options.fps >= 1 && options.fps <= 100;
        }
        if (!ok) {
            std::fprintf(stderr, "tavrel-render: %s: not a valid value: %s\n", name.c_str(), value.c_str());
            return std::nullopt;
        }
    }
    if (line.arguments.empty() || line.arguments.size() > 2) {
        std::fputs(usage, stderr);
        return std::nullopt;
    }
    options.stream = line.arguments[0];
    if (line.arguments.size() > 1) {
        options.outDir = line.arguments[1];
    }
    return options;
}

// Pads the index to the width of the stream's last index, but at least four digits, so that names
// sort in frame order. With 10001 frames the last index is 10000, and frame 7 becomes
// "-00007.png". main passes the size of the whole stream, so --frames does not change a frame's
// name.
std::string frameName(const std::string &stem, size_t index, size_t count)
{
    std::string digits = std::to_string(index);
    const size_t width = std::max<size_t>(4, std::to_string(count > 0 ? count - 1 : 0).size());
    if (digits.size() < width) {
        digits.insert(0, width - digits.size(), '0');
    }
    return stem + "-" + digits + ".png";
}

// Starts from 0, so an empty grid gives 0. A NaN is passed over, because std::max keeps its first
// argument when the comparison is false.
float largestForce(const std::vector<float> &forces)
{
    float largest = 0.0f;
    for (float f : forces) {
        largest = std::max(largest, f);
    }
    return largest;
}

// "frame 12 of 5000" on one line of a terminal, rewritten in place.
class Progress {
public:
    // Whether standard error is a terminal is settled once here, so a log file or pipe receives no
    // control characters.
    explicit Progress(size_t total) : total_(total), shown_(isatty(STDERR_FILENO) != 0) {}
    // Rewriting in place relies on done never falling: a shorter number would leave old digits at
    // the end of the line.
    void at(size_t done)
    {
        if (shown_) {
            std::fprintf(stderr, "\rtavrel-render: frame %zu of %zu", done, total_);
            std::fflush(stderr);
        }
    }
    ~Progress()
    {
        if (shown_) {
            std::fputs("\r\033[K", stderr);
        }
    }
    // A copy would erase the terminal line a second time when it is destroyed.
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

private:
    size_t total_;
    bool shown_;
};

// Owns copies of one frame's grids, because the decoder moves on to later frames before the sheet
// is drawn. The sheet's FrameImage entries point into these vectors, so the snapshots must outlive
// them.
struct Snapshot {
    int number = 0;
    std::vector<float> forces;
    std::vector<uint8_t> labels;
};

}  // namespace

// Decodes the frames twice. The shared force scale and the choice of sheet frames depend on how
// far the stream decodes and on its largest force, so the first pass finds these before the second
// draws anything.
int main(int argc, char **argv)
{
    int status = 2;
    const std::optional<Options> parsed = readOptions(argc, argv, status);
    if (!parsed) {
        return status;
    }
    const Options &options = *parsed;
    const std::filesystem::path streamPath = options.stream;
    std::string stem = streamPath.filename().string();
    // Strips the seven characters of ".frames". A file called just ".frames" keeps its name, as
    // the stem would otherwise be empty.
    if (stem.size() > 7 && stem.ends_with(".frames")) {
        stem.resize(stem.size() - 7);
    }
    const std::filesystem::path outDir = options.outDir.empty() ? std::filesystem::path(stem) : std::filesystem::path(options.outDir);

    // A stream cut short keeps the frames before the cut.
    FrameStream stream;
    // error receives the message of the call that just failed. problem holds a fault in the stream
    // that ends the drawing early but still lets the pictures before it be written; it is reported
    // last.
    std::string error, problem;
    // A failed read is fatal only when the header cannot be used. Otherwise the run goes on with
    // the frames that were read.
    if (!readStreamFile(streamPath.string(), stream, error)) {
        std::string why;
        if (!headerIsUsable(stream.header, why)) {
            return fail(error);
        }
        problem = error;
    }
    const StreamHeader &header = stream.header;
    // Both factors are widened before the multiplication, since their product could overflow an
    // int. The limit itself is allowed: 2048 x 2048 cells is exactly 1 << 22.
    const size_t cells = static_cast<size_t>(header.outCols()) * static_cast<size_t>(header.outRows());
    if (cells > maxOutputCells) {
        return fail(streamPath.string() + ": output images of " + std::to_string(header.outCols()) + " x " +
                    std::to_string(header.outRows()) + " cells are too large to draw");
    }
    // An empty stream also ends here, as 0 >= 0. When the read already reported a problem the run
    // continues, so that problem is the one the user sees.
    if (options.first >= stream.frames.size() && problem.empty()) {
        return fail(streamPath.string() + ": --frames starts at frame " + std::to_string(options.first) +
                    " but the stream has " + std::to_string(stream.frames.size()) + " frames");
    }

    // First pass: how far the frames decode, and the largest force drawn.
    // Frames before the range are decoded too: later frames depend on them.
    StreamDecoder decoder;
    if (!decoder.open(header)) {
        return fail(streamPath.string() + ": the library refuses the stream's geometry");
    }
    // end is exclusive: "--frames 2:5" gives 6, or 4 when the stream has four frames. The default
    // for last is handled apart because adding 1 to it would wrap to 0 and draw nothing.
    size_t end = std::min(stream.frames.size(), options.last == std::numeric_limits<size_t>::max()
                                                    ? stream.frames.size()
                                                    : options.last + 1);
    float largest = 0.0f;
    for (size_t i = 0; i < end; ++i) {
        int32_t consumed = 0;
        if (decoder.decode(stream.frames[i], consumed) != 0) {
            // Replaces a problem left by the read, since this frame lies before the place where
            // the stream was cut. Pulling end back to i keeps the second pass from reaching it.
            problem = streamPath.string() + ": frame " + std::to_string(i) + " (" +
                      std::to_string(stream.frames[i].bytes.size()) + " bytes, content mask " +
                      std::to_string(stream.frames[i].contentMask) + ") does not decode";
            end = i;
            break;
        }
        // Frames before the range are decoded but do not count towards the scale.
        if (i >= options.first) {
            largest = std::max(largest, largestForce(decoder.forces()));
        }
    }
    // Decoding may stop before the range begins. With first 20 and end 7 this gives 7, so drawn
    // becomes 0 instead of wrapping below zero.
    const size_t first = std::min(options.first, end);
    const ForceScale streamScale = niceScale(largest);

    // The sheet's frames: spread evenly over those drawn.
    const size_t drawn = end - first;
    // Indexed by the frame's number in the stream, not by its place in the range.
    std::vector<bool> onSheet(end, false);
    const size_t shown = std::min(drawn, sheetFrames);
    for (size_t k = 0; k < shown; ++k) {
        // Takes the first and the last frame drawn and even steps between. For 30 frames and 12
        // places, k = 1 gives 29 / 11 = 2, k = 2 gives 5 and k = 11 gives 29. A single frame is
        // handled apart, as shown - 1 would be a zero divisor.
        onSheet[first + (shown == 1 ? 0 : k * (drawn - 1) / (shown - 1))] = true;
    }

    std::error_code ec;
    std::filesystem::create_directories(outDir, ec);
    if (ec) {
        return fail(outDir.string() + ": " + ec.message());
    }

    // Second pass on a fresh handle, in order.
    if (!decoder.open(header)) {
        return fail(streamPath.string() + ": the library refuses the stream's geometry");
    }
    const FrameLayout layout = frameLayout(header.outCols(), header.outRows());
    std::unique_ptr<Animation> animation;
    if (!options.animate.empty()) {
        animation = std::make_unique<Animation>(layout.width, layout.height, options.fps);
    }
    std::vector<Snapshot> snapshots;
    size_t written = 0;
    {
        // Lives in its own block so that its line is erased before the summary is printed.
        Progress progress(drawn);
        for (size_t i = 0; i < end; ++i) {
            int32_t consumed = 0;
            // Must also run for frames before the range, because skipping one would change what
            // later frames decode to.
            decoder.decode(stream.frames[i], consumed);  // decoded in the first pass
            if (i < first) {
                continue;
            }
            progress.at(i - first + 1);
            // Points into the decoder's own grids, so it is used up before the next decode.
            const FrameImage image{decoder.outCols(), decoder.outRows(), decoder.forces().data(),
                                   decoder.labels().data()};
            // With --sheet-only and --animate together the picture is still rendered for the
            // animation, but no PNG is written.
            if (!options.sheetOnly || animation) {
                const ForceScale scale =
                    options.frameScale ? niceScale(largestForce(decoder.forces())) : streamScale;
                const Canvas picture = renderFrame(image, scale, static_cast<int>(i));
                if (!options.sheetOnly) {
                    if (!writePng(picture, (outDir / frameName(stem, i, stream.frames.size())).string(), error)) {
                        return fail(error);
                    }
                    ++written;
                }
                if (animation && !animation->add(picture, error)) {
                    return fail(options.animate + ": " + error);
                }
            }
            if (onSheet[i]) {
                snapshots.push_back(Snapshot{static_cast<int>(i), decoder.forces(), decoder.labels()});
            }
        }
    }

    std::vector<FrameImage> images;
    std::vector<int> numbers;
    std::vector<ForceScale> frameScales;
    // Iterates by reference on purpose: the images keep pointers into the snapshots, and a loop
    // copy would leave them dangling. No snapshot may be added from here on.
    for (const Snapshot &snapshot : snapshots) {
        images.push_back(FrameImage{decoder.outCols(), decoder.outRows(), snapshot.forces.data(),
                                    snapshot.labels.data()});
        numbers.push_back(snapshot.number);
        // Either one scale per image, in the same order, or an empty list when all share the
        // stream's scale.
        if (options.frameScale) {
            frameScales.push_back(niceScale(largestForce(snapshot.forces)));
        }
    }
    const std::filesystem::path sheetPath = outDir / (stem + "-sheet.png");
    const ForceScale sheetScale = options.frameScale ? niceScale(1.0) : streamScale;
    if (!writePng(renderSheet(images, numbers, sheetScale, frameScales), sheetPath.string(), error)) {
        return fail(error);
    }
    // The path is used as given and is not placed inside outDir.
    if (animation && !animation->write(options.animate, error)) {
        return fail(error);
    }
    // Ends without a line break, since the animation's part may follow on the same line.
    std::printf("%s: %zu of %zu frames drawn, %d x %d cells, forces 0 to %s%s; wrote %zu frame pictures, %s",
                streamPath.string().c_str(), drawn, stream.frames.size(), header.outCols(), header.outRows(),
                streamScale.tickText(streamScale.top).c_str(), options.frameScale ? " (each frame on its own scale)" : "",
                written, sheetPath.string().c_str());
    if (animation) {
        std::printf(" and %s (%d frames at %d a second)", options.animate.c_str(), animation->frames(), options.fps);
    }
    std::printf("\n");
    // The files written stay in place; the status still tells a script that the stream was not
    // drawn in full.
    if (!problem.empty()) {
        std::fprintf(stderr, "tavrel-render: %s; the %zu frames before it were drawn\n", problem.c_str(), drawn);
        return 1;
    }
    return 0;
}
