// The vector expansion paths against the scalar reference, bit for bit. This
// program links the library's objects as a static archive, so that it can set
// the coarse grids directly (values no frame can carry as well as those it
// can) and run every path the processor supports on the same grids.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <utility>

#include "decompress_support.h"
#include "decompression_state.h"

namespace tavrel_test {
namespace {

using tavrel::ExpansionPath;
using tavrel::LabelPass;

// The vector paths this processor can run, narrowest first: SSE2 always on
// x86-64 and AVX2 where it is there, Advanced SIMD on AArch64, none on other
// processors.
std::vector<ExpansionPath> vectorPaths()
{
    std::vector<ExpansionPath> paths;
    for (ExpansionPath path : {ExpansionPath::sse2, ExpansionPath::avx2, ExpansionPath::neon}) {
        if (tavrel::expansionPathSupported(path)) {
            paths.push_back(path);
        }
    }
    return paths;
}

// Each processor has exactly its own vector paths: a path of another
// processor is never taken for one it can run.
TEST(PathChoice, TheProcessorHasItsOwnVectorPathsOnly)
{
#if defined(__x86_64__)
    const std::vector<ExpansionPath> own = {ExpansionPath::sse2, ExpansionPath::avx2};
#elif defined(__aarch64__)
    const std::vector<ExpansionPath> own = {ExpansionPath::neon};
#else
    const std::vector<ExpansionPath> own = {};
#endif
    EXPECT_TRUE(tavrel::expansionPathSupported(ExpansionPath::scalar));
    for (ExpansionPath path : {ExpansionPath::sse2, ExpansionPath::avx2, ExpansionPath::neon}) {
        if (std::find(own.begin(), own.end(), path) == own.end()) {
            EXPECT_FALSE(tavrel::expansionPathSupported(path)) << static_cast<int>(path);
        }
    }
    if (!own.empty()) {
        EXPECT_TRUE(tavrel::expansionPathSupported(own.front()));
    }
}

const char *pathName(ExpansionPath path)
{
    switch (path) {
    case ExpansionPath::scalar:
        return "scalar";
    case ExpansionPath::sse2:
        return "SSE2";
    case ExpansionPath::avx2:
        return "AVX2";
    case ExpansionPath::neon:
        return "Advanced SIMD";
    }
    return "?";
}

const char *passName(LabelPass pass)
{
    switch (pass) {
    case LabelPass::reference:
        return "reference";
    case LabelPass::cells:
        return "cell pass";
    case LabelPass::segments:
        return "segment pass";
    case LabelPass::boxes:
        return "box pass";
    case LabelPass::general:
        return "general pass";
    }
    return "?";
}

// Checks that every vector path takes `expected` for the state's grids.
void expectPass(const DecompressionState &state, ExpansionPath path, LabelPass expected)
{
    const LabelPass chosen = tavrel::chooseLabelPass(path, state);
    EXPECT_EQ(chosen, expected) << pathName(path) << " path took the " << passName(chosen) << ", not the "
                                << passName(expected);
}

enum class Forces {
    mixed,   // negative, zero, -0.0, denormal, tiny, huge, infinite and NaN values
    smooth,  // non-negative bumps, the usual frame
    ones,    // 1.0 on labelled cells only: equal values and exact ties
    strays,  // forces on labelled cells, and a few stray ones (negative, NaN,
             // tiny) on unlabelled cells, as where contacts meet noise
    calmStrays,  // the same with finite strays only (negative, -0.0, denormal)
    sunk,        // forces on labelled cells, a few of them hugely negative or
                 // -infinity, nothing positive beyond the ordinary
    infiniteColumn,  // forces on labelled cells, +infinity on those of one
                     // column: forces beyond the bound in a few vector lanes
                     // only, which must still take all four taps
};

enum class Labels {
    none,         // no labelled cell: every segment is skipped
    blobs,        // a few compact contacts
    scattered,    // labels 0..127 almost everywhere: many per neighbourhood
    single,       // one label on every cell
    mirrorPairs,  // isolated cells and their mirror images across the diagonal
    patch,        // four labels in random order over a 6 x 6 patch: several per
                  // neighbourhood, all within a small box
    crowded,      // contacts packed side by side, each cell taking the label of
                  // the nearest of many random centres (some cells none): one,
                  // two, three and more labels per neighbourhood
};

// Fills the coarse grids of a configured state.
void fillGrids(DecompressionState &state, Forces forces, Labels labels, std::mt19937 &random)
{
    const int cols = state.geometry.numCols;
    const int rows = state.geometry.numRows;
    const size_t cells = static_cast<size_t>(cols) * static_cast<size_t>(rows);
    float *f = state.coarseForces;
    uint8_t *l = state.coarseLabels;
    // Written here directly: no block of either grid is known to hold its
    // background value any more.
    tavrel::markAllBlocks(state.forceBlocks, true);
    tavrel::markAllBlocks(state.labelBlocks, true);
    std::fill(l, l + cells, uint8_t{noContactLabel});

    // The processor's own NaN, the one that inf - inf and 0 * inf give, so
    // that every NaN of the images is the same whatever the order: negative
    // on x86-64, positive on AArch64. Computed as the program runs, for the
    // compiler's folding of constants may give another.
    volatile float infinite = std::numeric_limits<float>::infinity();
    const float processorNaN = infinite - infinite;
    const float special[] = {
        -1.0f, -0.0f, 0.0f, 0.0f, 0.0f,
        std::numeric_limits<float>::denorm_min(), -3e-39f, 1e-30f, 2.5e-3f, 1e30f, -1e30f,
        3.0e38f, -3.0e38f, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
        processorNaN,
    };
    std::uniform_real_distribution<float> uniform(-50.0f, 200.0f);
    for (size_t i = 0; i < cells; ++i) {
        switch (forces) {
        case Forces::mixed:
            f[i] = random() % 3 == 0 ? special[random() % std::size(special)] : uniform(random);
            break;
        case Forces::smooth: {
            const int r = static_cast<int>(i) / cols, c = static_cast<int>(i) % cols;
            const float wave = static_cast<float>((r * 7 + c * 3) % 11) - 4.0f;
            f[i] = wave > 0.0f ? wave * 3.25f : 0.0f;
            break;
        }
        case Forces::ones:
        case Forces::strays:
        case Forces::calmStrays:
        case Forces::sunk:
        case Forces::infiniteColumn:
            f[i] = 0.0f;
            break;
        }
    }

    switch (labels) {
    case Labels::none:
        break;
    case Labels::single:
        std::fill(l, l + cells, uint8_t{5});
        break;
    case Labels::scattered:
        for (size_t i = 0; i < cells; ++i) {
            if (random() % 8 != 0) {
                l[i] = static_cast<uint8_t>(random() % 128);
            }
        }
        break;
    case Labels::blobs:
        for (int contact = 0; contact < 6; ++contact) {
            const int cr = static_cast<int>(random() % static_cast<unsigned>(rows));
            const int cc = static_cast<int>(random() % static_cast<unsigned>(cols));
            const int radius = 1 + static_cast<int>(random() % 3);
            for (int r = std::max(0, cr - radius); r <= std::min(rows - 1, cr + radius); ++r) {
                for (int c = std::max(0, cc - radius); c <= std::min(cols - 1, cc + radius); ++c) {
                    l[static_cast<size_t>(r * cols + c)] = static_cast<uint8_t>(contact * 19);
                }
            }
        }
        break;
    case Labels::patch: {
        const int top = static_cast<int>(random() % static_cast<unsigned>(rows));
        const int left = static_cast<int>(random() % static_cast<unsigned>(cols));
        for (int r = top; r < std::min(rows, top + 6); ++r) {
            for (int c = left; c < std::min(cols, left + 6); ++c) {
                l[static_cast<size_t>(r * cols + c)] = static_cast<uint8_t>(40 + random() % 4);
            }
        }
        break;
    }
    case Labels::crowded: {
        struct Centre {
            int r, c;
            uint8_t label;
        };
        std::vector<Centre> centres(std::max<size_t>(3, cells / 18));
        for (Centre &centre : centres) {
            centre = {static_cast<int>(random() % static_cast<unsigned>(rows)),
                      static_cast<int>(random() % static_cast<unsigned>(cols)), static_cast<uint8_t>(random() % 128)};
        }
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) {
                int nearest = 7;  // squared distance; farther cells stay unlabelled
                for (const Centre &centre : centres) {
                    const int d = (r - centre.r) * (r - centre.r) + (c - centre.c) * (c - centre.c);
                    if (d < nearest) {
                        nearest = d;
                        l[static_cast<size_t>(r * cols + c)] = centre.label;
                    }
                }
            }
        }
        break;
    }
    case Labels::mirrorPairs: {
        // Cell (r, c) above the diagonal and (c, r) below it, with different
        // labels and force 1.0 each, too far from every other pair to share a
        // neighbourhood with it. With equal
        // scales both reach a diagonal output cell through the same two
        // weights in swapped roles: exactly equal values, so the label the
        // neighbourhood's scan meets first must keep the cell. One more cell
        // of the lower label, a row above the pair and out to the right of
        // the neighbourhood, makes that label the first one met in the
        // pair's coarse rows as a whole, though not in the neighbourhood.
        const int side = std::min(cols, rows);
        for (int r = 0; r + 1 < side; r += 6) {
            const int c = r + 1 + static_cast<int>(random() % 2);
            if (c >= side) {
                continue;
            }
            const uint8_t upper = static_cast<uint8_t>(random() % 128);
            const uint8_t lower = static_cast<uint8_t>((upper + 1 + random() % 126) % 128);
            l[static_cast<size_t>(r * cols + c)] = upper;
            l[static_cast<size_t>(c * cols + r)] = lower;
            f[static_cast<size_t>(r * cols + c)] = 1.0f;
            f[static_cast<size_t>(c * cols + r)] = 1.0f;
            if (r >= 1 && r + 6 < cols) {
                l[static_cast<size_t>((r - 1) * cols + r + 6)] = lower;
                f[static_cast<size_t>((r - 1) * cols + r + 6)] = 1.0f;
            }
        }
        break;
    }
    }
    if (forces == Forces::ones && labels != Labels::mirrorPairs) {
        for (size_t i = 0; i < cells; ++i) {
            f[i] = l[i] == noContactLabel ? 0.0f : 1.0f;
        }
    }
    if (forces == Forces::sunk) {
        const float sunk[] = {-3.0e38f, -std::numeric_limits<float>::infinity()};
        std::uniform_real_distribution<float> pressed(0.5f, 50.0f);
        for (size_t i = 0; i < cells; ++i) {
            if (l[i] != noContactLabel) {
                f[i] = random() % 8 == 0 ? sunk[random() % 2] : pressed(random);
            }
        }
    }
    if (forces == Forces::infiniteColumn) {
        std::uniform_real_distribution<float> pressed(0.5f, 50.0f);
        for (size_t i = 0; i < cells; ++i) {
            if (l[i] != noContactLabel) {
                f[i] = static_cast<int>(i) % cols == cols / 2 - 3 ? std::numeric_limits<float>::infinity()
                                                                  : pressed(random);
            }
        }
    }
    if (forces == Forces::strays || forces == Forces::calmStrays) {
        const float stray[] = {-3.0f, -0.0f, 2.0f, 1e-41f, processorNaN};
        const size_t strayKinds = forces == Forces::strays ? std::size(stray) : std::size(stray) - 1;
        std::uniform_real_distribution<float> pressed(0.5f, 50.0f);
        for (size_t i = 0; i < cells; ++i) {
            if (l[i] != noContactLabel) {
                f[i] = pressed(random);
            } else if (random() % 6 == 0) {
                f[i] = stray[random() % strayKinds];
            }
        }
    }
}

// Both images of one path, with guard cells after each that must stay as
// they were. The label image is made twice: as in a frame with forces (the
// vector paths then read this frame's force image) and as in a frame with
// labels alone (they compute the force values themselves).
struct Images {
    std::vector<float> forces;
    Bytes labels;
    Bytes labelsAlone;
};

constexpr size_t guardCells = 64;

Images expandBy(ExpansionPath path, const DecompressionState &state)
{
    const size_t cells = tavrel::outputCells(state.geometry);
    Images images{std::vector<float>(cells + guardCells, forceSentinel), Bytes(cells + guardCells, labelSentinel),
                  Bytes(cells + guardCells, labelSentinel)};
    tavrel::expandForcesBy(path, state, images.forces.data());
    tavrel::expandLabelsBy(path, state, images.forces.data(), images.labels.data());
    tavrel::expandLabelsBy(path, state, nullptr, images.labelsAlone.data());
    for (size_t i = cells; i < cells + guardCells; ++i) {
        EXPECT_EQ(std::bit_cast<uint32_t>(images.forces[i]), std::bit_cast<uint32_t>(forceSentinel))
            << pathName(path) << " wrote past the force image at cell " << i;
        EXPECT_EQ(images.labels[i], labelSentinel) << pathName(path) << " wrote past the label image at cell " << i;
        EXPECT_EQ(images.labelsAlone[i], labelSentinel)
            << pathName(path) << " wrote past the label image at cell " << i << " (labels alone)";
    }
    return images;
}

// Describes the first cell where the images differ, or returns "".
std::string firstDifference(const Images &expected, const Images &actual, int outCols)
{
    const size_t cells = expected.forces.size() - guardCells;
    if (std::memcmp(expected.forces.data(), actual.forces.data(), cells * sizeof(float)) != 0) {
        for (size_t i = 0; i < cells; ++i) {
            if (std::bit_cast<uint32_t>(expected.forces[i]) != std::bit_cast<uint32_t>(actual.forces[i])) {
                return "force at row " + std::to_string(i / outCols) + ", column " + std::to_string(i % outCols) +
                       " is " + std::to_string(actual.forces[i]) + " instead of " + std::to_string(expected.forces[i]);
            }
        }
    }
    for (const Bytes *labels : {&actual.labels, &actual.labelsAlone}) {
        if (std::memcmp(expected.labels.data(), labels->data(), cells) == 0) {
            continue;
        }
        for (size_t i = 0; i < cells; ++i) {
            if (expected.labels[i] != (*labels)[i]) {
                return std::string(labels == &actual.labelsAlone ? "(labels alone) " : "") + "label at row " +
                       std::to_string(i / outCols) + ", column " + std::to_string(i % outCols) + " is " +
                       std::to_string((*labels)[i]) + " instead of " + std::to_string(expected.labels[i]);
            }
        }
    }
    return {};
}

// Configures a handle, fills its grids and compares every vector path with
// the scalar reference, after checking that each takes the label pass the
// case is meant for, if one is given. Returns the reference images.
Images expectPathsAgree(int cols, int rows, int colScale, int rowScale, Forces forces, Labels labels,
                        uint32_t seed, std::optional<LabelPass> pass = std::nullopt)
{
    Decoder d;
    EXPECT_EQ(d.init(makeDetail(cols, rows, colScale, rowScale)), 0);
    if (d.handle.state == nullptr || !d.handle.state->configured) {
        return {};
    }
    std::mt19937 random(seed);
    fillGrids(*d.handle.state, forces, labels, random);
    const Images reference = expandBy(ExpansionPath::scalar, *d.handle.state);
    for (ExpansionPath path : vectorPaths()) {
        if (pass.has_value()) {
            expectPass(*d.handle.state, path, *pass);
        }
        const Images images = expandBy(path, *d.handle.state);
        EXPECT_EQ(firstDifference(reference, images, d.outCols), "") << pathName(path) << " path";
    }
    return reference;
}

// A grid, its contents, and the label pass the case is meant to cover.
struct PathCase {
    const char *name;
    int cols, rows, colScale, rowScale;
    Forces forces;
    Labels labels;
    LabelPass pass;
};

void PrintTo(const PathCase &k, std::ostream *os) { *os << k.name; }

class PathsAgree : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathsAgree, BitForBitWithTheScalarReference)
{
    const PathCase &k = GetParam();
    expectPathsAgree(k.cols, k.rows, k.colScale, k.rowScale, k.forces, k.labels,
                     static_cast<uint32_t>(k.cols * 7919 + k.rows * 31 + k.colScale), k.pass);
}

// Sizes chosen for the loops' edges: rows of output columns that fill whole
// vectors exactly or leave some over, scales whose column-weight period is
// not a multiple of the vector width, the largest grid and scales, and
// label column sets that cross 64-column words.
INSTANTIATE_TEST_SUITE_P(
    Grids, PathsAgree,
    ::testing::Values(
        PathCase{"Smallest", 2, 2, 1, 1, Forces::mixed, Labels::scattered, LabelPass::cells},
        PathCase{"OneVectorExactly", 9, 3, 1, 1, Forces::mixed, Labels::scattered, LabelPass::cells},
        PathCase{"OneVectorAndOneOver", 10, 3, 1, 1, Forces::smooth, Labels::blobs, LabelPass::cells},
        PathCase{"LargeGridScaleOne", 185, 105, 1, 1, Forces::smooth, Labels::blobs, LabelPass::boxes},
        PathCase{"LargeGridScaleFourMixed", 185, 105, 4, 4, Forces::mixed, Labels::scattered, LabelPass::general},
        PathCase{"SmallGridScaleEight", 32, 24, 8, 8, Forces::smooth, Labels::blobs, LabelPass::segments},
        PathCase{"OddScales", 17, 5, 3, 5, Forces::mixed, Labels::scattered, LabelPass::general},
        PathCase{"SevenByTwo", 7, 9, 7, 2, Forces::mixed, Labels::blobs, LabelPass::general},
        PathCase{"ScaleSixteen", 9, 7, 16, 5, Forces::mixed, Labels::scattered, LabelPass::segments},
        PathCase{"ScaleTwentyFour", 6, 5, 24, 3, Forces::strays, Labels::blobs, LabelPass::segments},
        PathCase{"LargestScales", 3, 3, 255, 255, Forces::mixed, Labels::scattered, LabelPass::general},
        PathCase{"WidestGrid", 255, 4, 1, 17, Forces::mixed, Labels::scattered, LabelPass::general},
        PathCase{"WideGridBlobs", 255, 6, 3, 2, Forces::smooth, Labels::blobs, LabelPass::general},
        PathCase{"AcrossColumnWords", 130, 4, 2, 1, Forces::mixed, Labels::scattered, LabelPass::general},
        PathCase{"TallNarrow", 2, 40, 9, 1, Forces::mixed, Labels::scattered, LabelPass::general},
        PathCase{"NoLabels", 40, 30, 5, 3, Forces::mixed, Labels::none, LabelPass::general},
        PathCase{"OneLabelEverywhere", 33, 20, 6, 6, Forces::mixed, Labels::single, LabelPass::general},
        PathCase{"EqualForcesScaleTwelve", 21, 11, 12, 12, Forces::ones, Labels::scattered, LabelPass::general},
        PathCase{"StraysScaleOne", 37, 29, 1, 1, Forces::strays, Labels::blobs, LabelPass::boxes},
        // At scale 1, grids of more than 1024 cells merge labels one box at
        // a time unless the boxes together cover more than half the image
        // (labels scattered or crowded), which the cell pass then takes, as
        // it takes every smaller grid.
        PathCase{"MixedBlobsScaleOne", 33, 21, 1, 1, Forces::mixed, Labels::blobs, LabelPass::cells},
        // Contacts on a field of unlabelled forces, as a frame of labels
        // alone expanded against older forces: shared cells with one label
        // beside an unlabelled force, whole vectors of them.
        PathCase{"BlobsOnAForceFieldScaleOne", 32, 24, 1, 1, Forces::smooth, Labels::blobs, LabelPass::cells},
        PathCase{"NarrowBlobsOnAForceFieldScaleOne", 11, 30, 1, 1, Forces::smooth, Labels::blobs, LabelPass::cells},
        // The last segment ends a whole window of bytes (32 and 16 segments),
        // so the unlabelled forces of the last coarse columns lie past it.
        PathCase{"LastWindowFullOnAForceFieldScaleOne", 33, 24, 1, 1, Forces::smooth, Labels::crowded, LabelPass::cells},
        PathCase{"LastWindowFullCrowdedScaleOne", 17, 30, 1, 1, Forces::calmStrays, Labels::crowded, LabelPass::cells},
        PathCase{"EqualPatchScaleOne", 20, 14, 1, 1, Forces::ones, Labels::patch, LabelPass::cells},
        PathCase{"MixedPatchScaleOne", 17, 16, 1, 1, Forces::mixed, Labels::patch, LabelPass::cells},
        PathCase{"ScatteredScaleOne", 37, 29, 1, 1, Forces::mixed, Labels::scattered, LabelPass::cells},
        PathCase{"EqualPatchScaleThree", 20, 14, 3, 3, Forces::ones, Labels::patch, LabelPass::general},
        PathCase{"StraysScaleThree", 21, 13, 3, 2, Forces::strays, Labels::blobs, LabelPass::general},
        PathCase{"StraysScaleEight", 13, 11, 8, 8, Forces::strays, Labels::blobs, LabelPass::segments},
        PathCase{"MirrorTiesScaleOne", 40, 40, 1, 1, Forces::ones, Labels::mirrorPairs, LabelPass::boxes},
        // Small grids at scale 1 settle every cell on its own: one label by
        // the force value, two or three one label per lane, more and exact
        // ties by the neighbourhood's scan; finite moderate forces leave out
        // the taps of weight 0.0, others take all four.
        PathCase{"MirrorTiesSmallScaleOne", 30, 30, 1, 1, Forces::ones, Labels::mirrorPairs, LabelPass::cells},
        PathCase{"CrowdedScaleOne", 32, 24, 1, 1, Forces::smooth, Labels::crowded, LabelPass::cells},
        PathCase{"CrowdedEqualScaleOne", 32, 24, 1, 1, Forces::ones, Labels::crowded, LabelPass::cells},
        PathCase{"CrowdedMixedScaleOne", 29, 23, 1, 1, Forces::mixed, Labels::crowded, LabelPass::cells},
        PathCase{"CrowdedCalmStraysScaleOne", 31, 17, 1, 1, Forces::calmStrays, Labels::crowded, LabelPass::cells},
        PathCase{"CrowdedStraysScaleOne", 30, 30, 1, 1, Forces::strays, Labels::crowded, LabelPass::cells},
        PathCase{"ScatteredSmallScaleOne", 20, 20, 1, 1, Forces::smooth, Labels::scattered, LabelPass::cells},
        PathCase{"NarrowScaleOne", 3, 40, 1, 1, Forces::calmStrays, Labels::crowded, LabelPass::cells},
        PathCase{"NarrowMixedScaleOne", 5, 30, 1, 1, Forces::mixed, Labels::crowded, LabelPass::cells},
        PathCase{"NarrowSunkScaleOne", 7, 30, 1, 1, Forces::sunk, Labels::crowded, LabelPass::cells},
        PathCase{"CrowdedSunkScaleOne", 32, 24, 1, 1, Forces::sunk, Labels::crowded, LabelPass::cells},
        PathCase{"CrowdedInfiniteColumnScaleOne", 32, 24, 1, 1, Forces::infiniteColumn, Labels::crowded, LabelPass::cells},
        PathCase{"NarrowInfiniteColumnScaleOne", 20, 24, 1, 1, Forces::infiniteColumn, Labels::crowded, LabelPass::cells},
        PathCase{"FlatScaleOne", 60, 3, 1, 1, Forces::ones, Labels::crowded, LabelPass::cells},
        PathCase{"TwoColumnsScaleOne", 2, 30, 1, 1, Forces::calmStrays, Labels::crowded, LabelPass::cells},
        PathCase{"TwoRowsScaleOne", 30, 2, 1, 1, Forces::sunk, Labels::crowded, LabelPass::cells},
        // Larger grids crowded so that the boxes cover most of the image.
        PathCase{"CrowdedLargeGridScaleOne", 185, 105, 1, 1, Forces::calmStrays, Labels::crowded, LabelPass::cells},
        PathCase{"CrowdedLargestGridScaleOne", 255, 255, 1, 1, Forces::mixed, Labels::crowded, LabelPass::cells},
        PathCase{"CrowdedLargeGridScaleFour", 64, 48, 4, 4, Forces::smooth, Labels::crowded, LabelPass::general},
        PathCase{"MirrorTiesScaleFive", 24, 24, 5, 5, Forces::ones, Labels::mirrorPairs, LabelPass::general},
        PathCase{"MirrorTiesScaleEight", 33, 33, 8, 8, Forces::ones, Labels::mirrorPairs, LabelPass::general},
        // Small grids at column scale 4 and at multiples of the vector width
        // settle each segment on its own: one label by the force values,
        // shared ones label by label in the order of the scan, the last
        // output column one cell at a time. Odd row scales leave the second
        // of two rows of a vector over at column scale 4; the grids of 1024
        // cells and of just more take different passes.
        PathCase{"CrowdedSmallScaleFour", 32, 24, 4, 4, Forces::smooth, Labels::crowded, LabelPass::segments},
        PathCase{"CrowdedEqualSmallScaleFour", 32, 24, 4, 4, Forces::ones, Labels::crowded, LabelPass::segments},
        PathCase{"CrowdedEqualSmallScaleEight", 32, 24, 8, 8, Forces::ones, Labels::crowded, LabelPass::segments},
        PathCase{"CrowdedStraysSmallScaleFour", 30, 30, 4, 3, Forces::strays, Labels::crowded, LabelPass::segments},
        PathCase{"CrowdedCalmStraysSmallScaleEight", 31, 17, 8, 5, Forces::calmStrays, Labels::crowded, LabelPass::segments},
        PathCase{"CrowdedSunkSmallScaleFour", 29, 23, 4, 7, Forces::sunk, Labels::crowded, LabelPass::segments},
        PathCase{"CrowdedMixedSmallScaleSixteen", 25, 17, 16, 2, Forces::mixed, Labels::crowded, LabelPass::segments},
        PathCase{"ScatteredMixedSmallScaleFour", 20, 15, 4, 4, Forces::mixed, Labels::scattered, LabelPass::segments},
        PathCase{"ScatteredMixedSmallScaleTwelve", 20, 14, 12, 12, Forces::mixed, Labels::scattered, LabelPass::general},
        PathCase{"PatchEqualSmallScaleEight", 17, 16, 8, 1, Forces::ones, Labels::patch, LabelPass::segments},
        PathCase{"MirrorTiesSmallScaleFour", 30, 30, 4, 4, Forces::ones, Labels::mirrorPairs, LabelPass::segments},
        PathCase{"StraysSmallScaleTwentyFour", 10, 8, 24, 1, Forces::strays, Labels::crowded, LabelPass::segments},
        PathCase{"SmallestScaleFour", 2, 2, 4, 4, Forces::mixed, Labels::scattered, LabelPass::segments},
        PathCase{"NarrowScaleFour", 2, 40, 4, 4, Forces::calmStrays, Labels::crowded, LabelPass::segments},
        PathCase{"NarrowMixedScaleEight", 3, 60, 8, 3, Forces::mixed, Labels::crowded, LabelPass::segments},
        PathCase{"TwoRowsScaleEight", 60, 2, 8, 8, Forces::mixed, Labels::crowded, LabelPass::segments},
        PathCase{"SmallGridLimitScaleFour", 32, 32, 4, 4, Forces::strays, Labels::crowded, LabelPass::segments},
        PathCase{"JustPastSmallGridScaleFour", 41, 25, 4, 4, Forces::strays, Labels::crowded, LabelPass::general}),
    [](const auto &info) { return std::string(info.param.name); });

// One round of a random-grid test: the paths compared on a grid of `cols` x
// `rows` at the given scales, with forces and labels of kinds drawn from
// `random`, then a seed for their values; false once any path disagrees.
template <std::size_t ForceKinds, std::size_t LabelKinds>
bool randomRoundAgrees(std::mt19937 &random, int round, int cols, int rows, int colScale, int rowScale,
                       const Forces (&forceKinds)[ForceKinds], const Labels (&labelKinds)[LabelKinds],
                       std::optional<LabelPass> pass = std::nullopt)
{
    const Forces forces = forceKinds[random() % ForceKinds];
    const Labels labels = labelKinds[random() % LabelKinds];
    SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(cols) + "x" + std::to_string(rows) +
                 " scales " + std::to_string(colScale) + "," + std::to_string(rowScale));
    expectPathsAgree(cols, rows, colScale, rowScale, forces, labels, static_cast<uint32_t>(random()), pass);
    return !::testing::Test::HasFailure();
}

// Random grids, scales 1..255 (both 1 in every sixth round) and contents, many
// leaving columns over at the end of the vectors.
TEST(PathsAgreeOnRandomGrids, ManyShapes)
{
    std::mt19937 random(97);
    const Forces forceKinds[] = {Forces::mixed,  Forces::smooth,     Forces::ones,
                                 Forces::strays, Forces::calmStrays, Forces::sunk};
    const Labels labelKinds[] = {Labels::none,  Labels::blobs, Labels::scattered, Labels::single,
                                 Labels::patch, Labels::crowded};
    for (int round = 0; round < 160; ++round) {
        int colScale = 1 + static_cast<int>(random() % (round % 4 == 0 ? 255 : 12));
        int rowScale = 1 + static_cast<int>(random() % (round % 5 == 0 ? 255 : 12));
        // Scale 1 along both axes has label passes of its own, one of them
        // for small grids.
        const bool scaleOne = round % 6 == 1 || round % 6 == 3;
        if (scaleOne) {
            colScale = rowScale = 1;
        }
        // Keep the images at a few hundred thousand cells.
        const int maxCols = round % 6 == 3 ? 40 : std::clamp(600 / colScale, 2, 255);
        const int maxRows = round % 6 == 3 ? 30 : std::clamp(400 / rowScale, 2, 255);
        const int cols = 2 + static_cast<int>(random() % static_cast<unsigned>(maxCols - 1));
        const int rows = 2 + static_cast<int>(random() % static_cast<unsigned>(maxRows - 1));
        if (!randomRoundAgrees(random, round, cols, rows, colScale, rowScale, forceKinds, labelKinds)) {
            return;
        }
    }
}

// Random small grids (at most 1024 cells, one to a few cells wide or high
// among them) at the column scales of the segment pass (4 and multiples of
// 8), any row scale: all of them the segment pass's.
TEST(PathsAgreeOnRandomGrids, SmallGridsAtVectorScales)
{
    std::mt19937 random(1013);
    const Forces forceKinds[] = {Forces::mixed,  Forces::smooth,     Forces::ones,
                                 Forces::strays, Forces::calmStrays, Forces::sunk};
    const Labels labelKinds[] = {Labels::blobs, Labels::scattered, Labels::single, Labels::patch,
                                 Labels::crowded, Labels::crowded, Labels::mirrorPairs};
    for (int round = 0; round < 120; ++round) {
        const int step = static_cast<int>(random() % (round % 5 == 0 ? 7 : 3));
        const int colScale = step == 0 ? 4 : 8 * step;
        const int rowScale = 1 + static_cast<int>(random() % (round % 7 == 0 ? 40 : 9));
        const int cols = 2 + static_cast<int>(random() % (round % 4 == 0 ? 4 : 62));
        const int rows = 2 + static_cast<int>(random() % static_cast<unsigned>(std::min(254, 1024 / cols - 1)));
        if (!randomRoundAgrees(random, round, cols, rows, colScale, rowScale, forceKinds, labelKinds,
                               LabelPass::segments)) {
            return;
        }
    }
}

// A handle keeps its workspace from frame to frame. At scale 1, grids whose
// row segments fit one byte vector (17 columns or fewer for SSE2, 33 or fewer
// for AVX2) keep each coarse row's windows as the rows come into view and
// leave the flags beside each row as the workspace was made; wider grids
// store their windows over the flags. Each path runs on a handle of its own
// through frames of changing contents (crowded and tied contacts, strays,
// unlabelled forces about the contacts, no labels, non-finite forces that
// take all four taps), and after each frame its images must be the scalar
// reference's of the same frame.
TEST(PathsAgreeOnFrames, SuccessiveFramesOnOneHandleAtScaleOne)
{
    struct Shape {
        int cols, rows;
    };
    // Both sides of the one-window width of each path, a grid two rows high,
    // and the benchmark's grid.
    const Shape shapes[] = {{16, 9}, {17, 12}, {18, 7}, {32, 24}, {33, 5}, {34, 11}, {9, 2}, {3, 30}};
    struct Content {
        Forces forces;
        Labels labels;
    };
    const Content contents[] = {
        {Forces::smooth, Labels::crowded},     {Forces::calmStrays, Labels::crowded}, {Forces::smooth, Labels::blobs},
        {Forces::ones, Labels::mirrorPairs},   {Forces::strays, Labels::patch},       {Forces::smooth, Labels::none},
        {Forces::mixed, Labels::scattered},    {Forces::sunk, Labels::crowded},       {Forces::ones, Labels::crowded},
        {Forces::smooth, Labels::crowded},
    };
    for (const Shape &shape : shapes) {
        SCOPED_TRACE(std::to_string(shape.cols) + "x" + std::to_string(shape.rows));
        const DecompressionDetail detail = makeDetail(shape.cols, shape.rows, 1, 1);
        Decoder reference;
        ASSERT_EQ(reference.init(detail), 0);
        reference.handle.state->path = ExpansionPath::scalar;
        std::vector<ExpansionPath> paths = vectorPaths();
        std::vector<Decoder> decoders(paths.size());
        for (size_t p = 0; p < paths.size(); ++p) {
            ASSERT_EQ(decoders[p].init(detail), 0);
            decoders[p].handle.state->path = paths[p];
        }
        for (size_t frame = 0; frame < std::size(contents); ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            const uint32_t seed = static_cast<uint32_t>(frame * 131 + static_cast<size_t>(shape.cols));
            std::mt19937 random(seed);
            fillGrids(*reference.handle.state, contents[frame].forces, contents[frame].labels, random);
            const Images expected = expandBy(ExpansionPath::scalar, *reference.handle.state);
            for (size_t p = 0; p < paths.size(); ++p) {
                std::mt19937 same(seed);
                fillGrids(*decoders[p].handle.state, contents[frame].forces, contents[frame].labels, same);
                expectPass(*decoders[p].handle.state, paths[p], LabelPass::cells);
                const Images images = expandBy(paths[p], *decoders[p].handle.state);
                EXPECT_EQ(firstDifference(expected, images, decoders[p].outCols), "") << pathName(paths[p]) << " path";
            }
        }
    }
}

// The mirror pairs do produce exact ties: on the diagonal next to a pair both
// labels have the same value there, and one of the two holds the cell.
TEST(PathsAgreeOnTies, DiagonalCellsNextToAPairAreClaimed)
{
    const Images images = expectPathsAgree(12, 12, 3, 3, Forces::ones, Labels::mirrorPairs, 5, LabelPass::general);
    ASSERT_FALSE(images.labels.empty());
    const int outCols = 11 * 3 + 1;
    int claimed = 0;
    for (int i = 0; i < outCols; ++i) {
        claimed += images.labels[static_cast<size_t>(i * outCols + i)] != noContactLabel;
    }
    EXPECT_GT(claimed, 3);
}

// Cells whose value lands exactly on the label threshold are claimed, those
// one step below are not. With one label on every cell its value is the
// force image's, so stepping the divisor one unit in the last place at a
// time puts some cells exactly on the threshold; every path must then agree
// with the reference. The probes include cells of the last output column,
// which takes the last entry of the column weights.
TEST(PathsAgreeOnFrames, CellsAtTheLabelThreshold)
{
    constexpr int cols = 11, rows = 6;
    std::vector<uint32_t> codes(cols * rows);
    for (size_t i = 0; i < codes.size(); ++i) {
        codes[i] = 1 + static_cast<uint32_t>((i * 17) % 23);
    }
    const Bytes bytes = concat(encodeForces(codes, 0), encodeLabels(Bytes(codes.size(), 2)));
    const float below = std::nextafter(labelThreshold, 0.0f);
    int atThreshold = 0, justBelow = 0;
    // The scales, with the label pass each is meant to cover.
    const std::pair<int, LabelPass> scales[] = {
        {1, LabelPass::cells}, {3, LabelPass::general}, {4, LabelPass::segments}, {8, LabelPass::segments}};
    for (const auto &[scale, pass] : scales) {
        Decoder reference;
        ASSERT_EQ(reference.init(makeDetail(cols, rows, scale, scale), 1.0f), 0);
        reference.handle.state->path = ExpansionPath::scalar;
        ASSERT_EQ(reference.decode(bytes, 0x03), 0);
        const std::vector<float> atDivisorOne = reference.forces;
        std::vector<std::unique_ptr<Decoder>> others;
        for (ExpansionPath path : vectorPaths()) {
            others.push_back(std::make_unique<Decoder>());
            ASSERT_EQ(others.back()->init(makeDetail(cols, rows, scale, scale)), 0);
            others.back()->handle.state->path = path;
            ASSERT_EQ(others.back()->decode(bytes, 0x03), 0);
            expectPass(*others.back()->handle.state, path, pass);
        }
        for (size_t probe = 0; probe < reference.cells(); probe += 5) {
            const float divisor = atDivisorOne[probe] / labelThreshold;
            for (int step = -3; step <= 3; ++step) {
                float stepped = divisor;
                for (int i = 0; i < std::abs(step); ++i) {
                    stepped = std::nextafter(stepped, step < 0 ? 0.0f : INFINITY);
                }
                reference.handle.forceDivisor = stepped;
                ASSERT_EQ(reference.decode(bytes, 0x03), 0);
                for (size_t i = 0; i < reference.cells(); ++i) {
                    atThreshold += reference.forces[i] == labelThreshold;
                    justBelow += reference.forces[i] == below;
                }
                for (const auto &d : others) {
                    d->handle.forceDivisor = stepped;
                    ASSERT_EQ(d->decode(bytes, 0x03), 0);
                    ASSERT_EQ(d->labels, reference.labels)
                        << pathName(d->handle.state->path) << " path, divisor " << stepped;
                }
            }
        }
    }
    // The search must have met both kinds of cells for the check to bite.
    EXPECT_GE(atThreshold, 3);
    EXPECT_GE(justBelow, 3);
}

// Frames through the frame call, with the handle's path switched: the same
// images and the same bytes consumed, whatever the divisor makes of the
// forces (negative, denormal, infinite, NaN).
TEST(PathsAgreeOnFrames, DecodedFramesGiveTheSameImages)
{
    // Each with the label pass it is meant to cover (a third of the cells
    // labelled: on the large grid at scale 1 the boxes cover too much of
    // the image, and the cell pass takes the frame).
    struct FrameCase {
        int cols, rows, colScale, rowScale;
        float divisor;
        LabelPass pass;
    };
    const FrameCase frames[] = {
        {185, 105, 1, 1, 16.0f, LabelPass::cells},       {185, 105, 4, 4, -3.0f, LabelPass::general},
        {32, 24, 8, 8, 4095.0f, LabelPass::segments},    {32, 24, 1, 1, 3.0e38f, LabelPass::cells},
        {13, 9, 5, 3, 0.0f, LabelPass::general},         {40, 7, 2, 6, std::nanf(""), LabelPass::general},
        {255, 3, 1, 2, 1e-3f, LabelPass::general},       {6, 6, 255, 1, 0.5f, LabelPass::general},
        {32, 24, 4, 4, std::nanf(""), LabelPass::segments}, {20, 12, 4, 3, -3.0f, LabelPass::segments},
        {31, 33, 8, 2, 1e-3f, LabelPass::segments},
    };
    std::mt19937 random(31);
    for (const FrameCase &k : frames) {
        SCOPED_TRACE(std::to_string(k.cols) + "x" + std::to_string(k.rows) + " scales " + std::to_string(k.colScale) +
                     "," + std::to_string(k.rowScale) + " divisor " + std::to_string(k.divisor));
        const size_t cells = static_cast<size_t>(k.cols * k.rows);
        std::vector<uint32_t> codes(cells, 0);
        Bytes labels(cells, noContactLabel);
        for (size_t i = 0; i < cells; ++i) {
            if (random() % 3 == 0) {
                codes[i] = 1 + random() % 3000;
                labels[i] = static_cast<uint8_t>(random() % 4 == 0 ? random() % 128 : random() % 3);
            }
        }
        const Bytes bytes = concat(encodeForces(codes, 7), encodeLabels(labels));

        Decoder reference;
        ASSERT_EQ(reference.init(makeDetail(k.cols, k.rows, k.colScale, k.rowScale), k.divisor), 0);
        reference.handle.state->path = ExpansionPath::scalar;
        ASSERT_EQ(reference.decode(bytes, 0x03), 0);
        for (ExpansionPath path : vectorPaths()) {
            Decoder d;
            ASSERT_EQ(d.init(makeDetail(k.cols, k.rows, k.colScale, k.rowScale), k.divisor), 0);
            d.handle.state->path = path;
            ASSERT_EQ(d.decode(bytes, 0x03), 0);
            expectPass(*d.handle.state, path, k.pass);
            EXPECT_EQ(d.consumed, reference.consumed);
            EXPECT_EQ(std::memcmp(d.forces.data(), reference.forces.data(), d.forces.size() * sizeof(float)), 0)
                << pathName(path) << " force image differs";
            EXPECT_EQ(d.labels, reference.labels) << pathName(path) << " label image differs";
        }
    }
}

// A caller whose label image overlaps its force image gets what the scalar
// reference leaves in the shared memory: the labels must not be taken from
// force values they have already overwritten.
TEST(PathsAgreeOnFrames, OverlappingImagesEndAsWithTheReference)
{
    constexpr int cols = 24, rows = 18, scale = 3;
    const size_t cells = static_cast<size_t>((cols - 1) * scale + 1) * static_cast<size_t>((rows - 1) * scale + 1);
    std::mt19937 random(77);
    std::vector<uint32_t> codes(cols * rows, 0);
    Bytes labels(codes.size(), noContactLabel);
    for (size_t i = 0; i < codes.size(); ++i) {
        if (random() % 3 == 0) {
            codes[i] = 1 + random() % 2000;
            labels[i] = static_cast<uint8_t>(random() % 3);
        }
    }
    const Bytes bytes = concat(encodeForces(codes, 5), encodeLabels(labels));

    auto decodeInto = [&](ExpansionPath path, std::vector<float> &memory) {
        Decoder d;
        EXPECT_EQ(d.init(makeDetail(cols, rows, scale, scale), 1000.0f), 0);
        if (d.handle.state == nullptr) {
            return;
        }
        d.handle.state->path = path;
        DecompressedFrame frame{};
        frame.forceImage = memory.data();
        // The label image starts in the second half of the force image.
        frame.labelImage = reinterpret_cast<uint8_t *>(memory.data() + cells / 2);
        int32_t consumed = 0;
        EXPECT_EQ(tavrelDecompressFrame(&d.handle, bytes.data(), static_cast<uint16_t>(bytes.size()), 0x03, &frame,
                                        &consumed),
                  0);
        if (path != ExpansionPath::scalar) {
            expectPass(*d.handle.state, path, LabelPass::general);
        }
    };
    std::vector<float> reference(cells + cells / 4 + 16, 0.0f);
    decodeInto(ExpansionPath::scalar, reference);
    for (ExpansionPath path : vectorPaths()) {
        std::vector<float> memory(reference.size(), 0.0f);
        decodeInto(path, memory);
        EXPECT_EQ(std::memcmp(memory.data(), reference.data(), memory.size() * sizeof(float)), 0)
            << pathName(path) << " path";
    }
}

// Sets an environment variable, or removes it (value null). Windows knows
// no empty value: setting one removes the variable there.
void setEnvironment(const char *name, const char *value)
{
#if defined(_WIN32)
    _putenv_s(name, value == nullptr ? "" : value);
#else
    if (value == nullptr) {
        unsetenv(name);
    } else {
        setenv(name, value, 1);
    }
#endif
}

// TAVREL_FORCE_SCALAR selects the scalar reference for handles configured
// while it is set; "0" or an empty value do not.
TEST(PathChoice, EnvironmentSelectsTheScalarReference)
{
    const std::vector<ExpansionPath> paths = vectorPaths();
    const ExpansionPath widest = paths.empty() ? ExpansionPath::scalar : paths.back();
    struct Setting {
        const char *value;  // nullptr: unset
        ExpansionPath expected;
    };
    const Setting settings[] = {
        {"1", ExpansionPath::scalar}, {"yes", ExpansionPath::scalar}, {"0", widest},
        {"", widest},                 {nullptr, widest},
    };
    const char *before = std::getenv("TAVREL_FORCE_SCALAR");
    const std::string saved = before == nullptr ? "" : before;
    for (const Setting &s : settings) {
        SCOPED_TRACE(s.value == nullptr ? "unset" : std::string("\"") + s.value + "\"");
        if (s.value == nullptr) {
            setEnvironment("TAVREL_FORCE_SCALAR", nullptr);
        } else {
            setEnvironment("TAVREL_FORCE_SCALAR", s.value);
        }
        Decoder d;
        ASSERT_EQ(d.init(makeDetail(5, 5, 2, 2)), 0);
        EXPECT_EQ(static_cast<int>(d.handle.state->path), static_cast<int>(s.expected));
        // A detail change reads it again.
        setEnvironment("TAVREL_FORCE_SCALAR", "1");
        ASSERT_EQ(d.changeDetail(makeDetail(6, 5, 2, 2)), 0);
        EXPECT_EQ(static_cast<int>(d.handle.state->path), static_cast<int>(ExpansionPath::scalar));
    }
    if (before == nullptr) {
        setEnvironment("TAVREL_FORCE_SCALAR", nullptr);
    } else {
        setEnvironment("TAVREL_FORCE_SCALAR", saved.c_str());
    }
}

}  // namespace
}  // namespace tavrel_test
