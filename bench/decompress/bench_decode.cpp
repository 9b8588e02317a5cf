// Decoding alone: the force and label sections of the synthetic device's
// frames into the coarse grids, without the expansion. The figure is bytes of
// compressed input per second. This program links the library's objects as a
// static archive, which is how it reaches the two section decoders that the
// shared library keeps to itself.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_frames.h"
#include "decompression_state.h"

namespace {

using tavrel_bench::Grid;

void decodeBenchmark(benchmark::State &state, Grid grid, int contacts)
{
    const tavrel_bench::FrameSet set = tavrel_bench::makeFrames(grid, contacts, 32);
    if (set.both.empty()) {
        state.SkipWithError("the frames could not be encoded");
        return;
    }
    DecompressionHandle handle{};
    handle.forceDivisor = tavrel_bench::forceDivisor;
    const size_t cells = static_cast<size_t>(grid.cols) * static_cast<size_t>(grid.rows);
    std::vector<float> forces(cells);
    std::vector<uint8_t> labels(cells);
    size_t next = 0;
    size_t bytesDecoded = 0;
    for (auto _ : state) {
        const tavrel::tools::Bytes &bytes = set.both[next];
        next = next + 1 == set.both.size() ? 0 : next + 1;
        size_t forceBytes = 0, labelBytes = 0;
        const bool decoded =
            tavrel::decodeForceSection(handle, bytes.data(), bytes.size(), forces.data(), grid.cols, grid.rows,
                                       forceBytes) &&
            tavrel::decodeLabelSection(bytes.data() + forceBytes, bytes.size() - forceBytes, labels.data(),
                                       grid.cols, grid.rows, labelBytes);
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
            benchmark::RegisterBenchmark(name.c_str(), decodeBenchmark, grid, contacts);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
