// What the label passes share: merging one label's values into a row of the
// label image (the threshold, the best value so far, and exact ties settled
// by the order of the reference's scan), the masked coarse rows of one label,
// and the lists of labelled cells per coarse row.

#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "expand/rows.h"

namespace tavrel {
namespace {

// Everything the label merge needs to settle an exact tie.
struct TieContext {
    const uint8_t *coarseLabels;
    int32_t cols;
    int32_t rows;
    int32_t y;  // row segment
};

// Position of the first cell carrying `label` in the scan of the 4 x 4
// neighbourhood of segment (y, x): rows outer, columns inner. The scalar
// reference lists labels in this order, and the first listed keeps a cell on
// equal values. 16 when the label is not there.
inline int32_t firstPosition(const TieContext &tie, int32_t x, uint8_t label)
{
    for (int32_t a = 0; a < 4; ++a) {
        const int32_t row = tie.y - 1 + a;
        if (row < 0 || row >= tie.rows) {
            continue;
        }
        for (int32_t b = 0; b < 4; ++b) {
            const int32_t col = x - 1 + b;
            if (col >= 0 && col < tie.cols &&
                tie.coarseLabels[static_cast<size_t>(row) * static_cast<size_t>(tie.cols) +
                                 static_cast<size_t>(col)] == label) {
                return 4 * a + b;
            }
        }
    }
    return 16;
}

// One output cell of segment column x: the label takes the cell when its value
// reaches the threshold and beats the label holding it, or equals that value
// and comes first in the neighbourhood's scan.
inline void mergeCell(uint8_t *labelRow, float *best, int32_t column, float value, uint8_t label,
                      const TieContext &tie, int32_t x)
{
    if (!(value >= labelThreshold)) {
        return;
    }
    const uint8_t holder = labelRow[column];
    if (holder == noContactLabel || value > best[column]) {
        best[column] = value;
        labelRow[column] = label;
    } else if (value == best[column] && firstPosition(tie, x, label) < firstPosition(tie, x, holder)) {
        labelRow[column] = label;
    }
}

// Merges one label's values into a row of the label image: a value takes
// the cell when it reaches the threshold and beats the label holding it;
// exact ties are settled one cell at a time.
template <class Lanes>
struct LabelRowSink {
    uint8_t *labelRow;
    float *best;
    uint8_t label;
    int32_t scale;
    int32_t rowLength;  // output columns: no vector may reach past them
    const TieContext &tie;

    bool wholeVectorAt(int32_t column) const { return column + Lanes::lanes <= rowLength; }
    void lanes(int32_t column, typename Lanes::Float value) { merge(column, value, Lanes::lanes); }
    void lanesUpTo(int32_t column, typename Lanes::Float value, int32_t count) { merge(column, value, count); }
    void single(int32_t column, float value) { mergeCell(labelRow, best, column, value, label, tie, column / scale); }

    void merge(int32_t column, typename Lanes::Float value, int32_t count)
    {
        const typename Lanes::Mask reaches =
            Lanes::both(Lanes::atLeast(value, Lanes::broadcast(labelThreshold)), Lanes::firstLanes(count));
        if (Lanes::bits(reaches) == 0) {
            return;
        }
        const typename Lanes::Float held = Lanes::load(best + column);
        const typename Lanes::Mask free = Lanes::noContact(labelRow + column);
        const typename Lanes::Mask take = Lanes::both(reaches, Lanes::either(free, Lanes::greater(value, held)));
        const unsigned takeBits = Lanes::bits(take);
        if (takeBits != 0) {
            Lanes::store(best + column, Lanes::select(take, value, held));
            const uint64_t mask = laneByteMasks.of[takeBits];
            uint64_t bytes = 0;
            std::memcpy(&bytes, labelRow + column, Lanes::lanes);
            bytes = (bytes & ~mask) | ((uint64_t{label} * 0x0101010101010101u) & mask);
            std::memcpy(labelRow + column, &bytes, Lanes::lanes);
        }
        // Exact ties are rare: settle them one cell at a time.
        unsigned tieBits = Lanes::bits(Lanes::butNot(Lanes::both(reaches, Lanes::equal(value, held)), free));
        while (tieBits != 0) {
            const int32_t at = column + __builtin_ctz(tieBits);
            tieBits &= tieBits - 1;
            const int32_t x = at / scale;
            if (firstPosition(tie, x, label) < firstPosition(tie, x, labelRow[at])) {
                labelRow[at] = label;
            }
        }
    }
};

// Lists, per coarse row, the columns and labels of its labelled cells.
template <class Lanes>
void listLabelledCells(const UpsampleGeometry &geometry, const ExpansionWorkspace &workspace,
                       const uint8_t *coarseLabels)
{
    const int32_t cols = geometry.numCols;
    // Local copies: the byte stores below could otherwise alias them.
    uint8_t *const labelledColumn = workspace.labelled.column;
    uint8_t *const labelledValue = workspace.labelled.value;
    int32_t *const rowStart = workspace.labelled.rowStart;
    const int32_t rows = geometry.numRows;
    int32_t count = 0;
    for (int32_t row = 0; row < rows; ++row) {
        rowStart[row] = count;
        const uint8_t *line = coarseLabels + static_cast<size_t>(row) * static_cast<size_t>(cols);
        int32_t c = 0;
        for (; c + Lanes::byteLanes <= cols; c += Lanes::byteLanes) {
            uint32_t labelled = Lanes::labelledBytes(line + c);
            while (labelled != 0) {
                const int32_t at = c + __builtin_ctz(labelled);
                labelled &= labelled - 1;
                labelledColumn[count] = static_cast<uint8_t>(at);
                labelledValue[count] = line[at];
                ++count;
            }
        }
        if (c < cols && cols >= Lanes::byteLanes) {
            // The rest of the row: the row's last whole vector, without the
            // columns already looked at.
            const int32_t from = cols - Lanes::byteLanes;
            uint32_t labelled = Lanes::labelledBytes(line + from) >> (c - from);
            while (labelled != 0) {
                const int32_t at = c + __builtin_ctz(labelled);
                labelled &= labelled - 1;
                labelledColumn[count] = static_cast<uint8_t>(at);
                labelledValue[count] = line[at];
                ++count;
            }
            c = cols;
        }
        for (; c < cols; ++c) {
            if (line[c] != noContactLabel) {
                labelledColumn[count] = static_cast<uint8_t>(c);
                labelledValue[count] = line[c];
                ++count;
            }
        }
    }
    rowStart[rows] = count;
}

// to[i] is the force of coarse column first + i of a row where it carries
// `label`, and 0.0 where it carries another label or lies outside the grid.
// `readable` cells of both grids may be read from the row's start on (those
// of the rows below it too); whole vectors reaching past the row's end then
// set the columns beyond it to 0.0.
template <class Lanes>
void maskRow(float *to, const float *forces, const uint8_t *labels, int32_t cols, int32_t first, int32_t width,
             uint8_t label, int32_t readable)
{
    int32_t i = 0;
    for (; i < width && first + i < 0; ++i) {
        to[i] = 0.0f;
    }
    for (; i + Lanes::lanes <= width && first + i + Lanes::lanes <= readable; i += Lanes::lanes) {
        const int32_t col = first + i;
        const typename Lanes::Mask mine = Lanes::both(Lanes::labelIs(labels + col, label), Lanes::firstLanes(cols - col));
        Lanes::store(to + i, Lanes::select(mine, Lanes::load(forces + col), Lanes::broadcast(0.0f)));
    }
    for (; i < width; ++i) {
        const int32_t col = first + i;
        to[i] = col < cols && labels[col] == label ? forces[col] : 0.0f;
    }
}

}  // namespace
}  // namespace tavrel
