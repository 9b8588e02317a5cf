// The box pass: labels at scale 1 along both axes on grids of more than
// cellPassGridCells cells, when the boxes of the labels present cover at
// most boxCellsPerImage of the image (planLabelBoxes decides, per frame).
// Each label is merged on its own over the box of segments its cells reach.
// Equal to the reference: outside its box a label's value is 0.0 or NaN and
// never claims a cell; inside, its masked rows are interpolated down and
// across with the reference's products and order of sums, and exact ties
// are settled by the reference's scan, so the order of the boxes does not
// matter.

#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "expand/label_merge.h"

namespace tavrel {
namespace {

// At scale 1 along both axes every output cell is a segment of its own (the
// last output row and column take entry 1 of the last segments' weights), and
// a label's value can reach the threshold only at cells whose neighbourhood
// holds one of its cells: the segments from two (or one, see below) before
// its first row and column to one after its last. Each label present is then
// taken on its own over that box: its masked coarse rows (its own forces, 0.0
// elsewhere) are made once each, interpolated down and across exactly as the
// reference does, and merged into the label image with one best value per
// output cell; cells of the box whose neighbourhood lacks the label get the
// value 0.0 and are never claimed. The order in which labels are merged does
// not matter: exact ties are settled by the neighbourhood's scan.
//
// Grids of at most cellPassGridCells cells take the cell pass at scale 1
// whatever the frame holds: there the box pass's fixed work (listing the
// labelled cells, making the boxes) costs about as much as the cell pass
// with few contacts, and contacts soon crowd such a grid.

// Boxes pay per cell they cover and per label; when together they cover
// more than `boxCellsPerImage` of the image's cells (contacts crowding the
// grid, or labels scattered far apart), the cell pass takes the frame.
inline constexpr float boxCellsPerImage = 0.5f;

// Lists the labelled cells of the frame and makes each label's box of
// segments into the workspace's plan; false when the boxes together cover
// more than boxCellsPerImage of the image.
template <class Lanes>
bool planLabelBoxes(const UpsampleGeometry &geometry, const ExpansionWorkspace &workspace,
                    const uint8_t *coarseLabels)
{
    listLabelledCells<Lanes>(geometry, workspace, coarseLabels);
    const int32_t cols = geometry.numCols;
    const int32_t rows = geometry.numRows;
    const int32_t segments = cols - 1;
    const int32_t lastRowSegment = rows - 2;

    // Each label's box of coarse cells, from the lists of labelled cells.
    uint8_t boxOf[256];
    std::memset(boxOf, 0xFF, sizeof boxOf);
    LabelBoxes &plan = *workspace.boxes.plan;
    uint8_t *const label = plan.label;
    int16_t top[256], bottom[256], left[256], right[256];
    int32_t count = 0;
    for (int32_t row = 0; row < rows; ++row) {
        const int32_t end = workspace.labelled.rowStart[row + 1];
        for (int32_t i = workspace.labelled.rowStart[row]; i < end;) {
            // A stretch of the row's labelled cells with one label: its
            // columns rise, so the first and the last one bound it.
            const uint8_t value = workspace.labelled.value[i];
            const int16_t first = workspace.labelled.column[i];
            while (i + 1 < end && workspace.labelled.value[i + 1] == value) {
                ++i;
            }
            const int16_t last = workspace.labelled.column[i];
            ++i;
            uint8_t box = boxOf[value];
            if (box == 0xFF) {
                box = static_cast<uint8_t>(count++);
                boxOf[value] = box;
                label[box] = value;
                top[box] = static_cast<int16_t>(row);
                left[box] = first;
                right[box] = last;
            }
            bottom[box] = static_cast<int16_t>(row);
            left[box] = first < left[box] ? first : left[box];
            right[box] = last > right[box] ? last : right[box];
        }
    }

    // The segments each box reaches, and what they cost together. A segment
    // whose neighbourhood holds the label only in the row (or column) at
    // offset +2 gets from it sums of 0.0 and of products with entry 0's
    // weight for +2 (every segment but the last uses entry 0 alone at scale
    // 1); where that weight is 0.0, as the kernel makes it, the value is 0.0
    // or NaN and never claims a cell, so the box starts one segment later.
    const int32_t reachUp = geometry.rowWeights[3] == 0.0f ? 1 : 2;
    const int32_t reachLeft = geometry.colWeights[3] == 0.0f ? 1 : 2;
    int32_t *const yFirst = plan.yFirst;
    int32_t *const yLast = plan.yLast;
    int32_t *const xFirst = plan.xFirst;
    int32_t *const xLast = plan.xLast;
    size_t boxCells = 0;
    for (int32_t b = 0; b < count; ++b) {
        yFirst[b] = top[b] >= reachUp ? top[b] - reachUp : 0;
        yLast[b] = bottom[b] + 1 <= lastRowSegment ? bottom[b] + 1 : lastRowSegment;
        xFirst[b] = left[b] >= reachLeft ? left[b] - reachLeft : 0;
        xLast[b] = right[b] + 1 <= segments - 1 ? right[b] + 1 : segments - 1;
        boxCells += static_cast<size_t>(yLast[b] - yFirst[b] + 2) * static_cast<size_t>(xLast[b] - xFirst[b] + 2);
    }
    plan.count = count;
    return static_cast<float>(boxCells) <= boxCellsPerImage * static_cast<float>(outputCells(geometry));
}

// Runs the plan made by planLabelBoxes for the same frame. Everything it
// calls is inlined into it: its rows are short, and the calls per row would
// cost as much as their work.
template <class Lanes>
[[gnu::flatten]] void expandLabelsByBoxes(const UpsampleGeometry &geometry, const ExpansionWorkspace &workspace,
                                         const float *coarseForces, const uint8_t *coarseLabels,
                                         uint8_t *labelImage)
{
    const int32_t cols = geometry.numCols;
    const int32_t rows = geometry.numRows;
    const int32_t segments = cols - 1;
    const int32_t lastRowSegment = rows - 2;
    const size_t stride = static_cast<size_t>(cols);
    const size_t outCols = static_cast<size_t>(geometry.outCols);
    const float *lastWeights = geometry.colWeights + 4 * static_cast<size_t>(geometry.colScale);
    const LabelBoxes &plan = *workspace.boxes.plan;
    const int32_t count = plan.count;
    const uint8_t *const label = plan.label;
    const int32_t *const yFirst = plan.yFirst;
    const int32_t *const yLast = plan.yLast;
    const int32_t *const xFirst = plan.xFirst;
    const int32_t *const xLast = plan.xLast;

    std::memset(labelImage, noContactLabel, outputCells(geometry));
    const size_t rowFloats = static_cast<size_t>(workspace.boxes.rowFloats);
    for (int32_t b = 0; b < count; ++b) {
        // Coarse columns xFirst - 1 .. xLast + 2, in whole vectors; the lanes
        // past them are never merged. Each step runs over the whole box
        // before the next one reads its rows: a vector read right after the
        // narrower or shifted writes that made it would wait for them.
        const int32_t width = xLast[b] - xFirst[b] + 4;
        const int32_t vectorWidth = (width + Lanes::lanes - 1) / Lanes::lanes * Lanes::lanes;
        // Masked coarse rows yFirst - 1 .. yLast + 2.
        const int32_t maskedCount = yLast[b] - yFirst[b] + 4;
        for (int32_t m = 0; m < maskedCount; ++m) {
            const int32_t row = yFirst[b] - 1 + m;
            float *to = workspace.boxes.masked + static_cast<size_t>(m) * rowFloats;
            if (row < 0 || row >= rows) {
                for (int32_t i = 0; i < vectorWidth; ++i) {
                    to[i] = 0.0f;
                }
                continue;
            }
            maskRow<Lanes>(to, coarseForces + static_cast<size_t>(row) * stride,
                           coarseLabels + static_cast<size_t>(row) * stride, cols, xFirst[b] - 1, width, label[b],
                           (rows - row) * cols);
        }
        // Their vertical interpolation, one row per output row; the last row
        // segment also covers the last output row, with entry 1.
        const int32_t outCount = yLast[b] - yFirst[b] + 1 + (yLast[b] == lastRowSegment ? 1 : 0);
        for (int32_t o = 0; o < outCount; ++o) {
            const int32_t y = yFirst[b] + o <= lastRowSegment ? yFirst[b] + o : lastRowSegment;
            const int32_t j = yFirst[b] + o - y;
            const float *m = workspace.boxes.masked + static_cast<size_t>(y - yFirst[b]) * rowFloats;
            interpolateRow<Lanes>(workspace.boxes.vertical + static_cast<size_t>(o) * rowFloats, m, m + rowFloats,
                                  m + 2 * rowFloats, m + 3 * rowFloats,
                                  geometry.rowWeights + 4 * static_cast<size_t>(j), vectorWidth);
        }
        // Across, merged into the label image.
        for (int32_t o = 0; o < outCount; ++o) {
            const int32_t y = yFirst[b] + o <= lastRowSegment ? yFirst[b] + o : lastRowSegment;
            const size_t outRow = static_cast<size_t>(yFirst[b] + o);
            const TieContext tie{coarseLabels, cols, rows, y};
            uint8_t *labelRow = labelImage + outRow * outCols;
            float *best = workspace.boxes.bestImage + outRow * outCols;
            const float *columns = workspace.boxes.vertical + static_cast<size_t>(o) * rowFloats;
            LabelRowSink<Lanes> sink{labelRow, best, label[b], 1, geometry.outCols, tie};
            spreadColumns<Lanes, 1>(columns, 1, workspace, xFirst[b], xLast[b] + 1, geometry.colWeights, sink);
            if (xLast[b] == segments - 1) {
                const float value = columnValue(columns + width - 4, lastWeights);
                mergeCell(labelRow, best, geometry.outCols - 1, value, label[b], tie, xLast[b]);
            }
        }
    }
}

}  // namespace
}  // namespace tavrel
