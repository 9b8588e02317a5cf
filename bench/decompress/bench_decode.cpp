// Decoding alone: the force and label sections of the synthetic device's
// frames into the coarse grids, without the expansion, and of dense frames
// (a value in every cell) that show the decoder's per-byte speed. The figure
// is bytes of compressed input per second. This program links the library's objects as a
// static archive, which is how it reaches the two section decoders that the
// shared library keeps to itself.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_frames.h"
#include "decompression_state.h"

namespace {

using tavrel_bench::Grid;

// A frame with force everywhere (the force section is in value mode from
// its first cell to its last) and labels in runs of four cells, each run's
// label byte keeping labelled mode: the decoder's own per-byte speed, with
// little to fill. `spread` is the span of the force codes above the base:
// below 128 every count takes one byte, above most take two.
tavrel_bench::FrameSet denseFrames(Grid grid, uint32_t spread)
{
    tavrel_bench::FrameSet set;
    for (int f = 0; f < 8; ++f) {
        tavrel::tools::CoarseFrame frame(grid.cols, grid.rows);
        uint32_t mix = 12345u + static_cast<uint32_t>(f);
        for (size_t i = 0; i < frame.cells(); ++i) {
            mix = mix * 1103515245u + 12345u;
            frame.forces[i] = static_cast<uint16_t>(1000 + 1 + (mix >> 8) % spread);
            frame.labels[i] = static_cast<uint8_t>((i / 4 + static_cast<size_t>(f)) % 128);
        }
        tavrel::tools::Bytes bytes;
        if (tavrel::tools::encodeFrame(frame, tavrel::tools::forceSectionBit | tavrel::tools::labelSectionBit,
                                       bytes) != tavrel::tools::EncodeStatus::ok) {
            return {};
        }
        set.bothBytes += bytes.size();
        set.both.push_back(std::move(bytes));
    }
    return set;
}

void decodeBenchmark(benchmark::State &state, Grid grid, int contacts, uint32_t denseSpread)
{
    const tavrel_bench::FrameSet set =
        denseSpread != 0 ? denseFrames(grid, denseSpread) : tavrel_bench::makeFrames(grid, contacts, 32);
    if (set.both.empty()) {
        state.SkipWithError("the frames could not be encoded");
        return;
    }
    DecompressionHandle handle{};
    handle.forceDivisor = tavrel_bench::forceDivisor;
    const size_t cells = static_cast<size_t>(grid.cols) * static_cast<size_t>(grid.rows);
    // The grids start as a configured handle's do, cleared, every block
    // known to hold the background, and persist from frame to frame.
    std::vector<float> forces(cells, 0.0f);
    std::vector<uint8_t> labels(cells, noContactLabel);
    BackgroundBlocks forceBlocks{}, labelBlocks{};
    size_t next = 0;
    size_t bytesDecoded = 0;
    for (auto _ : state) {
        const tavrel::tools::Bytes &bytes = set.both[next];
        next = next + 1 == set.both.size() ? 0 : next + 1;
        size_t forceBytes = 0, labelBytes = 0;
        const bool decoded =
            tavrel::decodeForceSection(handle, bytes.data(), bytes.size(), forces.data(), forceBlocks, grid.cols,
                                       grid.rows, forceBytes) &&
            tavrel::decodeLabelSection(bytes.data() + forceBytes, bytes.size() - forceBytes, labels.data(),
                                       labelBlocks, grid.cols, grid.rows, labelBytes);
        benchmark::DoNotOptimize(decoded);
        benchmark::ClobberMemory();
        if (!decoded) {
            state.SkipWithError("a frame failed to decode");
            break;
        }
        bytesDecoded += forceBytes + labelBytes;
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytesDecoded));
    state.counters["frame_bytes"] = static_cast<double>(set.bothBytes) / static_cast<double>(set.both.size());
    state.counters["contacts"] = set.contactsSeen;
}

}  // namespace

int main(int argc, char **argv)
{
    for (const Grid &grid : {tavrel_bench::largeGrid, tavrel_bench::smallGrid}) {
        for (int contacts : {3, 10}) {
            const std::string name =
                std::string("decode/") + grid.name + "/contacts:" + std::to_string(contacts);
            benchmark::RegisterBenchmark(name.c_str(), decodeBenchmark, grid, contacts, 0u);
        }
    }
    // Dense frames, one-byte and two-byte counts.
    benchmark::RegisterBenchmark("dense/185x105/counts:1byte", decodeBenchmark, tavrel_bench::largeGrid, 0, 127u);
    benchmark::RegisterBenchmark("dense/185x105/counts:2byte", decodeBenchmark, tavrel_bench::largeGrid, 0, 30000u);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
