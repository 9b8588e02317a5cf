// The choice of expansion path and of label pass, and the scratch the vector
// paths need. The path is chosen when a handle is configured, from the
// environment and the processor, and kept in the handle's state: the library
// keeps nothing of its own between calls.
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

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
        unlabelledForces, unlabelledKnown, forceRow, candidates, rowLabels, labelEntry, bestImage, boxRows, boxPlan,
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
        boxPlan = bestImage != 0 ? sizeof(LabelBoxes) : 0;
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
               roundUp(rowLabels) + roundUp(labelEntry) + roundUp(bestImage) + 2 * roundUp(boxRows) + roundUp(boxPlan) +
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
// Asks the processor directly, each time: a remembered answer would be state
// of the whole process (and a function-local static's guard would tie the
// library to the C++ runtime). AVX2 needs the instructions and a system that
// saves the 256-bit registers (bits 1 and 2 of XCR0).
bool processorHasAvx2()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) {
        return false;
    }
    unsigned low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    if ((low & 0x6u) != 0x6u) {
        return false;
    }
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) {
        return false;
    }
    return (b & bit_AVX2) != 0;
}
#endif

// The vector paths built for this processor (whether it runs AVX2 is
// known to the handle that chose it).
bool pathBuilt(ExpansionPath path)
{
#if defined(__x86_64__)
    return path == ExpansionPath::sse2 || path == ExpansionPath::avx2;
#elif defined(__aarch64__)
    return path == ExpansionPath::neon;
#else
    return false;
#endif
}

// Small grids, where the cell and segment passes settle labels segment by
// segment.
bool smallGrid(const UpsampleGeometry &geometry)
{
    return geometry.numCols * geometry.numRows <= cellPassGridCells;
}

bool unitScales(const UpsampleGeometry &geometry)
{
    return geometry.colScale == 1 && geometry.rowScale == 1;
}

// The column scales the segment pass covers: within one vector of four or
// eight lanes, every lane of a row lies in one segment, or (scale 4, eight
// lanes) two rows of one segment fill it.
bool segmentPassScale(int32_t colScale)
{
    return colScale % 8 == 0 || colScale == 4;
}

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
    ExpansionWorkspace::Rows &rows = workspace.rows;
    rows.tapWeights = carver.take<float>(layout.tapWeights);
    rows.zeroRow = carver.take<float>(layout.zeroRow);
    rows.columnValues = carver.take<float>(layout.columnValues);
    rows.expanded = carver.take<float>(layout.expanded);
    ExpansionWorkspace::General &general = workspace.general;
    general.bestValues = carver.take<float>(layout.bestValues);
    workspace.labelled.column = carver.take<uint8_t>(layout.labelledColumn);
    workspace.labelled.value = carver.take<uint8_t>(layout.labelledValue);
    workspace.labelled.rowStart = carver.take<int32_t>(layout.rowStart);
    general.runs = carver.take<LabelRun>(layout.runs);
    general.maskedRows = carver.take<float>(layout.maskedRows);
    general.columnBits = carver.take<uint64_t>(layout.columnBits);
    general.labelPresent = carver.take<uint8_t>(layout.labelPresent);
    general.unlabelledForces = carver.take<uint64_t>(layout.unlabelledForces);
    general.unlabelledKnown = carver.take<uint8_t>(layout.unlabelledKnown);
    rows.forceRow = carver.take<float>(layout.forceRow);
    general.candidates = carver.take<uint8_t>(layout.candidates);
    general.rowLabels = carver.take<RowLabelSets>(layout.rowLabels);
    general.labelEntry = carver.take<uint8_t>(layout.labelEntry);
    ExpansionWorkspace::Boxes &boxes = workspace.boxes;
    boxes.bestImage = layout.bestImage != 0 ? carver.take<float>(layout.bestImage) : nullptr;
    boxes.masked = layout.boxRows != 0 ? carver.take<float>(layout.boxRows) : nullptr;
    boxes.vertical = layout.boxRows != 0 ? carver.take<float>(layout.boxRows) : nullptr;
    boxes.rowFloats = static_cast<int32_t>(WorkspaceLayout::boxRowFloats(geometry));
    boxes.plan = layout.boxPlan != 0 ? carver.take<LabelBoxes>(layout.boxPlan) : nullptr;
    if (layout.cellForces != 0) {
        ExpansionWorkspace::Bordered &bordered = workspace.bordered;
        ExpansionWorkspace::Cells &cells = workspace.cells;
        bordered.forces = carver.take<float>(layout.cellForces);
        bordered.labels = carver.take<uint8_t>(layout.cellBytes);
        bordered.rowLowest = carver.take<uint8_t>(layout.cellBytes);
        cells.rowSecond = carver.take<uint8_t>(layout.cellBytes);
        bordered.rowHighest = carver.take<uint8_t>(layout.cellBytes);
        bordered.rowUnlabelled = carver.take<uint8_t>(layout.cellBytes);
        bordered.segmentLowest = carver.take<uint8_t>(layout.cellRow);
        cells.segmentSecond = carver.take<uint8_t>(layout.cellRow);
        cells.segmentHighest = carver.take<uint8_t>(layout.cellRow);
        bordered.segmentUnlabelled = carver.take<uint8_t>(layout.cellRow);
        cells.labelRow = carver.take<uint8_t>(layout.cellRow);
        cells.forceRow = carver.take<float>(layout.cellRow * sizeof(float));
        bordered.stride = static_cast<int32_t>(WorkspaceLayout::cellStride(geometry));
        // The border: no label there, and the smallest and second smallest
        // label of cells that lie outside is none. Forces and the other
        // windows start at 0.
        std::memset(bordered.labels, noContactLabel, layout.cellBytes);
        std::memset(bordered.rowLowest, noContactLabel, layout.cellBytes);
        std::memset(cells.rowSecond, noContactLabel, layout.cellBytes);
    }
    if (layout.segmentCandidates != 0) {
        ExpansionWorkspace::Segments &segments = workspace.segments;
        segments.candidates = carver.take<uint8_t>(layout.segmentCandidates);
        segments.rowLaneWeights = carver.take<float>(layout.rowLaneWeights);
        std::memset(segments.candidates, noContactLabel, layout.segmentCandidates);
        const size_t entries = static_cast<size_t>(geometry.rowScale) + 2;
        for (size_t a = 0; a < 4; ++a) {
            for (size_t j = 0; j + 1 < entries; ++j) {
                for (size_t q = 0; q < 4; ++q) {
                    segments.rowLaneWeights[(a * entries + j) * 4 + q] = geometry.rowWeights[4 * j + a];
                }
            }
        }
    }

    rows.tapPeriod = layout.tapPeriod;
    rows.tapStride = layout.tapPeriod + 8;
    const int32_t scale = geometry.colScale;
    for (int32_t t = 0; t < 4; ++t) {
        float *tap = rows.tapWeights + static_cast<size_t>(t) * static_cast<size_t>(rows.tapStride);
        for (int32_t i = 0; i < rows.tapStride; ++i) {
            tap[i] = geometry.colWeights[4 * static_cast<size_t>(i % scale) + static_cast<size_t>(t)];
        }
    }
    for (int32_t c = 0; c < geometry.numCols; ++c) {
        rows.zeroRow[c] = 0.0f;
    }
    std::memset(general.candidates, noContactLabel, layout.candidates);
    std::memset(general.labelEntry, 0xFF, layout.labelEntry);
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

bool labelPassFits(LabelPass pass, const UpsampleGeometry &geometry)
{
    switch (pass) {
    case LabelPass::reference:
    case LabelPass::general:
        return true;
    case LabelPass::cells:
    case LabelPass::boxes:
        return unitScales(geometry);
    case LabelPass::segments:
        return smallGrid(geometry) && !unitScales(geometry) && segmentPassScale(geometry.colScale);
    }
    return false;
}

bool planLabelBoxesBy(ExpansionPath path, const DecompressionState &state)
{
    switch (path) {
#if defined(__x86_64__)
    case ExpansionPath::avx2:
        return planLabelBoxesAvx2(state.geometry, state.workspace, state.coarseLabels);
    case ExpansionPath::sse2:
        return planLabelBoxesSse2(state.geometry, state.workspace, state.coarseLabels);
#elif defined(__aarch64__)
    case ExpansionPath::neon:
        return planLabelBoxesNeon(state.geometry, state.workspace, state.coarseLabels);
#endif
    default:
        return false;
    }
}

LabelPass chooseLabelPass(ExpansionPath path, const DecompressionState &state)
{
    const UpsampleGeometry &geometry = state.geometry;
    if (!pathBuilt(path)) {
        return LabelPass::reference;
    }
    if (unitScales(geometry)) {
        // On small grids the box pass's fixed work weighs as much as the
        // cell pass's, and contacts soon crowd them.
        if (smallGrid(geometry)) {
            return LabelPass::cells;
        }
        return planLabelBoxesBy(path, state) ? LabelPass::boxes : LabelPass::cells;
    }
    if (labelPassFits(LabelPass::segments, geometry)) {
        return LabelPass::segments;
    }
    return LabelPass::general;
}

void expandForcesBy(ExpansionPath path, const DecompressionState &state, float *forceImage)
{
    switch (path) {
#if defined(__x86_64__)
    case ExpansionPath::avx2:
        expandForcesAvx2(state.geometry, state.workspace, state.coarseForces, forceImage);
        return;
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

void expandLabelsByPass(ExpansionPath path, LabelPass pass, const DecompressionState &state, const float *forceImage,
                        uint8_t *labelImage)
{
    if (pass != LabelPass::reference) {
        switch (path) {
#if defined(__x86_64__)
        case ExpansionPath::avx2:
            expandLabelsAvx2(pass, state.geometry, state.workspace, state.coarseForces, state.coarseLabels,
                             forceImage, labelImage);
            return;
        case ExpansionPath::sse2:
            expandLabelsSse2(pass, state.geometry, state.workspace, state.coarseForces, state.coarseLabels,
                             forceImage, labelImage);
            return;
#elif defined(__aarch64__)
        case ExpansionPath::neon:
            expandLabelsNeon(pass, state.geometry, state.workspace, state.coarseForces, state.coarseLabels,
                             forceImage, labelImage);
            return;
#endif
        default:
            break;
        }
    }
    expandLabels(state.geometry, state.coarseForces, state.coarseLabels, labelImage);
}

void expandLabelsBy(ExpansionPath path, const DecompressionState &state, const float *forceImage,
                    uint8_t *labelImage)
{
    expandLabelsByPass(path, chooseLabelPass(path, state), state, forceImage, labelImage);
}

}  // namespace tavrel
