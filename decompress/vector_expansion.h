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

// The boxes of the labels of one frame at scale 1, as the box pass takes
// them: label b, with its segments yFirst .. yLast down and xFirst .. xLast
// across.
struct LabelBoxes {
    int32_t count;
    uint8_t label[256];
    int32_t yFirst[256];
    int32_t yLast[256];
    int32_t xFirst[256];
    int32_t xLast[256];
};

// Scratch of the vector paths, sized for one geometry and allocated as one
// block while configuring the handle, so that a frame call allocates nothing.
// All float buffers leave room for one whole vector past their last entry.
// Each pass has its own part; the parts used by several passes say so. A
// part a geometry's passes never use is left null.
struct ExpansionWorkspace {
    void *block;  // what was allocated; everything below points into it
    // Rows of every pass.
    struct Rows {
        // Column weights tap by tap, repeated along the output row: entry i
        // of tap t is colWeights[4 * (i mod colScale) + t], for i < tapPeriod
        // + 8, where tapPeriod = lcm(colScale, 8). A block of up to eight
        // output columns starting at phase p < tapPeriod reads its weights
        // contiguously.
        float *tapWeights;
        int32_t tapPeriod;
        int32_t tapStride;   // tapPeriod + 8: distance between two taps' rows
        float *zeroRow;      // numCols zeros: the coarse rows outside the grid
        float *columnValues; // one vertically interpolated value per coarse column
        float *expanded;     // those values, each repeated colScale times
        float *forceRow;     // one row of force values, for frames without forces
    } rows;
    // The box and general passes: per coarse row, the columns of its
    // labelled cells and their labels, from rowStart[row] on (numRows + 1
    // offsets).
    struct LabelledCells {
        uint8_t *column;
        uint8_t *value;
        int32_t *rowStart;
    } labelled;
    // The general pass.
    struct General {
        float *bestValues;           // per output column: the value of the label holding it
        LabelRun *runs;              // the label runs of one row segment
        float *maskedRows;           // their masked coarse rows
        uint64_t *columnBits;        // per label value, 256 bits: its columns in a row segment
        uint8_t *labelPresent;       // per label value: listed in the current row segment
        uint64_t *unlabelledForces;  // per coarse row, 256 bits: unlabelled cells with a force
        uint8_t *unlabelledKnown;    // per coarse row: the bits above are up to date
        uint8_t *candidates;         // per output column: a label taken from the force values
        RowLabelSets *rowLabels;     // four coarse rows' label sets
        uint8_t *labelEntry;         // per label value: 255, or its entry while a row's sets are made
    } general;
    // The box pass, at scale 1 along both axes: per output cell, the value
    // of the label holding it (labels are merged one at a time over the
    // whole image); for one label's box at a time, its masked coarse rows,
    // then its vertically interpolated rows, each of rowFloats values; and
    // the frame's boxes.
    struct Boxes {
        float *bestImage;
        float *masked;
        float *vertical;
        int32_t rowFloats;
        LabelBoxes *plan;
    } boxes;
    // The cell and segment passes (scale 1, and small grids at any scale):
    // both coarse grids with a border of one cell before and two after each
    // row and column (force +0.0, noContactLabel), rows of `stride` entries;
    // per bordered coarse row, over the three or four cells from each
    // column on, the smallest label, the largest (plus one in the cell
    // pass, 0 for none) and whether an unlabelled cell has a force (made over
    // the cells' own flags, which it first holds); the same over the coarse
    // rows of the current row segment.
    struct Bordered {
        float *forces;
        uint8_t *labels;
        uint8_t *rowLowest;
        uint8_t *rowHighest;
        uint8_t *rowUnlabelled;
        uint8_t *segmentLowest;
        uint8_t *segmentUnlabelled;
        int32_t stride;
    } bordered;
    // The cell pass: the second smallest label per bordered row and per row
    // segment, the largest label itself per row segment, and one row of
    // labels and one of force values being made.
    struct Cells {
        uint8_t *rowSecond;
        uint8_t *segmentSecond;
        uint8_t *segmentHighest;
        uint8_t *labelRow;
        float *forceRow;
    } cells;
    // The segment pass: per output column, the label of its segment when
    // that segment's neighbourhood holds one label and no other force,
    // noContactLabel otherwise (with a whole byte vector of room past the
    // row); and the row weights tap by tap, four copies of each entry's
    // weight in a row, so that one load gives two consecutive entries'
    // weights in the two halves of an eight-lane vector (entry rowScale + 1
    // is all 0.0).
    struct Segments {
        uint8_t *candidates;
        float *rowLaneWeights;
    } segments;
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

// Which code expands the label image of a frame.
enum class LabelPass : uint8_t {
    reference = 0,  // the scalar reference, expandLabels
    cells = 1,      // scale 1, small grids or crowded frames (expand/cells_pass.h)
    segments = 2,   // small grids at column scales of 4 or a multiple of 8 (expand/segments_pass.h)
    boxes = 3,      // scale 1, larger grids with contacts apart (expand/boxes_pass.h)
    general = 4,    // every other geometry (expand/general_pass.h)
};

// True when this processor can run the path. Asks the processor each time.
bool expansionPathSupported(ExpansionPath path);

// The path a handle takes when it is configured: the scalar reference when
// the environment variable TAVREL_FORCE_SCALAR is set to anything but "" or
// "0", otherwise the widest vector path the processor supports. Asks the
// environment and the processor each time; the handle keeps the answer.
ExpansionPath configuredExpansionPath();

// True when the workspace of the geometry holds what the pass needs, so that
// it can run on any frame of it (the reference and the general pass run on
// every geometry).
bool labelPassFits(LabelPass pass, const UpsampleGeometry &geometry);

// The pass that expands the labels of the state's current coarse grids by
// the given path: the reference on the scalar path; otherwise, at scale 1
// along both axes, the cell pass on small grids, and on larger ones the box
// pass when the boxes of the frame's labels cover at most half of the image
// and the cell pass when they cover more; the segment pass on small grids
// at the scales it covers; the general pass on every other geometry. Choosing
// the box pass leaves the frame's boxes in the workspace for it.
LabelPass chooseLabelPass(ExpansionPath path, const DecompressionState &state);

// The expansion of the force image and of the label image by the given path,
// which the processor must support. `forceImage` is the force image just
// expanded from the same coarse forces, or null when the frame had no force
// section; the vector paths read it where a label's value is the force value
// itself.
void expandForcesBy(ExpansionPath path, const DecompressionState &state, float *forceImage);
void expandLabelsBy(ExpansionPath path, const DecompressionState &state, const float *forceImage,
                    uint8_t *labelImage);

// The label expansion by a given pass of a vector path, for the benchmark of
// each pass: the pass must fit the geometry (labelPassFits), and the box pass
// needs the frame's boxes, made by planLabelBoxesBy.
void expandLabelsByPass(ExpansionPath path, LabelPass pass, const DecompressionState &state, const float *forceImage,
                        uint8_t *labelImage);
// Makes the boxes of the labels of the state's coarse grid for the box pass;
// false when they cover more than half of the image.
bool planLabelBoxesBy(ExpansionPath path, const DecompressionState &state);

// The vector paths themselves (one translation unit each, built only for
// their processor).
void expandForcesSse2(const UpsampleGeometry &geometry, const ExpansionWorkspace &workspace,
                      const float *coarseForces, float *forceImage);
void expandLabelsSse2(LabelPass pass, const UpsampleGeometry &geometry, const ExpansionWorkspace &workspace,
                      const float *coarseForces, const uint8_t *coarseLabels, const float *forceImage,
                      uint8_t *labelImage);
bool planLabelBoxesSse2(const UpsampleGeometry &geometry, const ExpansionWorkspace &workspace,
                        const uint8_t *coarseLabels);
void expandForcesAvx2(const UpsampleGeometry &geometry, const ExpansionWorkspace &workspace,
                      const float *coarseForces, float *forceImage);
void expandLabelsAvx2(LabelPass pass, const UpsampleGeometry &geometry, const ExpansionWorkspace &workspace,
                      const float *coarseForces, const uint8_t *coarseLabels, const float *forceImage,
                      uint8_t *labelImage);
bool planLabelBoxesAvx2(const UpsampleGeometry &geometry, const ExpansionWorkspace &workspace,
                        const uint8_t *coarseLabels);
void expandForcesNeon(const UpsampleGeometry &geometry, const ExpansionWorkspace &workspace,
                      const float *coarseForces, float *forceImage);
void expandLabelsNeon(LabelPass pass, const UpsampleGeometry &geometry, const ExpansionWorkspace &workspace,
                      const float *coarseForces, const uint8_t *coarseLabels, const float *forceImage,
                      uint8_t *labelImage);
bool planLabelBoxesNeon(const UpsampleGeometry &geometry, const ExpansionWorkspace &workspace,
                        const uint8_t *coarseLabels);

}  // namespace tavrel
