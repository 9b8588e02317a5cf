// The choice of expansion path and the scratch the vector paths need. The
// processor is asked once per process; the environment is read each time a
// handle is configured.
#include <cstdlib>
#include <cstring>

#include "decompression_state.h"

namespace tavrel {

namespace {

constexpr size_t alignment = 64;

size_t roundUp(size_t bytes)
{
    return (bytes + alignment - 1) / alignment * alignment;
}

int32_t greatestCommonDivisor(int32_t a, int32_t b)
{
    while (b != 0) {
        const int32_t rest = a % b;
        a = b;
        b = rest;
    }
    return a;
}

// One vector of slack after every float buffer.
constexpr size_t slackFloats = 8;
// Distinct label values a coarse grid can hold (bytes).
constexpr size_t labelValues = 256;
// A 4 x 4 neighbourhood holds at most 16 distinct labels.
constexpr size_t labelsPerNeighbourhood = 16;

// Sizes of the workspace's parts, in bytes, in the order they are laid out.
struct WorkspaceLayout {
    int32_t tapPeriod;
    size_t tapWeights, zeroRow, columnValues, expanded, bestValues, labelledColumn, labelledValue,
        rowStart, runs, maskedRows, columnBits, labelPresent,
        unlabelledForces, unlabelledKnown, forceRow, candidates, rowLabels, labelEntry, bestImage, boxRows,
        cellForces, cellBytes, cellRow, segmentCandidates, rowLaneWeights;

    explicit WorkspaceLayout(const UpsampleGeometry &geometry)
    {
        const size_t cols = static_cast<size_t>(geometry.numCols);
        const size_t rows = static_cast<size_t>(geometry.numRows);
        const size_t scale = static_cast<size_t>(geometry.colScale);
        const size_t segments = cols - 1;
        tapPeriod = geometry.colScale / greatestCommonDivisor(geometry.colScale, 8) * 8;
        tapWeights = 4 * (static_cast<size_t>(tapPeriod) + 8) * sizeof(float);
        zeroRow = (cols + slackFloats) * sizeof(float);
        columnValues = (cols + 3 + slackFloats) * sizeof(float);
        expanded = ((cols + 2) * scale + slackFloats) * sizeof(float);
        bestValues = (static_cast<size_t>(geometry.outCols) + slackFloats) * sizeof(float);
        labelledColumn = cols * rows;
        labelledValue = cols * rows;
        rowStart = (rows + 1) * sizeof(int32_t);
        // Over one row segment, a label present in the neighbourhoods of w
        // column segments in a row takes w segments' worth of runs and
        // 4 * (w + 3) <= 16 * w masked values; w summed over the labels is at
        // most 16 per column segment.
        runs = labelsPerNeighbourhood * segments * sizeof(LabelRun);
        maskedRows = (16 * labelsPerNeighbourhood * segments + slackFloats) * sizeof(float);
        columnBits = labelValues * 4 * sizeof(uint64_t);
        labelPresent = labelValues;
        unlabelledForces = rows * 4 * sizeof(uint64_t);
        unlabelledKnown = rows;
        forceRow = bestValues;
        candidates = static_cast<size_t>(geometry.outCols) + slackFloats;
        rowLabels = 4 * sizeof(RowLabelSets);
        labelEntry = labelValues;
        bestImage = geometry.colScale == 1 && geometry.rowScale == 1
                        ? (cols * rows + slackFloats) * sizeof(float)
                        : 0;
        // Up to numRows + 3 rows of numCols + 2 values, in whole vectors.
        boxRows = bestImage != 0 ? (rows + 3) * boxRowFloats(geometry) * sizeof(float) : 0;
        // The bordered grids: at scale 1, and on small grids at any scale.
        const bool smallGrid = cols * rows <= static_cast<size_t>(cellPassGridCells);
        const bool bordered = bestImage != 0 || smallGrid;
        cellForces = bordered ? (rows + 3) * cellStride(geometry) * sizeof(float) : 0;
        cellBytes = bordered ? (rows + 3) * cellStride(geometry) : 0;
        cellRow = bordered ? cellStride(geometry) : 0;
        const bool segmentPass = smallGrid && bestImage == 0;
        segmentCandidates = segmentPass ? static_cast<size_t>(geometry.outCols) + 64 : 0;
        rowLaneWeights = segmentPass ? 4 * (static_cast<size_t>(geometry.rowScale) + 2) * 4 * sizeof(float) : 0;
    }

    // Entries per bordered row of the cell pass: the row with its border and
    // room for whole byte vectors (32 bytes) read from any column of it.
    static size_t cellStride(const UpsampleGeometry &geometry)
    {
        return (static_cast<size_t>(geometry.numCols) + 3 + 32 + 31) / 32 * 32 + 32;
    }

    static size_t boxRowFloats(const UpsampleGeometry &geometry)
    {
        return static_cast<size_t>(geometry.numCols) + 2 + slackFloats;
    }

    size_t total() const
    {
        return alignment + roundUp(tapWeights) + roundUp(zeroRow) + roundUp(columnValues) + roundUp(expanded) +
               roundUp(bestValues) + roundUp(labelledColumn) + roundUp(labelledValue) + roundUp(rowStart) +
               roundUp(runs) + roundUp(maskedRows) + roundUp(columnBits) + roundUp(labelPresent) +
               roundUp(unlabelledForces) + roundUp(unlabelledKnown) + roundUp(forceRow) + roundUp(candidates) +
               roundUp(rowLabels) + roundUp(labelEntry) + roundUp(bestImage) + 2 * roundUp(boxRows) +
               roundUp(cellForces) + 5 * roundUp(cellBytes) + 5 * roundUp(cellRow) + roundUp(cellRow * sizeof(float)) +
               roundUp(segmentCandidates) + roundUp(rowLaneWeights);
    }
};

// Hands out consecutive aligned parts of the block.
class Carver {
public:
    explicit Carver(void *block)
    {
        const uintptr_t start = reinterpret_cast<uintptr_t>(block);
        next_ = static_cast<unsigned char *>(block) + ((alignment - start % alignment) % alignment);
    }
    template <typename T>
    T *take(size_t bytes)
    {
        T *part = reinterpret_cast<T *>(next_);
        next_ += roundUp(bytes);
        return part;
    }

private:
    unsigned char *next_;
};

#if defined(__x86_64__)
// Asked each time rather than kept in a function-local static: the guard of
// such a static would tie the library to the C++ runtime. The answer is read
// from the compiler runtime's record of the processor, which it fills once.
bool processorHasAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}
#endif

}  // namespace

size_t workspaceBytes(const UpsampleGeometry &geometry)
{
    return WorkspaceLayout(geometry).total();
}

void prepareWorkspace(ExpansionWorkspace &workspace, void *block, const UpsampleGeometry &geometry)
{
    const WorkspaceLayout layout(geometry);
    Carver carver(block);
    // Everything starts defined, also the slack past the buffers' ends that
    // whole-vector loads may read.
    std::memset(block, 0, layout.total());
    workspace.block = block;
    workspace.tapWeights = carver.take<float>(layout.tapWeights);
    workspace.zeroRow = carver.take<float>(layout.zeroRow);
    workspace.columnValues = carver.take<float>(layout.columnValues);
    workspace.expanded = carver.take<float>(layout.expanded);
    workspace.bestValues = carver.take<float>(layout.bestValues);
    workspace.labelledColumn = carver.take<uint8_t>(layout.labelledColumn);
    workspace.labelledValue = carver.take<uint8_t>(layout.labelledValue);
    workspace.rowStart = carver.take<int32_t>(layout.rowStart);
    workspace.runs = carver.take<LabelRun>(layout.runs);
    workspace.maskedRows = carver.take<float>(layout.maskedRows);
    workspace.columnBits = carver.take<uint64_t>(layout.columnBits);
    workspace.labelPresent = carver.take<uint8_t>(layout.labelPresent);
    workspace.unlabelledForces = carver.take<uint64_t>(layout.unlabelledForces);
    workspace.unlabelledKnown = carver.take<uint8_t>(layout.unlabelledKnown);
    workspace.forceRow = carver.take<float>(layout.forceRow);
    workspace.candidates = carver.take<uint8_t>(layout.candidates);
    workspace.rowLabels = carver.take<RowLabelSets>(layout.rowLabels);
    workspace.labelEntry = carver.take<uint8_t>(layout.labelEntry);
    workspace.bestImage = layout.bestImage != 0 ? carver.take<float>(layout.bestImage) : nullptr;
    workspace.boxMasked = layout.boxRows != 0 ? carver.take<float>(layout.boxRows) : nullptr;
    workspace.boxVertical = layout.boxRows != 0 ? carver.take<float>(layout.boxRows) : nullptr;
    workspace.boxRowFloats = static_cast<int32_t>(WorkspaceLayout::boxRowFloats(geometry));
    if (layout.cellForces != 0) {
        workspace.cellForces = carver.take<float>(layout.cellForces);
        workspace.cellLabels = carver.take<uint8_t>(layout.cellBytes);
        workspace.rowLowest = carver.take<uint8_t>(layout.cellBytes);
        workspace.rowSecond = carver.take<uint8_t>(layout.cellBytes);
        workspace.rowHighest = carver.take<uint8_t>(layout.cellBytes);
        workspace.rowUnlabelled = carver.take<uint8_t>(layout.cellBytes);
        workspace.segmentLowest = carver.take<uint8_t>(layout.cellRow);
        workspace.segmentSecond = carver.take<uint8_t>(layout.cellRow);
        workspace.segmentHighest = carver.take<uint8_t>(layout.cellRow);
        workspace.segmentUnlabelled = carver.take<uint8_t>(layout.cellRow);
        workspace.cellLabelRow = carver.take<uint8_t>(layout.cellRow);
        workspace.cellForceRow = carver.take<float>(layout.cellRow * sizeof(float));
        workspace.cellStride = static_cast<int32_t>(WorkspaceLayout::cellStride(geometry));
        // The border: no label there, and the smallest and second smallest
        // label of cells that lie outside is none. Forces and the other
        // windows start at 0.
        std::memset(workspace.cellLabels, noContactLabel, layout.cellBytes);
        std::memset(workspace.rowLowest, noContactLabel, layout.cellBytes);
        std::memset(workspace.rowSecond, noContactLabel, layout.cellBytes);
    }
    workspace.segmentCandidates = nullptr;
    workspace.rowLaneWeights = nullptr;
    if (layout.segmentCandidates != 0) {
        workspace.segmentCandidates = carver.take<uint8_t>(layout.segmentCandidates);
        workspace.rowLaneWeights = carver.take<float>(layout.rowLaneWeights);
        std::memset(workspace.segmentCandidates, noContactLabel, layout.segmentCandidates);
        const size_t entries = static_cast<size_t>(geometry.rowScale) + 2;
        for (size_t a = 0; a < 4; ++a) {
            for (size_t j = 0; j + 1 < entries; ++j) {
                for (size_t q = 0; q < 4; ++q) {
                    workspace.rowLaneWeights[(a * entries + j) * 4 + q] = geometry.rowWeights[4 * j + a];
                }
            }
        }
    }

    workspace.tapPeriod = layout.tapPeriod;
    workspace.tapStride = layout.tapPeriod + 8;
    const int32_t scale = geometry.colScale;
    for (int32_t t = 0; t < 4; ++t) {
        float *tap = workspace.tapWeights + static_cast<size_t>(t) * static_cast<size_t>(workspace.tapStride);
        for (int32_t i = 0; i < workspace.tapStride; ++i) {
            tap[i] = geometry.colWeights[4 * static_cast<size_t>(i % scale) + static_cast<size_t>(t)];
        }
    }
    for (int32_t c = 0; c < geometry.numCols; ++c) {
        workspace.zeroRow[c] = 0.0f;
    }
    std::memset(workspace.candidates, noContactLabel, layout.candidates);
    std::memset(workspace.labelEntry, 0xFF, layout.labelEntry);
}

bool expansionPathSupported(ExpansionPath path)
{
    switch (path) {
    case ExpansionPath::scalar:
        return true;
#if defined(__x86_64__)
    case ExpansionPath::sse2:
        return true;
    case ExpansionPath::avx2:
        return processorHasAvx2();
#elif defined(__aarch64__)
    case ExpansionPath::neon:
        return true;
#endif
    default:
        return false;
    }
}

ExpansionPath configuredExpansionPath()
{
    const char *forceScalar = std::getenv("TAVREL_FORCE_SCALAR");
    if (forceScalar != nullptr && forceScalar[0] != '\0' && std::strcmp(forceScalar, "0") != 0) {
        return ExpansionPath::scalar;
    }
#if defined(__x86_64__)
    return processorHasAvx2() ? ExpansionPath::avx2 : ExpansionPath::sse2;
#elif defined(__aarch64__)
    return ExpansionPath::neon;
#else
    return ExpansionPath::scalar;
#endif
}

void expandForcesBy(ExpansionPath path, const DecompressionState &state, float *forceImage)
{
    switch (path) {
#if defined(__x86_64__)
    case ExpansionPath::avx2:
        if (processorHasAvx2()) {
            expandForcesAvx2(state.geometry, state.workspace, state.coarseForces, forceImage);
            return;
        }
        [[fallthrough]];
    case ExpansionPath::sse2:
        expandForcesSse2(state.geometry, state.workspace, state.coarseForces, forceImage);
        return;
#elif defined(__aarch64__)
    case ExpansionPath::neon:
        expandForcesNeon(state.geometry, state.workspace, state.coarseForces, forceImage);
        return;
#endif
    default:
        break;
    }
    expandForces(state.geometry, state.coarseForces, forceImage);
}

void expandLabelsBy(ExpansionPath path, const DecompressionState &state, const float *forceImage,
                    uint8_t *labelImage)
{
    switch (path) {
#if defined(__x86_64__)
    case ExpansionPath::avx2:
        if (processorHasAvx2()) {
            expandLabelsAvx2(state.geometry, state.workspace, state.coarseForces, state.coarseLabels, forceImage,
                             labelImage);
            return;
        }
        [[fallthrough]];
    case ExpansionPath::sse2:
        expandLabelsSse2(state.geometry, state.workspace, state.coarseForces, state.coarseLabels, forceImage,
                         labelImage);
        return;
#elif defined(__aarch64__)
    case ExpansionPath::neon:
        expandLabelsNeon(state.geometry, state.workspace, state.coarseForces, state.coarseLabels, forceImage,
                         labelImage);
        return;
#endif
    default:
        break;
    }
    expandLabels(state.geometry, state.coarseForces, state.coarseLabels, labelImage);
}

}  // namespace tavrel
