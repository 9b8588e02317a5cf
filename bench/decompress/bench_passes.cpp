// Each label pass of the vector path this processor takes, against the
// general pass, on the benchmark's frames:
//   decompress_pass_bench [ROUNDS]
// For both grids (185 x 105 and 32 x 24), scales 1, 4 and 8 and the frames of
// 3 and of 10 contacts, every pass that fits the geometry expands the labels
// of the same 32 frames (decoded beforehand, with their force images), one
// pass after the other in each round; each figure is the fastest round's time
// per frame. The pass the library chooses is marked with '*'; the gain is
// the time the pass saves against the general pass. The box pass's time
// includes making its boxes, which the choice of pass does on every frame at
// scale 1 on the large grid.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_frames.h"
#include "decompression_state.h"

namespace {

using tavrel::ExpansionPath;
using tavrel::LabelPass;

constexpr int framesPerSet = 32;
constexpr LabelPass passes[] = {LabelPass::cells, LabelPass::segments, LabelPass::boxes, LabelPass::general};

const char *passName(LabelPass pass)
{
    switch (pass) {
    case LabelPass::reference:
        return "reference";
    case LabelPass::cells:
        return "cells";
    case LabelPass::segments:
        return "segments";
    case LabelPass::boxes:
        return "boxes";
    case LabelPass::general:
        return "general";
    }
    return "?";
}

// One decoded frame: its coarse grids and its force image.
struct Decoded {
    std::vector<float> coarseForces;
    std::vector<uint8_t> coarseLabels;
    std::vector<float> forceImage;
};

double seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void measure(const tavrel_bench::Grid &grid, int scale, int contacts, int rounds)
{
    const tavrel_bench::FrameSet set = tavrel_bench::makeFrames(grid, contacts, framesPerSet);
    DecompressionDetail detail = tavrel_bench::detailOf(grid, scale);
    DecompressionHandle handle{};
    handle.forceDivisor = tavrel_bench::forceDivisor;
    if (set.both.empty() || tavrelInitDecompressionHandle(&handle, &detail) != 0) {
        std::fprintf(stderr, "%s scale %d: no frames or no handle\n", grid.name, scale);
        std::exit(1);
    }
    DecompressionState &state = *handle.state;
    const ExpansionPath path = state.path;
    tavrel_bench::OutputImages images(grid, scale);
    std::vector<Decoded> decoded;
    for (const tavrel::tools::Bytes &bytes : set.both) {
        int32_t consumed = 0;
        if (tavrelDecompressFrame(&handle, bytes.data(), static_cast<uint16_t>(bytes.size()), 0x03, &images.frame,
                                  &consumed) != 0) {
            std::fprintf(stderr, "%s scale %d: a frame failed to decode\n", grid.name, scale);
            std::exit(1);
        }
        const size_t cells = static_cast<size_t>(grid.cols) * static_cast<size_t>(grid.rows);
        decoded.push_back({std::vector<float>(state.coarseForces, state.coarseForces + cells),
                           std::vector<uint8_t>(state.coarseLabels, state.coarseLabels + cells), images.forces});
    }
    // The handle's own grids, given back before it is freed.
    float *const ownForces = state.coarseForces;
    uint8_t *const ownLabels = state.coarseLabels;

    // The chosen pass, frame by frame (the box pass may hand a frame to the
    // cell pass).
    int chosenCount[5] = {0, 0, 0, 0, 0};
    for (Decoded &frame : decoded) {
        state.coarseForces = frame.coarseForces.data();
        state.coarseLabels = frame.coarseLabels.data();
        ++chosenCount[static_cast<int>(tavrel::chooseLabelPass(path, state))];
    }

    double best[5] = {1e30, 1e30, 1e30, 1e30, 1e30};
    for (int round = 0; round < rounds; ++round) {
        for (LabelPass pass : passes) {
            if (!tavrel::labelPassFits(pass, state.geometry)) {
                continue;
            }
            const double start = seconds();
            for (Decoded &frame : decoded) {
                state.coarseForces = frame.coarseForces.data();
                state.coarseLabels = frame.coarseLabels.data();
                if (pass == LabelPass::boxes) {
                    tavrel::planLabelBoxesBy(path, state);
                }
                tavrel::expandLabelsByPass(path, pass, state, frame.forceImage.data(), images.labels.data());
            }
            const double perFrame = (seconds() - start) / static_cast<double>(decoded.size());
            double &slot = best[static_cast<int>(pass)];
            slot = std::min(slot, perFrame);
        }
    }
    state.coarseForces = ownForces;
    state.coarseLabels = ownLabels;
    tavrelFreeDecompressionHandle(&handle);

    const double general = best[static_cast<int>(LabelPass::general)];
    for (LabelPass pass : passes) {
        const int p = static_cast<int>(pass);
        if (best[p] >= 1e30) {
            continue;
        }
        std::printf("%-8s %5d %8d  %-9s%c %9.2f us  %+6.1f %%  chosen for %d of %d frames\n", grid.name, scale,
                    contacts, passName(pass), chosenCount[p] > 0 ? '*' : ' ', best[p] * 1e6,
                    pass == LabelPass::general ? 0.0 : 100.0 * (general - best[p]) / general, chosenCount[p],
                    static_cast<int>(decoded.size()));
    }
}

}  // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    std::printf("grid     scale contacts  pass           time/frame  gain vs general\n");
    for (const tavrel_bench::Grid &grid : {tavrel_bench::largeGrid, tavrel_bench::smallGrid}) {
        for (int scale : {1, 4, 8}) {
            for (int contacts : {3, 10}) {
                measure(grid, scale, contacts, rounds);
            }
        }
    }
    return 0;
}
