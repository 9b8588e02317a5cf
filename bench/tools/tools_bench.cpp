// Prints timings of the tools: the synthetic device, the encoder, decoding
// the encoded frames with the library, and drawing pictures. Not a test:
// nothing here passes or fails on time. Times are the process's CPU time.
#include <cstdio>
#include <ctime>
#include <vector>

#include "render.h"
#include "stream_decoder.h"
#include "tavrel_encoder.h"
#include "tavrel_synth.h"

namespace {

using namespace tavrel::tools;

// The cast to double comes before the division, so a phase shorter than a second keeps its
// fraction.
double secondsSince(std::clock_t start)
{
    return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

// Times four phases in turn, each working on the stored results of the one before, so no figure
// includes another phase's work. A failed encode or a refused header ends the surface without its
// result line. frames must be above zero, since the averages divide by it.
void benchSurface(int cols, int rows, int scale, int contacts, int frames)
{
    SynthConfig config;
    config.cols = cols;
    config.rows = rows;
    config.colScale = scale;
    config.rowScale = scale;
    config.contacts = contacts;
    config.frames = frames;
    SyntheticDevice device(config);

    std::clock_t start = std::clock();
    std::vector<CoarseFrame> grids;
    for (int i = 0; i < frames; ++i) {
        grids.push_back(device.next());
    }
    const double synthSeconds = secondsSince(start);

    start = std::clock();
    std::vector<StreamFrame> encoded(grids.size());
    size_t bytes = 0;
    for (size_t i = 0; i < grids.size(); ++i) {
        // Must agree with the mask passed to encodeFrame below, which is also 3.
        encoded[i].contentMask = 3;
        if (encodeFrame(grids[i], 3, encoded[i].bytes) != EncodeStatus::ok) {
            std::printf("frame %zu does not encode\n", i);
            return;
        }
        bytes += encoded[i].bytes.size();
    }
    const double encodeSeconds = secondsSince(start);

    StreamDecoder decoder;
    // The header holds the sizes as uint8_t, so 255 is the largest cols or rows that survives the
    // cast; 256 would become 0.
    const StreamHeader header{static_cast<uint8_t>(cols), static_cast<uint8_t>(rows), static_cast<uint8_t>(scale),
                              static_cast<uint8_t>(scale), config.forceDivisor};
    if (!decoder.open(header)) {
        std::printf("the library refuses %d x %d\n", cols, rows);
        return;
    }
    start = std::clock();
    for (const StreamFrame &frame : encoded) {
        int32_t consumed = 0;
        decoder.decode(frame, consumed);
    }
    const double decodeSeconds = secondsSince(start);

    const int pictures = std::min(frames, 20);
    start = std::clock();
    // Built after the last decode, so all the pictures show that one frame and only the index
    // passed to renderFrame changes.
    const FrameImage image{decoder.outCols(), decoder.outRows(), decoder.forces().data(), decoder.labels().data()};
    size_t drawn = 0;
    for (int i = 0; i < pictures; ++i) {
        drawn += renderFrame(image, niceScale(3.0), i).pixels().size();
    }
    const double drawSeconds = secondsSince(start);

    // The totals are in seconds: 0.5 s over 2000 frames prints as 250 us/frame, while drawing is
    // divided by pictures, at most 20, and prints in ms.
    std::printf("%3d x %3d coarse, scale %d, %d contacts: synth %7.1f us/frame, encode %6.2f us/frame "
                "to %6.1f bytes, library decode %7.1f us/frame, frame picture %6.2f ms (%zu pixel bytes)\n",
                cols, rows, scale, contacts, 1e6 * synthSeconds / frames, 1e6 * encodeSeconds / frames,
                static_cast<double>(bytes) / frames,
                1e6 * decodeSeconds / frames, 1e3 * drawSeconds / pictures, drawn / static_cast<size_t>(pictures));
}

}  // namespace

int main()
{
    benchSurface(24, 16, 4, 3, 2000);
    benchSurface(64, 40, 8, 8, 1000);
    benchSurface(255, 255, 1, 10, 200);
    benchSurface(255, 255, 4, 32, 50);
    return 0;
}
