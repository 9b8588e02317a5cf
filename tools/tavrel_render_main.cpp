// tavrel-render: pictures of a recorded stream of touch frames.
//
//   tavrel-render [--sheet-only] STREAM [OUTDIR]
//
// Decodes every frame of STREAM (a .frames file) with the decompression
// library and writes into OUTDIR (default: the current directory) one PNG per
// frame, NAME-0000.png and on, and a contact sheet NAME-sheet.png of up to
// twelve frames spread over the stream, where NAME is the stream's file name
// without ".frames". All pictures share one force scale, from 0 to the
// largest force of the stream.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "frames_file.h"
#include "render.h"
#include "stream_decoder.h"

namespace {

using namespace tavrel::tools;

constexpr const char *usage =
    "usage: tavrel-render [--sheet-only] STREAM [OUTDIR]\n"
    "  Writes NAME-NNNN.png for every frame of STREAM and NAME-sheet.png, a\n"
    "  contact sheet, into OUTDIR (default: the current directory).\n"
    "  --sheet-only  write the contact sheet only\n";

// Output images larger than this are not drawn (16 MiB of forces).
constexpr size_t maxOutputCells = size_t{1} << 22;
constexpr size_t sheetFrames = 12;

int fail(const std::string &message)
{
    std::fprintf(stderr, "tavrel-render: %s\n", message.c_str());
    return 1;
}

struct Snapshot {
    int number = 0;
    std::vector<float> forces;
    std::vector<uint8_t> labels;
};

std::string frameName(const std::string &stem, size_t index, size_t count)
{
    std::string digits = std::to_string(index);
    const size_t width = std::max<size_t>(4, std::to_string(count > 0 ? count - 1 : 0).size());
    if (digits.size() < width) {
        digits.insert(0, width - digits.size(), '0');
    }
    return stem + "-" + digits + ".png";
}

}  // namespace

int main(int argc, char **argv)
{
    bool sheetOnly = false;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (arg == "--sheet-only") {
            sheetOnly = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "tavrel-render: unknown option %s\n%s", argv[i], usage);
            return 2;
        } else {
            args.emplace_back(arg);
        }
    }
    if (args.empty() || args.size() > 2) {
        std::fputs(usage, stderr);
        return 2;
    }
    const std::filesystem::path streamPath = args[0];
    const std::filesystem::path outDir = args.size() > 1 ? std::filesystem::path(args[1]) : ".";

    FrameStream stream;
    std::string error;
    if (!readStreamFile(streamPath.string(), stream, error)) {
        return fail(error);
    }
    const StreamHeader &header = stream.header;
    const size_t cells = static_cast<size_t>(header.outCols()) * static_cast<size_t>(header.outRows());
    if (cells > maxOutputCells) {
        return fail(streamPath.string() + ": output images of " + std::to_string(header.outCols()) + " x " +
                    std::to_string(header.outRows()) + " cells are too large to draw");
    }

    // First pass: which frames decode, and the largest force of the stream.
    StreamDecoder decoder;
    if (!decoder.open(header)) {
        return fail(streamPath.string() + ": the library refuses the stream's geometry");
    }
    std::vector<bool> decoded(stream.frames.size(), false);
    float largest = 0.0f;
    int failures = 0;
    for (size_t i = 0; i < stream.frames.size(); ++i) {
        int32_t consumed = 0;
        if (decoder.decode(stream.frames[i], consumed) != 0) {
            std::fprintf(stderr, "tavrel-render: frame %zu (%zu bytes, content mask %u) does not decode\n", i,
                         stream.frames[i].bytes.size(), static_cast<unsigned>(stream.frames[i].contentMask));
            ++failures;
            continue;
        }
        decoded[i] = true;
        for (float f : decoder.forces()) {
            largest = std::max(largest, f);
        }
    }
    const ForceScale scale = niceScale(largest);

    // The sheet's frames: spread evenly over the frames that decode.
    std::vector<size_t> good;
    for (size_t i = 0; i < decoded.size(); ++i) {
        if (decoded[i]) {
            good.push_back(i);
        }
    }
    std::vector<bool> onSheet(stream.frames.size(), false);
    const size_t shown = std::min(good.size(), sheetFrames);
    for (size_t k = 0; k < shown; ++k) {
        const size_t pick = shown == 1 ? 0 : k * (good.size() - 1) / (shown - 1);
        onSheet[good[pick]] = true;
    }

    std::error_code ec;
    std::filesystem::create_directories(outDir, ec);
    if (ec) {
        return fail(outDir.string() + ": " + ec.message());
    }
    std::string stem = streamPath.filename().string();
    if (stem.size() > 7 && stem.ends_with(".frames")) {
        stem.resize(stem.size() - 7);
    }

    // Second pass on a fresh handle: frames depend on the ones before them
    // (a frame without forces keeps the last force grid), so decode in order.
    if (!decoder.open(header)) {
        return fail(streamPath.string() + ": the library refuses the stream's geometry");
    }
    std::vector<Snapshot> snapshots;
    size_t written = 0;
    for (size_t i = 0; i < stream.frames.size(); ++i) {
        int32_t consumed = 0;
        if (decoder.decode(stream.frames[i], consumed) != 0) {
            continue;
        }
        const FrameImage image{decoder.outCols(), decoder.outRows(), decoder.forces().data(),
                               decoder.labels().data()};
        if (!sheetOnly) {
            const Canvas picture = renderFrame(image, scale, static_cast<int>(i));
            if (!writePng(picture, (outDir / frameName(stem, i, stream.frames.size())).string(), error)) {
                return fail(error);
            }
            ++written;
        }
        if (onSheet[i]) {
            snapshots.push_back(Snapshot{static_cast<int>(i), decoder.forces(), decoder.labels()});
        }
    }
    std::vector<FrameImage> images;
    std::vector<int> numbers;
    for (const Snapshot &snapshot : snapshots) {
        images.push_back(FrameImage{decoder.outCols(), decoder.outRows(), snapshot.forces.data(),
                                    snapshot.labels.data()});
        numbers.push_back(snapshot.number);
    }
    const std::filesystem::path sheetPath = outDir / (stem + "-sheet.png");
    if (!writePng(renderSheet(images, numbers, scale), sheetPath.string(), error)) {
        return fail(error);
    }
    std::printf("%s: %zu frames of %d x %d cells, forces 0 to %s; wrote %zu frame pictures and %s\n",
                streamPath.string().c_str(), stream.frames.size(), header.outCols(), header.outRows(),
                scale.tickText(scale.top).c_str(), written, sheetPath.string().c_str());
    return failures == 0 ? 0 : 1;
}
