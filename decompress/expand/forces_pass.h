// The force pass, the one way every vector path expands the force image.
// Each output row is made in two steps: the vertical interpolation of every
// coarse column at that row (the four coarse rows around its row segment,
// the rows outside the grid 0.0), then the horizontal pass over the output
// columns, clamped below at 0.0. Each output value is the reference's own
// expression: the vertical value of a coarse column is what interpolateColumn
// gives for it, and the horizontal sum takes the same four of them with the
// same weights in the same order; only the reference's sliding window of
// columns is replaced by a whole row of them.

#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "expand/rows.h"

namespace tavrel {
namespace {

// Stores clamped forces into one row of the force image.
template <class Lanes>
struct ForceRowSink {
    float *out;
    bool wholeVectorAt(int32_t) const { return false; }
    void lanesUpTo(int32_t, typename Lanes::Float, int32_t) {}
    void lanes(int32_t column, typename Lanes::Float value) { Lanes::store(out + column, Lanes::keepNonNegative(value)); }
    void single(int32_t column, float value) { out[column] = value < 0.0f ? 0.0f : value; }
};

template <class Lanes>
void expandForcesWith(const UpsampleGeometry &geometry, const ExpansionWorkspace &workspace,
                      const float *coarseForces, float *forceImage)
{
    const int32_t cols = geometry.numCols;
    const int32_t lastRowSegment = geometry.numRows - 2;
    const int32_t scale = geometry.colScale;
    const int32_t outCols = geometry.outCols;
    const float *lastWeights = geometry.colWeights + 4 * static_cast<size_t>(scale);

    // columns[c + 1] is the vertical value of coarse column c, for c from -1
    // (outside, 0.0) to numCols (outside, 0.0).
    float *columns = workspace.rows.columnValues;
    columns[0] = 0.0f;
    columns[cols + 1] = 0.0f;

    for (int32_t outRow = 0; outRow < geometry.outRows; ++outRow) {
        int32_t y = outRow / geometry.rowScale;
        if (y > lastRowSegment) {
            y = lastRowSegment;
        }
        const int32_t j = outRow - y * geometry.rowScale;
        const size_t row = static_cast<size_t>(y);
        const size_t stride = static_cast<size_t>(cols);
        const float *above = y == 0 ? workspace.rows.zeroRow : coarseForces + (row - 1) * stride;
        const float *below = y == lastRowSegment ? workspace.rows.zeroRow : coarseForces + (row + 2) * stride;
        interpolateRow<Lanes>(columns + 1, above, coarseForces + row * stride,
                              coarseForces + (row + 1) * stride, below,
                              geometry.rowWeights + 4 * static_cast<size_t>(j), cols);

        float *out = forceImage + static_cast<size_t>(outRow) * static_cast<size_t>(outCols);
        ForceRowSink<Lanes> sink{out};
        horizontalPass<Lanes>(columns, scale, workspace, 0, cols - 2, geometry.colWeights, sink);
        sink.single(outCols - 1, columnValue(columns + cols - 2, lastWeights));
    }
}

}  // namespace
}  // namespace tavrel
