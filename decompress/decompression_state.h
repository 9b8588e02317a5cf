// Private per-handle state of the decompression library and the internal
// operations that share it. Nothing here is exported.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tavrel_decompress.h"
#include "vector_expansion.h"

// Sizes, scales and weight tables of one handle: everything the expansion of
// the coarse grids to the output images needs, passed around as one unit.
struct UpsampleGeometry {
    int32_t numCols;
    int32_t numRows;
    int32_t outCols;  // (numCols - 1) * colScale + 1
    int32_t outRows;  // (numRows - 1) * rowScale + 1
    int32_t colScale;
    int32_t rowScale;
    // colScale + 1 entries of four weights for the taps at -1, 0, +1, +2;
    // applied along a row, between coarse columns.
    float *colWeights;
    // rowScale + 1 entries of four weights; applied across rows.
    float *rowWeights;
};

// Which blocks of a coarse grid may hold something other than the grid's
// background value (+0.0 with its all-zero bits for forces, noContactLabel for
// labels). A block is `backgroundBlockCells` consecutive cells in row-major
// order, the last one of a grid possibly shorter. A clear bit promises that
// every cell of its block holds the background value bit for bit; a set bit
// promises nothing. Frames are mostly background, and a run of background
// over a block that already holds it need not write it again: runs skip clean
// blocks, rewrite only the others and mark the ones they cover completely
// clean; every other write sets the bit of its block before the call returns,
// whether the section succeeds or fails.
struct BackgroundBlocks {
    static constexpr uint32_t blockCells = 16;
    // Grids have at most 255 x 255 cells.
    static constexpr uint32_t words = (255u * 255u + blockCells * 64u - 1u) / (blockCells * 64u);
    uint64_t mayDiffer[words];
};

// Owned by the library, allocated zero-filled, one per handle.
struct DecompressionState {
    uint8_t detail[sizeof(DecompressionDetail)];  // the detail last applied, as it came
    UpsampleGeometry geometry;
    float *coarseForces;    // numCols x numRows, forces of the last frame with forces
    uint8_t *coarseLabels;  // numCols x numRows, labels of the last frame with labels
    // The blocks of each grid known to hold only its background value.
    BackgroundBlocks forceBlocks;
    BackgroundBlocks labelBlocks;
    // Scratch of the vector expansion paths, sized for the geometry.
    tavrel::ExpansionWorkspace workspace;
    // The expansion code this handle runs, chosen when it was configured.
    tavrel::ExpansionPath path;
    // True once every buffer above exists and matches the geometry. A failed
    // allocation while configuring leaves it false, and frame calls refuse
    // such a handle instead of touching buffers of the wrong size.
    bool configured;
};

namespace tavrel {

// Scales are bytes, so no weight table has more than this many entries and no
// segment more than this many output lines along one axis.
inline constexpr int32_t maxSegmentLines = 256;

// Smallest interpolated force a label must reach at an output cell to claim
// it: the single-precision value nearest 10/4095, in decoded force units.
inline constexpr float labelThreshold = 0.0024420025f;

// Spacing of the samples the interpolation kernel averages over.
inline constexpr float kernelStep = 0.001f;

// A detail the library can work with: a grid of at least 2 x 2 cells (so that
// there is at least one segment per axis) and non-zero scales.
bool detailIsUsable(const DecompressionDetail &detail);

// Applies the detail to an attached state: geometry, both weight tables and
// freshly cleared coarse grids. 0 on success, -1 on failure.
int32_t configureHandle(DecompressionHandle *handle, const DecompressionDetail *detail);

// Averaged tent weight of the coarse neighbour at offset b (-1, 0, 1 or 2) for
// an output position at fraction c of the way between two coarse lines.
float interpolationKernel(int32_t b, float c);

// Fills scale + 1 entries of four weights (4 * (scale + 1) floats).
void buildWeightTable(float *table, int32_t scale);

// Marks every block of a grid as possibly holding other values than the
// background (before the grid's contents are changed by other means), or as
// clean (once every cell is known to hold the background value).
void markAllBlocks(BackgroundBlocks &blocks, bool mayDiffer);

// Decode one section of a frame into a coarse grid. False when the bytes run
// out or the runs do not land exactly on the last cell; `consumed` receives
// the section's length on success. `blocks` must describe the grid truly on
// entry (see BackgroundBlocks); it does again on return, success or failure.
bool decodeForceSection(const DecompressionHandle &handle, const uint8_t *data, size_t length,
                        float *coarseForces, BackgroundBlocks &blocks, int32_t numCols, int32_t numRows,
                        size_t &consumed);
bool decodeLabelSection(const uint8_t *data, size_t length, uint8_t *coarseLabels, BackgroundBlocks &blocks,
                        int32_t numCols, int32_t numRows, size_t &consumed);

// The plain definition of the two sections, one item at a time, with the
// same results, bytes consumed and cells written as the two above. They
// keep no block flags: the caller marks every block of the grid as possibly
// holding other values.
bool decodeForcesPlainly(const uint8_t *data, size_t length, float forceDivisor, uint32_t cellCount,
                         float *coarseForces, size_t &consumed);
// Reads one count (one byte below 128, else two, low seven bits first) at
// `at`; false when its bytes lie beyond `length`.
bool readCountPlainly(const uint8_t *data, size_t length, size_t &at, uint32_t &value);
bool decodeLabelsPlainly(const uint8_t *data, size_t length, uint32_t cellCount, uint8_t *coarseLabels,
                         size_t &consumed);

// The decoding of a section by the handle's path: the decoders above on the
// vector paths, the plain ones (marking every block) on the scalar path.
// Inline, so that the fast decoders stay inlined into the frame call.
inline bool decodeForcesByPath(const DecompressionHandle &handle, DecompressionState &state, const uint8_t *data,
                               size_t length, size_t &consumed)
{
    const UpsampleGeometry &geometry = state.geometry;
    if (state.path != ExpansionPath::scalar) {
        return decodeForceSection(handle, data, length, state.coarseForces, state.forceBlocks, geometry.numCols,
                                  geometry.numRows, consumed);
    }
    markAllBlocks(state.forceBlocks, true);
    const uint32_t cellCount = static_cast<uint32_t>(geometry.numCols) * static_cast<uint32_t>(geometry.numRows);
    return decodeForcesPlainly(data, length, handle.forceDivisor, cellCount, state.coarseForces, consumed);
}

inline bool decodeLabelsByPath(DecompressionState &state, const uint8_t *data, size_t length, size_t &consumed)
{
    const UpsampleGeometry &geometry = state.geometry;
    if (state.path != ExpansionPath::scalar) {
        return decodeLabelSection(data, length, state.coarseLabels, state.labelBlocks, geometry.numCols,
                                  geometry.numRows, consumed);
    }
    markAllBlocks(state.labelBlocks, true);
    const uint32_t cellCount = static_cast<uint32_t>(geometry.numCols) * static_cast<uint32_t>(geometry.numRows);
    return decodeLabelsPlainly(data, length, cellCount, state.coarseLabels, consumed);
}

// Vertical interpolation of coarse column c over row segment y into n values.
void interpolateColumn(int32_t c, int32_t y, bool top, bool bottom, int32_t n,
                       const UpsampleGeometry &geometry, const float *coarseForces,
                       float *destination);

// Writes all outCols x outRows force values from the coarse force grid.
void expandForces(const UpsampleGeometry &geometry, const float *coarseForces,
                  float *forceImage);

// Writes all outCols x outRows labels from the coarse force and label grids.
void expandLabels(const UpsampleGeometry &geometry, const float *coarseForces,
                  const uint8_t *coarseLabels, uint8_t *labelImage);

// Number of cells of one output image.
inline size_t outputCells(const UpsampleGeometry &geometry)
{
    return static_cast<size_t>(geometry.outCols) * static_cast<size_t>(geometry.outRows);
}

}  // namespace tavrel
