// Two builds of the decompression library timed against each other in one
// process, so that the machine's noise falls on both alike:
//   decompress_side_by_side BEFORE.so AFTER.so [ROUNDS] [SCALE] [small|large] [CONTENT]
// Both shared libraries are loaded side by side (each with its own symbols)
// and given the benchmark's frames (the synthetic device's 32 frames of 3 or
// 10 contacts, as in decompress_bench): forces only, both sections with 3
// and with 10 contacts, and labels only. Each round times a stretch of
// frames on a fresh handle of each build in turn, the order swapped every
// other round; each figure is the fastest round's time per frame. CONTENT
// (forces, labels3, labels10 or labelsonly) times that content alone, e.g.
// to count the instructions of one kind of frame under a simulator.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_frames.h"
#include "tavrel_decompress.h"

namespace {

using InitFunction = int32_t (*)(DecompressionHandle *, const DecompressionDetail *);
using FrameFunction = int32_t (*)(DecompressionHandle *, const uint8_t *, uint16_t, uint8_t, DecompressedFrame *,
                                  int32_t *);
using FreeFunction = int32_t (*)(DecompressionHandle *);

struct Build {
    InitFunction init = nullptr;
    FrameFunction frame = nullptr;
    FreeFunction release = nullptr;
};

bool load(const char *path, Build &build)
{
    void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return false;
    }
    build.init = reinterpret_cast<InitFunction>(dlsym(library, "tavrelInitDecompressionHandle"));
    build.frame = reinterpret_cast<FrameFunction>(dlsym(library, "tavrelDecompressFrame"));
    build.release = reinterpret_cast<FreeFunction>(dlsym(library, "tavrelFreeDecompressionHandle"));
    if (build.init == nullptr || build.frame == nullptr || build.release == nullptr) {
        std::fprintf(stderr, "%s: the library's functions are missing\n", path);
        return false;
    }
    return true;
}

using tavrel_bench::Content;
using tavrel_bench::contentCount;
using tavrel_bench::contentNames;

// Index of a content in the tables of results.
constexpr int at(Content content)
{
    return static_cast<int>(content);
}

// Nanoseconds per frame over `count` frames of one content, on a fresh handle.
double timeFrames(const Build &build, const tavrel_bench::Grid &grid, int scale, const tavrel_bench::FrameSet &set,
                  Content content, int count)
{
    DecompressionDetail detail = tavrel_bench::detailOf(grid, scale);
    DecompressionHandle handle{};
    handle.forceDivisor = tavrel_bench::forceDivisor;
    if (build.init(&handle, &detail) != 0) {
        return -1.0;
    }
    tavrel_bench::OutputImages images(grid, scale);
    DecompressedFrame &frame = images.frame;
    int32_t consumed = 0;
    const tavrel_bench::ContentFrames use = tavrel_bench::framesOf(set, content);
    if (use.first != nullptr) {
        build.frame(&handle, use.first->data(), static_cast<uint16_t>(use.first->size()), 0x03, &frame, &consumed);
    }
    const std::vector<tavrel::tools::Bytes> *frames = use.frames;
    const uint8_t mask = use.mask;
    bool failed = false;
    auto run = [&](int n) {
        for (int i = 0; i < n; ++i) {
            const tavrel::tools::Bytes &bytes = (*frames)[static_cast<size_t>(i) % frames->size()];
            failed = build.frame(&handle, bytes.data(), static_cast<uint16_t>(bytes.size()), mask, &frame, &consumed) != 0 ||
                     failed;
        }
    };
    run(static_cast<int>(frames->size()) * 4);
    const auto start = std::chrono::steady_clock::now();
    run(count);
    const auto end = std::chrono::steady_clock::now();
    build.release(&handle);
    return failed ? -1.0 : std::chrono::duration<double, std::nano>(end - start).count() / count;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s BEFORE.so AFTER.so [ROUNDS] [SCALE] [small|large] [CONTENT]\n", argv[0]);
        return 2;
    }
    Build builds[2];
    if (!load(argv[1], builds[0]) || !load(argv[2], builds[1])) {
        return 1;
    }
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 30;
    const int scale = argc > 4 ? std::clamp(std::atoi(argv[4]), 1, 255) : 1;
    const tavrel_bench::Grid grid =
        argc > 5 && std::string(argv[5]) == "large" ? tavrel_bench::largeGrid : tavrel_bench::smallGrid;
    int only = -1;
    if (argc > 6) {
        for (int content = 0; content < contentCount; ++content) {
            if (std::string(argv[6]) == contentNames[content]) {
                only = content;
            }
        }
        if (only < 0) {
            std::fprintf(stderr, "unknown content %s\n", argv[6]);
            return 2;
        }
    }
    const tavrel_bench::FrameSet sets[2] = {tavrel_bench::makeFrames(grid, 3, 32),
                                            tavrel_bench::makeFrames(grid, 10, 32)};
    if (sets[0].both.empty() || sets[1].both.empty()) {
        std::fprintf(stderr, "the frames could not be encoded\n");
        return 1;
    }
    // About a millisecond of frames per timed stretch.
    const double cellsPerFrame = static_cast<double>(tavrel_bench::outputCells(grid, scale));
    const int count = std::max(32, static_cast<int>(2.0e6 / cellsPerFrame));

    double best[contentCount][2];
    for (auto &pair : best) {
        pair[0] = pair[1] = 1e300;
    }
    for (int round = 0; round < rounds; ++round) {
        for (int content = 0; content < contentCount; ++content) {
            if (only >= 0 && content != only) {
                continue;
            }
            for (int turn = 0; turn < 2; ++turn) {
                const int side = round % 2 == 0 ? turn : 1 - turn;
                const tavrel_bench::FrameSet &set = content == at(Content::labels3) ? sets[0] : sets[1];
                const double ns = timeFrames(builds[side], grid, scale, set, static_cast<Content>(content), count);
                if (ns < 0.0) {
                    std::fprintf(stderr, "%s: a frame failed to decode\n", argv[1 + side]);
                    return 1;
                }
                best[content][side] = std::min(best[content][side], ns);
            }
        }
    }
    std::printf("%s/scale:%d, fastest of %d rounds of %d frames\n", grid.name, scale, rounds, count);
    std::printf("%-12s %12s %12s %8s\n", "content", "before ns", "after ns", "after/before");
    for (int content = 0; content < contentCount; ++content) {
        if (only < 0 || content == only) {
            std::printf("%-12s %12.0f %12.0f %8.3f\n", contentNames[content], best[content][0], best[content][1],
                        best[content][1] / best[content][0]);
        }
    }
    for (int side = 0; side < 2 && only < 0; ++side) {
        std::printf("%s: labels3 / forces %.2f, labels10 / forces %.2f, labelsonly / forces %.2f\n",
                    side == 0 ? "before" : "after", best[at(Content::labels3)][side] / best[at(Content::forces)][side],
                    best[at(Content::labels10)][side] / best[at(Content::forces)][side],
                    best[at(Content::labelsOnly)][side] / best[at(Content::forces)][side]);
    }
    return 0;
}
