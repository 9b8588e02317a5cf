// The vector expansion paths and the choice between them. The scalar
// functions expandForces and expandLabels are the reference; the SSE2 and AVX2
// paths compute, for every output cell, exactly the same single-precision
// products and sums in the same order, only for several cells at once. Nothing
// here is exported.
#pragma once

#include <cstddef>
#include <cstdint>

struct UpsampleGeometry;
struct DecompressionState;

namespace tavrel {

// Which code expands the coarse grids of a handle.
// Only the paths of the processor the library is built for exist there: the
// x86-64 ones, or Advanced SIMD on AArch64; any other processor has the
// scalar reference alone.
enum class ExpansionPath : uint8_t {
    scalar = 0,  // the reference functions, one cell at a time
    sse2 = 1,    // x86-64: four cells at a time; every x86-64 processor has it
    avx2 = 2,    // x86-64: eight cells at a time, where the processor has it
    neon = 3,    // AArch64: four cells at a time with Advanced SIMD, always there
};

// A run of column segments xFirst .. xLast of one row segment over which a
// label's value is computed from its masked forces: its four masked coarse
// rows (the label's own forces, 0.0 elsewhere) cover coarse columns
// xFirst - 1 .. xLast + 2 and start at `masked` in the workspace.
struct LabelRun {
    int32_t xFirst;
    int32_t xLast;
    int32_t masked;  // offset in floats into ExpansionWorkspace::maskedRows
    uint8_t label;
};

// The distinct labels of one coarse row (a row holds at most 255 cells, so
// at most 255 labels), each with the set of its columns.
struct RowLabelSets {
    int32_t row;    // the coarse row described, or -1
    int32_t count;  // labels
    uint8_t label[256];
    uint64_t bits[256 * 4];
};

// Scratch of the vector paths, sized for one geometry and allocated as one
// block while configuring the handle, so that a frame call allocates nothing.
// All float buffers leave room for one whole vector past their last entry.
struct ExpansionWorkspace {
    void *block;  // what was allocated; everything below points into it
    // Column weights tap by tap, repeated along the output row: entry i of tap
    // t is colWeights[4 * (i mod colScale) + t], for i < tapPeriod + 8, where
    // tapPeriod = lcm(colScale, 8). A block of up to eight output columns
    // starting at phase p < tapPeriod reads its weights contiguously.
    float *tapWeights;
    int32_t tapPeriod;
    int32_t tapStride;  // tapPeriod + 8: distance between two taps' rows
    float *zeroRow;        // numCols zeros: the coarse rows outside the grid
    float *columnValues;   // one vertically interpolated value per coarse column
    float *expanded;       // those values, each repeated colScale times
    float *bestValues;     // per output column: the value of the label holding it
    uint8_t *labelledColumn;  // per coarse row, the columns of its labelled cells
    uint8_t *labelledValue;   // and their labels
    int32_t *rowStart;        // numRows + 1 offsets into the two lists above
    LabelRun *runs;           // the label runs of one row segment
    float *maskedRows;        // their masked coarse rows
    uint64_t *columnBits;     // per label value, 256 bits: its columns in a row segment
    uint8_t *labelPresent;    // per label value: listed in the current row segment
    uint64_t *unlabelledForces;  // per coarse row, 256 bits: unlabelled cells with a force
    uint8_t *unlabelledKnown;    // per coarse row: the bits above are up to date
    float *forceRow;             // one row of force values, for frames without forces
    uint8_t *candidates;         // per output column: a label taken from the force values
    RowLabelSets *rowLabels;     // four coarse rows' label sets
    uint8_t *labelEntry;         // per label value: 255, or its entry while a row's sets are made
    // At scale 1 along both axes only: per output cell, the value of the
    // label holding it (labels are then merged one at a time over the whole
    // image). Null at other scales.
    float *bestImage;
    // At scale 1 only, for one label's box at a time: its masked coarse rows,
    // then its vertically interpolated rows, each of boxRowFloats values.
    float *boxMasked;
    float *boxVertical;
    int32_t boxRowFloats;
    // At scale 1 only, for the cell pass, which settles each output cell on
    // its own (small or crowded grids): both coarse grids with a border of
    // one cell before and two after each row and column (force +0.0,
    // noContactLabel), rows of cellStride entries; per bordered coarse row,
    // over the three or four cells from each column on, the smallest label,
    // the second smallest, the largest plus one (0 for none) and whether an
    // unlabelled cell has a force (made over the cells' own flags, which it
    // first holds); the same over the coarse rows of the current row
    // segment; one row of labels and one of force values being made. Null
    // at other scales but on small grids.
    float *cellForces;
    uint8_t *cellLabels;
    uint8_t *rowLowest;
    uint8_t *rowSecond;
    uint8_t *rowHighest;
    uint8_t *rowUnlabelled;
    uint8_t *segmentLowest;
    uint8_t *segmentSecond;
    uint8_t *segmentHighest;  // the largest label itself
    uint8_t *segmentUnlabelled;
    uint8_t *cellLabelRow;
    float *cellForceRow;
    int32_t cellStride;
    // On small grids at scales above 1 only, for the segment pass: per
    // output column, the label of its segment when that segment's
    // neighbourhood holds one label and no other force, noContactLabel
    // otherwise (with a whole byte vector of room past the row); and the
    // row weights tap by tap, four copies of each entry's weight in a row,
    // so that one load gives two consecutive entries' weights in the two
    // halves of an eight-lane vector (entry rowScale + 1 is all 0.0).
    uint8_t *segmentCandidates;
    float *rowLaneWeights;
};

// Grids of at most this many cells settle their labels segment by segment
// (the cell pass at scale 1, the segment pass at the scales it covers):
// contacts soon crowd such a grid, and the general passes' fixed work
// weighs as much as the labels themselves there.
inline constexpr int32_t cellPassGridCells = 1024;

// Bytes needed for the workspace of a geometry, alignment slack included.
size_t workspaceBytes(const UpsampleGeometry &geometry);

// Points the workspace into `block` (of workspaceBytes bytes) and fills the
// tables that depend only on the geometry.
void prepareWorkspace(ExpansionWorkspace &workspace, void *block, const UpsampleGeometry &geometry);

// True when this processor can run the path.
bool expansionPathSupported(ExpansionPath path);

// The path a new configuration takes: the scalar reference when the
// environment variable TAVREL_FORCE_SCALAR is set to anything but "" or "0",
// otherwise the widest vector path the processor supports.
ExpansionPath configuredExpansionPath();

// The expansion of the force image and of the label image by the given path.
// A path the processor lacks is never run: the next narrower one is taken.
// `forceImage` is the force image just expanded from the same coarse forces,
// or null when the frame had no force section; the vector paths read it
// where a label's value is the force value itself.
void expandForcesBy(ExpansionPath path, const DecompressionState &state, float *forceImage);
void expandLabelsBy(ExpansionPath path, const DecompressionState &state, const float *forceImage,
                    uint8_t *labelImage);

// The vector paths themselves (one translation unit each, built only for
// their processor).
void expandForcesSse2(const UpsampleGeometry &geometry, const ExpansionWorkspace &workspace,
                      const float *coarseForces, float *forceImage);
void expandLabelsSse2(const UpsampleGeometry &geometry, const ExpansionWorkspace &workspace,
                      const float *coarseForces, const uint8_t *coarseLabels, const float *forceImage,
                      uint8_t *labelImage);
void expandForcesAvx2(const UpsampleGeometry &geometry, const ExpansionWorkspace &workspace,
                      const float *coarseForces, float *forceImage);
void expandLabelsAvx2(const UpsampleGeometry &geometry, const ExpansionWorkspace &workspace,
                      const float *coarseForces, const uint8_t *coarseLabels, const float *forceImage,
                      uint8_t *labelImage);
void expandForcesNeon(const UpsampleGeometry &geometry, const ExpansionWorkspace &workspace,
                      const float *coarseForces, float *forceImage);
void expandLabelsNeon(const UpsampleGeometry &geometry, const ExpansionWorkspace &workspace,
                      const float *coarseForces, const uint8_t *coarseLabels, const float *forceImage,
                      uint8_t *labelImage);

}  // namespace tavrel
