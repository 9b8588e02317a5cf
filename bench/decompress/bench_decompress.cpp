// Frame figures of the decompression library (the shared library, through
// its four functions), with the field's anchor and the floor beside them in
// the same run:
//   frame/GRID/scale:S/CONTENT  one tavrelDecompressFrame call: decoding and
//                               expanding a frame of the synthetic device;
//   resize/GRID/scale:S         cv::resize with INTER_CUBIC, single thread,
//                               from the coarse forces to the same output size;
//   memcpy/GRID/scale:S         copying the bytes of both output images;
//   configure/64x48/scale:S     initialising and freeing a handle (the weight
//                               tables dominate).
// CONTENT is forces (force section only, 10 contacts), labels3 and labels10
// (both sections, 3 or 10 contacts) or labelsonly (the label section alone,
// 10 contacts, expanded against the forces of an earlier frame).
// run.sh turns the figures into the ratios the targets are stated in.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_frames.h"
#include "tavrel_decompress.h"

namespace {

using tavrel_bench::FrameSet;
using tavrel_bench::Content;
using tavrel_bench::contentName;
using tavrel_bench::Grid;
using tavrel_bench::outputCells;

constexpr int framesPerSet = 32;
constexpr int scales[] = {1, 4, 8};

// Frames are made once per grid and contact count.
const FrameSet &framesFor(const Grid &grid, int contacts)
{
    static std::map<std::pair<int, int>, FrameSet> made;
    const auto key = std::make_pair(grid.cols * 1000 + grid.rows, contacts);
    auto found = made.find(key);
    if (found == made.end()) {
        found = made.emplace(key, tavrel_bench::makeFrames(grid, contacts, framesPerSet)).first;
    }
    return found->second;
}

void frameBenchmark(benchmark::State &state, Grid grid, int scale, Content content)
{
    const int contacts = content == Content::labels3 ? 3 : 10;
    const FrameSet &set = framesFor(grid, contacts);
    if (set.both.empty()) {
        state.SkipWithError("the frames could not be encoded");
        return;
    }
    DecompressionDetail detail = tavrel_bench::detailOf(grid, scale);
    DecompressionHandle handle{};
    handle.forceDivisor = tavrel_bench::forceDivisor;
    if (tavrelInitDecompressionHandle(&handle, &detail) != 0) {
        state.SkipWithError("init failed");
        return;
    }
    const size_t cells = outputCells(grid, scale);
    tavrel_bench::OutputImages images(grid, scale);
    DecompressedFrame &frame = images.frame;
    int32_t consumed = 0;

    const tavrel_bench::ContentFrames use = tavrel_bench::framesOf(set, content);
    if (use.first != nullptr) {
        tavrelDecompressFrame(&handle, use.first->data(), static_cast<uint16_t>(use.first->size()), 0x03, &frame,
                              &consumed);
    }
    const std::vector<tavrel::tools::Bytes> *frames = use.frames;
    const uint8_t mask = use.mask;

    size_t next = 0;
    for (auto _ : state) {
        const tavrel::tools::Bytes &bytes = (*frames)[next];
        next = next + 1 == frames->size() ? 0 : next + 1;
        const int32_t result = tavrelDecompressFrame(&handle, bytes.data(), static_cast<uint16_t>(bytes.size()),
                                                     mask, &frame, &consumed);
        benchmark::DoNotOptimize(result);
        benchmark::ClobberMemory();
        if (result != 0) {
            state.SkipWithError("a frame failed to decode");
            break;
        }
    }
    tavrelFreeDecompressionHandle(&handle);
    state.counters["cells"] = benchmark::Counter(static_cast<double>(cells), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["contacts"] = set.contactsSeen;
}

void resizeBenchmark(benchmark::State &state, Grid grid, int scale)
{
    const FrameSet &set = framesFor(grid, 10);
    std::vector<cv::Mat> sources;
    for (const std::vector<float> &forces : set.coarseForces) {
        sources.emplace_back(grid.rows, grid.cols, CV_32F, const_cast<float *>(forces.data()));
    }
    const cv::Size outSize((grid.cols - 1) * scale + 1, (grid.rows - 1) * scale + 1);
    cv::Mat out(outSize, CV_32F);
    size_t next = 0;
    for (auto _ : state) {
        cv::resize(sources[next], out, outSize, 0.0, 0.0, cv::INTER_CUBIC);
        next = next + 1 == sources.size() ? 0 : next + 1;
        benchmark::DoNotOptimize(out.data);
        benchmark::ClobberMemory();
    }
    state.counters["cells"] = benchmark::Counter(static_cast<double>(outputCells(grid, scale)),
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

void memcpyBenchmark(benchmark::State &state, Grid grid, int scale)
{
    // Both images: four bytes of force and one of label per cell.
    const size_t bytes = outputCells(grid, scale) * (sizeof(float) + 1);
    std::vector<unsigned char> from(bytes, 1), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.counters["cells"] = benchmark::Counter(static_cast<double>(outputCells(grid, scale)),
                                                 benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void configureBenchmark(benchmark::State &state, int scale)
{
    DecompressionDetail detail{};
    detail.numCols = 64;
    detail.numRows = 48;
    detail.colScale = static_cast<uint8_t>(scale);
    detail.rowScale = static_cast<uint8_t>(scale);
    DecompressionHandle handle{};
    handle.forceDivisor = 1.0f;
    for (auto _ : state) {
        const int32_t result = tavrelInitDecompressionHandle(&handle, &detail);
        benchmark::DoNotOptimize(result);
        tavrelFreeDecompressionHandle(&handle);
    }
}

void registerAll()
{
    for (const Grid &grid : {tavrel_bench::largeGrid, tavrel_bench::smallGrid}) {
        for (int scale : scales) {
            const std::string suffix = std::string(grid.name) + "/scale:" + std::to_string(scale);
            for (Content content : {Content::forces, Content::labels3, Content::labels10, Content::labelsOnly}) {
                benchmark::RegisterBenchmark(("frame/" + suffix + "/" + contentName(content)).c_str(), frameBenchmark,
                                             grid, scale, content);
            }
            benchmark::RegisterBenchmark(("resize/" + suffix).c_str(), resizeBenchmark, grid, scale);
            benchmark::RegisterBenchmark(("memcpy/" + suffix).c_str(), memcpyBenchmark, grid, scale);
        }
    }
    for (int scale : {1, 4, 16, 255}) {
        benchmark::RegisterBenchmark(("configure/64x48/scale:" + std::to_string(scale)).c_str(), configureBenchmark,
                                     scale)
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    // The anchor runs on one thread, as the library does.
    cv::setNumThreads(0);
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
