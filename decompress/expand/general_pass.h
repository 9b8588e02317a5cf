// The general pass: labels at every geometry no other pass takes (grids of
// more than cellPassGridCells cells at scales above 1, small grids at column
// scales the segment pass does not cover). Row segment by row segment, the
// labels present in its coarse rows are found from the rows' label sets;
// a segment whose neighbourhood holds one label and no other force is
// labelled from the force values, and each label of the other segments is
// merged from its masked coarse rows, a run of segments at a time. Equal to
// the reference: the force value of a one-label segment is that label's
// masked value, and every masked value is formed with the reference's
// products and order of sums, exact ties settled by the reference's scan.

#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "expand/label_merge.h"

namespace tavrel {
namespace {

// The label sets of a coarse row: its distinct labels, each with the set of
// columns where it appears. Four rows are kept, a row in slot row mod 4, so
// that the four rows of a row segment are at hand; a row is made when it
// first comes into view and replaces the one that has just left.
inline const RowLabelSets &rowLabelSets(const ExpansionWorkspace &workspace, int32_t row)
{
    RowLabelSets &sets = workspace.general.rowLabels[row & 3];
    if (sets.row == row) {
        return sets;
    }
    sets.row = row;
    sets.count = 0;
    uint8_t *entryOf = workspace.general.labelEntry;  // per label: its entry, or 255
    for (int32_t i = workspace.labelled.rowStart[row]; i < workspace.labelled.rowStart[row + 1]; ++i) {
        const uint8_t label = workspace.labelled.value[i];
        const int32_t column = workspace.labelled.column[i];
        if (entryOf[label] == 0xFF) {
            entryOf[label] = static_cast<uint8_t>(sets.count);
            sets.label[sets.count] = label;
            uint64_t *bits = sets.bits + 4 * static_cast<size_t>(sets.count);
            bits[0] = bits[1] = bits[2] = bits[3] = 0;
            ++sets.count;
        }
        sets.bits[4 * static_cast<size_t>(entryOf[label]) + static_cast<size_t>(column >> 6)] |= uint64_t{1}
                                                                                               << (column & 63);
    }
    for (int32_t e = 0; e < sets.count; ++e) {
        entryOf[sets.label[e]] = 0xFF;
    }
    return sets;
}

// 256-bit sets of coarse columns.
struct ColumnSet {
    uint64_t word[4];
};

// Bit x is set when any of columns x - 1 .. x + 2 is: the column segments
// whose neighbourhood holds one of the columns. Only bits below `segments`.
inline ColumnSet segmentsReached(const uint64_t *columns, int32_t segments)
{
    ColumnSet reached{};
    for (int k = 0; k < 4; ++k) {
        const uint64_t here = columns[k];
        const uint64_t lower = k > 0 ? columns[k - 1] : 0;
        const uint64_t higher = k < 3 ? columns[k + 1] : 0;
        const uint64_t fromLeft = (here << 1) | (lower >> 63);                 // column x - 1
        const uint64_t fromRight = (here >> 1) | (higher << 63);               // column x + 1
        const uint64_t fromRight2 = (here >> 2) | (higher << 62);              // column x + 2
        reached.word[k] = here | fromLeft | fromRight | fromRight2;
        const int32_t below = segments - 64 * k;
        if (below <= 0) {
            reached.word[k] = 0;
        } else if (below < 64) {
            reached.word[k] &= (uint64_t{1} << below) - 1;
        }
    }
    return reached;
}

// First bit at or after `from` that is set (or clear when `set` is false);
// 256 when there is none.
inline int32_t nextBit(const ColumnSet &set, int32_t from, bool wantSet)
{
    while (from < 256) {
        const int k = from >> 6;
        uint64_t word = wantSet ? set.word[k] : ~set.word[k];
        word &= ~uint64_t{0} << (from & 63);
        if (word != 0) {
            return 64 * k + __builtin_ctzll(word);
        }
        from = 64 * (k + 1);
    }
    return 256;
}

// Columns of a coarse row whose cell carries no label but a force other than
// 0.0 (NaN included): where one of these lies in a neighbourhood, a label's
// masked forces differ from the forces themselves.
template <class Lanes>
void findUnlabelledForces(const float *forces, const uint8_t *labelledColumns, int32_t labelledCount, int32_t cols,
                          uint64_t *bits)
{
    bits[0] = bits[1] = bits[2] = bits[3] = 0;
    int32_t c = 0;
    for (; c + Lanes::lanes <= cols; c += Lanes::lanes) {
        const uint64_t forced = Lanes::bits(Lanes::nonZero(Lanes::load(forces + c)));
        bits[c >> 6] |= forced << (c & 63);
    }
    for (; c < cols; ++c) {
        if (forces[c] != 0.0f) {
            bits[c >> 6] |= uint64_t{1} << (c & 63);
        }
    }
    for (int32_t i = 0; i < labelledCount; ++i) {
        const int32_t column = labelledColumns[i];
        bits[column >> 6] &= ~(uint64_t{1} << (column & 63));
    }
}

// Where a segment's neighbourhood holds one label only and every other cell
// there has force 0.0, the label's masked forces are the forces themselves
// (up to the sign of a zero), so its value at every output cell is the force
// image's value there, and the cell is the label's exactly when that value
// reaches the threshold. (The clamp of the force image changes only values
// below zero, which never reach it.) `candidates` holds, per output column,
// the label of such a segment or noContactLabel; this writes columns first ..
// end - 1 of the label row from them.
template <class Lanes>
void labelByForce(uint8_t *labelRow, const float *forces, const uint8_t *candidates, int32_t first, int32_t end)
{
    const typename Lanes::Float threshold = Lanes::broadcast(labelThreshold);
    int32_t column = first;
    for (; column + Lanes::lanes <= end; column += Lanes::lanes) {
        const unsigned reaches = Lanes::bits(Lanes::atLeast(Lanes::load(forces + column), threshold));
        uint64_t bytes = 0;
        std::memcpy(&bytes, candidates + column, Lanes::lanes);
        bytes |= ~laneByteMasks.of[reaches];
        std::memcpy(labelRow + column, &bytes, Lanes::lanes);
    }
    for (; column < end; ++column) {
        labelRow[column] = forces[column] >= labelThreshold ? candidates[column] : uint8_t{noContactLabel};
    }
}

// At scale 1 every output column is a segment of its own (the last column
// belongs to the last segment too): the same labelling from the force
// values, for the given segments of one label, eight columns at a time and
// without the candidate row.
template <class Lanes>
void labelSegmentsByForce(uint8_t *labelRow, const float *forces, const uint64_t *segmentsOfLabel, int32_t segments,
                          uint8_t label)
{
    const typename Lanes::Float threshold = Lanes::broadcast(labelThreshold);
    const uint64_t labelBytes = uint64_t{label} * 0x0101010101010101u;
    for (int k = 0; k < 4; ++k) {
        uint64_t word = segmentsOfLabel[k];
        while (word != 0) {
            const int group = __builtin_ctzll(word) >> 3;
            const unsigned groupBits = static_cast<unsigned>((word >> (8 * group)) & 0xFFu);
            word &= ~(uint64_t{0xFF} << (8 * group));
            const int32_t column = 64 * k + 8 * group;
            if (column + 8 <= segments) {
                unsigned reaches = 0;
                for (int32_t i = 0; i < 8; i += Lanes::lanes) {
                    reaches |= Lanes::bits(Lanes::atLeast(Lanes::load(forces + column + i), threshold)) << i;
                }
                reaches &= groupBits;
                if (reaches != 0) {
                    const uint64_t mask = laneByteMasks.of[reaches];
                    uint64_t bytes = 0;
                    std::memcpy(&bytes, labelRow + column, 8);
                    bytes = (bytes & ~mask) | (labelBytes & mask);
                    std::memcpy(labelRow + column, &bytes, 8);
                }
                continue;
            }
            for (int32_t i = 0; i < 8; ++i) {
                if (((groupBits >> i) & 1u) != 0 && forces[column + i] >= labelThreshold) {
                    labelRow[column + i] = label;
                }
            }
        }
    }
    // The last output column, entry 1 of the last segment.
    const int32_t last = segments - 1;
    if (((segmentsOfLabel[last >> 6] >> (last & 63)) & 1u) != 0 && forces[segments] >= labelThreshold) {
        labelRow[segments] = label;
    }
}


// `forceImage` is this frame's force image, or null for a frame without a
// force section, whose force image does not hold the expansion of the coarse
// forces; the values are then computed row by row where they are needed.
template <class Lanes>
void expandLabelsInGeneral(const UpsampleGeometry &geometry, const ExpansionWorkspace &workspace,
                           const float *coarseForces, const uint8_t *coarseLabels, const float *forceImage,
                           uint8_t *labelImage)
{
    const int32_t cols = geometry.numCols;
    const int32_t rows = geometry.numRows;
    const int32_t segments = cols - 1;
    const int32_t lastRowSegment = rows - 2;
    const int32_t scale = geometry.colScale;
    const size_t outCols = static_cast<size_t>(geometry.outCols);
    const size_t stride = static_cast<size_t>(cols);
    const float *lastWeights = geometry.colWeights + 4 * static_cast<size_t>(scale);

    listLabelledCells<Lanes>(geometry, workspace, coarseLabels);
    std::memset(workspace.general.unlabelledKnown, 0, static_cast<size_t>(rows));
    for (int32_t slot = 0; slot < 4; ++slot) {
        workspace.general.rowLabels[slot].row = -1;
    }
    // Every cell starts as background; the passes below write only where a
    // label may claim a cell.
    std::memset(labelImage, noContactLabel, outputCells(geometry));

    uint8_t present[256];
    for (int32_t y = 0; y <= lastRowSegment; ++y) {
        const int32_t n = y == lastRowSegment ? geometry.rowScale + 1 : geometry.rowScale;
        const size_t firstOutRow = static_cast<size_t>(y) * static_cast<size_t>(geometry.rowScale);

        // The labels of coarse rows y - 1 .. y + 2, in any order, each with the
        // set of columns where it appears; each coarse row's own sets are
        // made once, when the row first comes into view.
        const int32_t firstRow = y > 0 ? y - 1 : 0;
        const int32_t lastRow = y + 2 < rows ? y + 2 : rows - 1;
        int32_t presentCount = 0;
        for (int32_t row = firstRow; row <= lastRow; ++row) {
            const RowLabelSets &sets = rowLabelSets(workspace, row);
            for (int32_t e = 0; e < sets.count; ++e) {
                const uint8_t label = sets.label[e];
                const uint64_t *from = sets.bits + 4 * static_cast<size_t>(e);
                uint64_t *bits = workspace.general.columnBits + 4 * static_cast<size_t>(label);
                if (workspace.general.labelPresent[label] == 0) {
                    workspace.general.labelPresent[label] = 1;
                    present[presentCount++] = label;
                    bits[0] = from[0];
                    bits[1] = from[1];
                    bits[2] = from[2];
                    bits[3] = from[3];
                } else {
                    bits[0] |= from[0];
                    bits[1] |= from[1];
                    bits[2] |= from[2];
                    bits[3] |= from[3];
                }
            }
        }
        if (presentCount == 0) {
            continue;
        }

        // Segments whose neighbourhood holds two labels or more, or a force
        // without a label, are shared: there each label's masked forces are
        // needed. In the others the one label is taken from the force values.
        uint64_t unlabelled[4] = {0, 0, 0, 0};
        for (int32_t row = firstRow; row <= lastRow; ++row) {
            uint64_t *bits = workspace.general.unlabelledForces + 4 * static_cast<size_t>(row);
            if (workspace.general.unlabelledKnown[row] == 0) {
                findUnlabelledForces<Lanes>(coarseForces + static_cast<size_t>(row) * stride,
                                            workspace.labelled.column + workspace.labelled.rowStart[row],
                                            workspace.labelled.rowStart[row + 1] - workspace.labelled.rowStart[row], cols, bits);
                workspace.general.unlabelledKnown[row] = 1;
            }
            for (int k = 0; k < 4; ++k) {
                unlabelled[k] |= bits[k];
            }
        }
        ColumnSet shared = segmentsReached(unlabelled, segments);
        ColumnSet seen{};
        for (int32_t p = 0; p < presentCount; ++p) {
            uint64_t *bits = workspace.general.columnBits + 4 * static_cast<size_t>(present[p]);
            const ColumnSet reached = segmentsReached(bits, segments);
            for (int k = 0; k < 4; ++k) {
                bits[k] = reached.word[k];  // from here on: the label's segments
                shared.word[k] |= seen.word[k] & reached.word[k];
                seen.word[k] |= reached.word[k];
            }
        }

        // The candidate label of every output column of an unshared segment.
        // The candidate row holds noContactLabel everywhere else, before and
        // after this row segment.
        int32_t byForceFirst = segments, byForceLast = -1;
        for (int32_t p = 0; p < presentCount; ++p) {
            const uint8_t label = present[p];
            const uint64_t *bits = workspace.general.columnBits + 4 * static_cast<size_t>(label);
            for (int k = 0; k < 4; ++k) {
                uint64_t mine = bits[k] & ~shared.word[k];
                while (mine != 0) {
                    const int32_t x = 64 * k + __builtin_ctzll(mine);
                    mine &= mine - 1;
                    if (scale > 1) {
                        const int32_t count = x == segments - 1 ? scale + 1 : scale;
                        uint8_t *to = workspace.general.candidates + static_cast<size_t>(x) * static_cast<size_t>(scale);
                        for (int32_t i = 0; i < count; ++i) {
                            to[i] = label;
                        }
                    }
                    byForceFirst = x < byForceFirst ? x : byForceFirst;
                    byForceLast = x > byForceLast ? x : byForceLast;
                }
            }
        }

        // One masked run per label over its shared segments, gaps of up to
        // three segments bridged (there the label is absent or alone, and its
        // value changes nothing), with the label's masked coarse rows
        // y - 1 .. y + 2 over the run's taps.
        int32_t runCount = 0;
        int32_t maskedUsed = 0;
        for (int32_t p = 0; p < presentCount; ++p) {
            const uint8_t label = present[p];
            workspace.general.labelPresent[label] = 0;
            const uint64_t *bits = workspace.general.columnBits + 4 * static_cast<size_t>(label);
            ColumnSet mine{};
            for (int k = 0; k < 4; ++k) {
                mine.word[k] = bits[k] & shared.word[k];
            }
            int32_t x = nextBit(mine, 0, true);
            while (x < segments) {
                int32_t last = nextBit(mine, x, false) - 1;
                for (;;) {
                    const int32_t next = nextBit(mine, last + 1, true);
                    if (next >= segments || next - last > 4) {
                        break;
                    }
                    last = nextBit(mine, next, false) - 1;
                }
                last = last < segments ? last : segments - 1;
                LabelRun &run = workspace.general.runs[runCount++];
                run.xFirst = x;
                run.xLast = last;
                run.label = label;
                run.masked = maskedUsed;
                const int32_t width = last - x + 4;
                float *masked = workspace.general.maskedRows + maskedUsed;
                maskedUsed += 4 * width;
                for (int32_t a = 0; a < 4; ++a) {
                    const int32_t row = y - 1 + a;
                    float *to = masked + a * width;
                    if (row < 0 || row >= rows) {
                        for (int32_t i = 0; i < width; ++i) {
                            to[i] = 0.0f;
                        }
                        continue;
                    }
                    maskRow<Lanes>(to, coarseForces + static_cast<size_t>(row) * stride,
                                   coarseLabels + static_cast<size_t>(row) * stride, cols, x - 1, width, label,
                                   cols);
                }
                x = nextBit(mine, last + 1, true);
            }
        }

        // The output columns of the unshared segments, run by run.
        ColumnSet byForce{};
        for (int k = 0; k < 4; ++k) {
            byForce.word[k] = seen.word[k] & ~shared.word[k];
        }
        int32_t forceRuns[2 * 130];
        int32_t forceRunCount = 0;
        for (int32_t x = nextBit(byForce, 0, true); x < segments;) {
            const int32_t end = nextBit(byForce, x, false);
            const int32_t last = (end < segments ? end : segments) - 1;
            forceRuns[2 * forceRunCount] = x * scale;
            forceRuns[2 * forceRunCount + 1] = last == segments - 1 ? geometry.outCols : (last + 1) * scale;
            ++forceRunCount;
            x = nextBit(byForce, end, true);
        }

        const TieContext tie{coarseLabels, cols, rows, y};
        for (int32_t j = 0; j < n; ++j) {
            const size_t outRow = firstOutRow + static_cast<size_t>(j);
            uint8_t *labelRow = labelImage + outRow * outCols;
            const float *w = geometry.rowWeights + 4 * static_cast<size_t>(j);
            float *columns = workspace.rows.columnValues;

            if (byForceLast >= 0) {
                const float *forceRow = nullptr;
                if (forceImage != nullptr) {
                    forceRow = forceImage + outRow * outCols;
                } else {
                    // This row's force values over the unshared segments, as
                    // the force image would hold them.
                    const float *above =
                        y == 0 ? workspace.rows.zeroRow : coarseForces + static_cast<size_t>(y - 1) * stride;
                    const float *below =
                        y == lastRowSegment ? workspace.rows.zeroRow : coarseForces + static_cast<size_t>(y + 2) * stride;
                    columns[0] = 0.0f;
                    columns[cols + 1] = 0.0f;
                    interpolateRow<Lanes>(columns + 1, above, coarseForces + static_cast<size_t>(y) * stride,
                                          coarseForces + static_cast<size_t>(y + 1) * stride, below, w, cols);
                    ValueRowSink<Lanes> sink{workspace.rows.forceRow};
                    horizontalPass<Lanes>(columns + byForceFirst, scale, workspace, byForceFirst, byForceLast,
                                          geometry.colWeights, sink);
                    if (byForceLast == segments - 1) {
                        sink.single(geometry.outCols - 1, columnValue(columns + cols - 2, lastWeights));
                    }
                    forceRow = workspace.rows.forceRow;
                }
                if (scale == 1) {
                    for (int32_t p = 0; p < presentCount; ++p) {
                        const uint64_t *bits = workspace.general.columnBits + 4 * static_cast<size_t>(present[p]);
                        const uint64_t unshared[4] = {bits[0] & ~shared.word[0], bits[1] & ~shared.word[1],
                                                      bits[2] & ~shared.word[2], bits[3] & ~shared.word[3]};
                        labelSegmentsByForce<Lanes>(labelRow, forceRow, unshared, segments, present[p]);
                    }
                } else {
                    for (int32_t f = 0; f < forceRunCount; ++f) {
                        labelByForce<Lanes>(labelRow, forceRow, workspace.general.candidates, forceRuns[2 * f],
                                            forceRuns[2 * f + 1]);
                    }
                }
            }

            for (int32_t r = 0; r < runCount; ++r) {
                const LabelRun &run = workspace.general.runs[r];
                const int32_t width = run.xLast - run.xFirst + 4;
                const float *masked = workspace.general.maskedRows + run.masked;
                // columns[i] is the label's vertical value at coarse column
                // xFirst - 1 + i; whole vectors, past the run when it ends
                // within one (those lanes are never merged).
                const int32_t vectorWidth = (width + Lanes::lanes - 1) / Lanes::lanes * Lanes::lanes;
                interpolateRow<Lanes>(columns, masked, masked + width, masked + 2 * width, masked + 3 * width, w,
                                      vectorWidth);
                LabelRowSink<Lanes> sink{labelRow, workspace.general.bestValues, run.label, scale, geometry.outCols, tie};
                horizontalPass<Lanes>(columns, scale, workspace, run.xFirst, run.xLast, geometry.colWeights, sink);
                if (run.xLast == segments - 1) {
                    const float value = columnValue(columns + width - 4, lastWeights);
                    mergeCell(labelRow, workspace.general.bestValues, geometry.outCols - 1, value, run.label, tie,
                              run.xLast);
                }
            }
        }

        // The candidate row back to noContactLabel.
        for (int32_t f = 0; f < forceRunCount && scale > 1; ++f) {
            std::memset(workspace.general.candidates + forceRuns[2 * f], noContactLabel,
                        static_cast<size_t>(forceRuns[2 * f + 1] - forceRuns[2 * f]));
        }
    }
}

}  // namespace
}  // namespace tavrel
