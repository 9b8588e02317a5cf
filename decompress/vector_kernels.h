// The expansion loops of the vector paths, written once over a small set of
// lane operations (`Lanes`) and instantiated by one translation unit per
// instruction set. Vectors run ACROSS output cells: each lane computes one
// cell's value with exactly the products and the order of sums of the scalar
// reference, ((t0 + t1) + t2) + t3 in tap order, in single precision and
// without fused multiply-add. Cells left over at the end of a row take the
// same expression one at a time.
//
// Everything here has internal linkage: the translation units that include it
// are compiled for different instruction sets, and no function of one may be
// shared with another.
//
// The lane operations a `Lanes` type provides:
//   Float, Mask, lanes                  vector of floats, lane mask, lane count
//   load, store, broadcast              unaligned loads and stores
//   mul, add                            one IEEE operation per lane
//   keepNonNegative(x)                  x < 0 ? +0.0 : x; -0.0 and NaN stay
//   atLeast, greater, equal             ordered compares (false for NaN)
//   both, either, butNot, bits          mask logic; bits gives one bit per lane
//   select(mask, a, b)                  a where the mask is set, else b
//   noContact(labels)                   lanes whose label byte is noContactLabel
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

#include "decompression_state.h"

namespace tavrel {
namespace {

// Byte masks of up to eight lanes: entry m has byte i all ones where bit i of
// m is set, so that label bytes of chosen lanes can be replaced in one step.
struct LaneByteMasks {
    uint64_t of[256];
    constexpr LaneByteMasks() : of()
    {
        for (int m = 0; m < 256; ++m) {
            for (int lane = 0; lane < 8; ++lane) {
                if (((m >> lane) & 1) != 0) {
                    of[m] |= uint64_t{0xFF} << (8 * lane);
                }
            }
        }
    }
};
constexpr LaneByteMasks laneByteMasks{};

// out[i] = ((r0[i] * w[0] + r1[i] * w[1]) + r2[i] * w[2]) + r3[i] * w[3] for
// i < count: the vertical interpolation of `count` coarse columns at one
// output row, r0 .. r3 being the coarse rows at offsets -1 .. +2.
template <class Lanes>
void interpolateRow(float *out, const float *r0, const float *r1, const float *r2, const float *r3,
                    const float *w, int32_t count)
{
    const typename Lanes::Float w0 = Lanes::broadcast(w[0]);
    const typename Lanes::Float w1 = Lanes::broadcast(w[1]);
    const typename Lanes::Float w2 = Lanes::broadcast(w[2]);
    const typename Lanes::Float w3 = Lanes::broadcast(w[3]);
    int32_t i = 0;
    for (; i + Lanes::lanes <= count; i += Lanes::lanes) {
        const typename Lanes::Float s01 =
            Lanes::add(Lanes::mul(Lanes::load(r0 + i), w0), Lanes::mul(Lanes::load(r1 + i), w1));
        const typename Lanes::Float s012 = Lanes::add(s01, Lanes::mul(Lanes::load(r2 + i), w2));
        Lanes::store(out + i, Lanes::add(s012, Lanes::mul(Lanes::load(r3 + i), w3)));
    }
    for (; i < count; ++i) {
        out[i] = ((r0[i] * w[0] + r1[i] * w[1]) + r2[i] * w[2]) + r3[i] * w[3];
    }
}

// Repeats each of `count` values `scale` times: expanded[e] = values[e / scale]
// for e < count * scale. Writes up to one vector past the end.
template <class Lanes>
void repeatValues(float *expanded, const float *values, int32_t count, int32_t scale)
{
    for (int32_t i = 0; i < count; ++i) {
        const typename Lanes::Float v = Lanes::broadcast(values[i]);
        float *to = expanded + static_cast<size_t>(i) * static_cast<size_t>(scale);
        for (int32_t o = 0; o < scale; o += Lanes::lanes) {
            Lanes::store(to + o, v);
        }
    }
}

// The horizontal taps of one lane group. `expanded` holds the vertically
// interpolated coarse columns repeated colScale times, arranged so that the
// taps of the output column at index e are expanded[e + t * scale] for
// t = 0 .. 3; the column weights come from the tap table at `phase`.
template <class Lanes>
typename Lanes::Float horizontalTaps(const float *expanded, int32_t scale, const float *taps,
                                     int32_t tapStride, int32_t phase)
{
    const float *v0 = taps + phase;
    const float *v1 = v0 + tapStride;
    const float *v2 = v1 + tapStride;
    const float *v3 = v2 + tapStride;
    const typename Lanes::Float s01 =
        Lanes::add(Lanes::mul(Lanes::load(v0), Lanes::load(expanded)),
                   Lanes::mul(Lanes::load(v1), Lanes::load(expanded + scale)));
    const typename Lanes::Float s012 =
        Lanes::add(s01, Lanes::mul(Lanes::load(v2), Lanes::load(expanded + 2 * scale)));
    return Lanes::add(s012, Lanes::mul(Lanes::load(v3), Lanes::load(expanded + 3 * scale)));
}

// The same sum for one output column.
inline float horizontalTap(const float *expanded, int32_t scale, const float *taps, int32_t tapStride,
                           int32_t phase)
{
    const float *v0 = taps + phase;
    const float *v1 = v0 + tapStride;
    const float *v2 = v1 + tapStride;
    const float *v3 = v2 + tapStride;
    return ((v0[0] * expanded[0] + v1[0] * expanded[scale]) + v2[0] * expanded[2 * scale]) +
           v3[0] * expanded[3 * scale];
}

// The last output column of a row: entry colScale of the column weights, on
// the coarse columns numCols - 3 .. numCols (the last one outside the grid).
inline float lastColumnValue(const float *columns, const float *lastWeights)
{
    return ((lastWeights[0] * columns[0] + lastWeights[1] * columns[1]) + lastWeights[2] * columns[2]) +
           lastWeights[3] * columns[3];
}

template <class Lanes>
void expandForcesWith(const UpsampleGeometry &geometry, const ExpansionWorkspace &workspace,
                      const float *coarseForces, float *forceImage)
{
    const int32_t cols = geometry.numCols;
    const int32_t lastRowSegment = geometry.numRows - 2;
    const int32_t scale = geometry.colScale;
    const int32_t outCols = geometry.outCols;
    const int32_t regular = outCols - 1;  // every output column but the last
    const int32_t period = workspace.tapPeriod;
    const int32_t tapStride = workspace.tapStride;
    const float *taps = workspace.tapWeights;
    const float *lastWeights = geometry.colWeights + 4 * static_cast<size_t>(scale);

    // columns[c + 1] is the vertical value of coarse column c, for c from -1
    // (outside, 0.0) to numCols (outside, 0.0).
    float *columns = workspace.columnValues;
    columns[0] = 0.0f;
    columns[cols + 1] = 0.0f;
    // Output column C has its taps at expanded[C + t * scale]: each coarse
    // column c is repeated over expanded[(c + 1) * scale ...]. At scale 1
    // that is the column values themselves.
    const float *expanded = scale == 1 ? columns : workspace.expanded;

    for (int32_t outRow = 0; outRow < geometry.outRows; ++outRow) {
        int32_t y = outRow / geometry.rowScale;
        if (y > lastRowSegment) {
            y = lastRowSegment;
        }
        const int32_t j = outRow - y * geometry.rowScale;
        const size_t row = static_cast<size_t>(y);
        const size_t stride = static_cast<size_t>(cols);
        const float *above = y == 0 ? workspace.zeroRow : coarseForces + (row - 1) * stride;
        const float *below = y == lastRowSegment ? workspace.zeroRow : coarseForces + (row + 2) * stride;
        interpolateRow<Lanes>(columns + 1, above, coarseForces + row * stride,
                              coarseForces + (row + 1) * stride, below,
                              geometry.rowWeights + 4 * static_cast<size_t>(j), cols);
        if (scale > 1) {
            repeatValues<Lanes>(workspace.expanded, columns, cols + 2, scale);
        }

        float *out = forceImage + static_cast<size_t>(outRow) * static_cast<size_t>(outCols);
        int32_t column = 0;
        int32_t phase = 0;
        for (; column + Lanes::lanes <= regular; column += Lanes::lanes) {
            const typename Lanes::Float value =
                horizontalTaps<Lanes>(expanded + column, scale, taps, tapStride, phase);
            Lanes::store(out + column, Lanes::keepNonNegative(value));
            phase += Lanes::lanes;
            if (phase == period) {
                phase = 0;
            }
        }
        for (; column < regular; ++column, ++phase) {
            const float value = horizontalTap(expanded + column, scale, taps, tapStride, phase);
            out[column] = value < 0.0f ? 0.0f : value;
        }
        const float value = lastColumnValue(columns + cols - 2, lastWeights);
        out[regular] = value < 0.0f ? 0.0f : value;
    }
}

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

// Merges one label's values over output columns first .. end - 1 of a row;
// the taps of column C are at expanded[C - first + t * scale].
template <class Lanes>
void mergeLabelRun(uint8_t *labelRow, float *best, const float *expanded, int32_t scale,
                   const ExpansionWorkspace &workspace, int32_t first, int32_t end, uint8_t label,
                   const TieContext &tie)
{
    const int32_t period = workspace.tapPeriod;
    const int32_t tapStride = workspace.tapStride;
    const float *taps = workspace.tapWeights;
    const typename Lanes::Float threshold = Lanes::broadcast(labelThreshold);
    const uint64_t labelBytes = uint64_t{label} * 0x0101010101010101u;
    // Runs start on a segment boundary, where the column weights start over.
    int32_t phase = 0;
    int32_t column = first;
    for (; column + Lanes::lanes <= end; column += Lanes::lanes) {
        const typename Lanes::Float value =
            horizontalTaps<Lanes>(expanded + (column - first), scale, taps, tapStride, phase);
        phase += Lanes::lanes;
        if (phase >= period) {
            phase -= period;
        }
        const typename Lanes::Mask reaches = Lanes::atLeast(value, threshold);
        if (Lanes::bits(reaches) == 0) {
            continue;
        }
        const typename Lanes::Float held = Lanes::load(best + column);
        const typename Lanes::Mask free = Lanes::noContact(labelRow + column);
        const typename Lanes::Mask take =
            Lanes::both(reaches, Lanes::either(free, Lanes::greater(value, held)));
        const unsigned takeBits = Lanes::bits(take);
        if (takeBits != 0) {
            Lanes::store(best + column, Lanes::select(take, value, held));
            const uint64_t mask = laneByteMasks.of[takeBits];
            uint64_t bytes = 0;
            std::memcpy(&bytes, labelRow + column, Lanes::lanes);
            bytes = (bytes & ~mask) | (labelBytes & mask);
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
    for (; column < end; ++column, ++phase) {
        if (phase >= period) {
            phase -= period;
        }
        const float value = horizontalTap(expanded + (column - first), scale, taps, tapStride, phase);
        mergeCell(labelRow, best, column, value, label, tie, column / scale);
    }
}

// Lists, per coarse row, the columns and labels of its labelled cells.
inline void listLabelledCells(const UpsampleGeometry &geometry, const ExpansionWorkspace &workspace,
                              const uint8_t *coarseLabels)
{
    const int32_t cols = geometry.numCols;
    const __m128i background = _mm_set1_epi8(static_cast<char>(noContactLabel));
    int32_t count = 0;
    for (int32_t row = 0; row < geometry.numRows; ++row) {
        workspace.rowStart[row] = count;
        const uint8_t *line = coarseLabels + static_cast<size_t>(row) * static_cast<size_t>(cols);
        int32_t c = 0;
        for (; c + 16 <= cols; c += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(line + c));
            unsigned labelled = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, background))) & 0xFFFFu;
            while (labelled != 0) {
                const int32_t at = c + __builtin_ctz(labelled);
                labelled &= labelled - 1;
                workspace.labelledColumn[count] = static_cast<uint8_t>(at);
                workspace.labelledValue[count] = line[at];
                ++count;
            }
        }
        for (; c < cols; ++c) {
            if (line[c] != noContactLabel) {
                workspace.labelledColumn[count] = static_cast<uint8_t>(c);
                workspace.labelledValue[count] = line[c];
                ++count;
            }
        }
    }
    workspace.rowStart[geometry.numRows] = count;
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

template <class Lanes>
void expandLabelsWith(const UpsampleGeometry &geometry, const ExpansionWorkspace &workspace,
                      const float *coarseForces, const uint8_t *coarseLabels, uint8_t *labelImage)
{
    const int32_t cols = geometry.numCols;
    const int32_t rows = geometry.numRows;
    const int32_t segments = cols - 1;
    const int32_t lastRowSegment = rows - 2;
    const int32_t scale = geometry.colScale;
    const size_t outCols = static_cast<size_t>(geometry.outCols);
    const size_t stride = static_cast<size_t>(cols);
    const float *lastWeights = geometry.colWeights + 4 * static_cast<size_t>(scale);

    listLabelledCells(geometry, workspace, coarseLabels);

    uint8_t present[256];
    for (int32_t y = 0; y <= lastRowSegment; ++y) {
        const int32_t n = y == lastRowSegment ? geometry.rowScale + 1 : geometry.rowScale;
        uint8_t *firstOut = labelImage + static_cast<size_t>(y) * static_cast<size_t>(geometry.rowScale) * outCols;

        // The labels of coarse rows y - 1 .. y + 2, in any order, each with the
        // set of columns where it appears.
        const int32_t firstRow = y > 0 ? y - 1 : 0;
        const int32_t lastRow = y + 2 < rows ? y + 2 : rows - 1;
        int32_t presentCount = 0;
        for (int32_t i = workspace.rowStart[firstRow]; i < workspace.rowStart[lastRow + 1]; ++i) {
            const uint8_t label = workspace.labelledValue[i];
            const int32_t column = workspace.labelledColumn[i];
            uint64_t *bits = workspace.columnBits + 4 * static_cast<size_t>(label);
            if (workspace.labelPresent[label] == 0) {
                workspace.labelPresent[label] = 1;
                present[presentCount++] = label;
                bits[0] = bits[1] = bits[2] = bits[3] = 0;
            }
            bits[column >> 6] |= uint64_t{1} << (column & 63);
        }
        if (presentCount == 0) {
            std::memset(firstOut, noContactLabel, static_cast<size_t>(n) * outCols);
            continue;
        }

        // Runs of column segments whose neighbourhood holds each label, with
        // the label's masked coarse rows y - 1 .. y + 2 over the run's taps.
        int32_t runCount = 0;
        int32_t maskedUsed = 0;
        for (int32_t p = 0; p < presentCount; ++p) {
            const uint8_t label = present[p];
            workspace.labelPresent[label] = 0;
            const ColumnSet reached =
                segmentsReached(workspace.columnBits + 4 * static_cast<size_t>(label), segments);
            int32_t x = nextBit(reached, 0, true);
            while (x < segments) {
                const int32_t end = nextBit(reached, x, false);
                LabelRun &run = workspace.runs[runCount++];
                run.xFirst = x;
                run.xLast = (end < segments ? end : segments) - 1;
                run.label = label;
                run.masked = maskedUsed;
                const int32_t width = run.xLast - run.xFirst + 4;
                float *masked = workspace.maskedRows + maskedUsed;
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
                    const float *forces = coarseForces + static_cast<size_t>(row) * stride;
                    const uint8_t *labels = coarseLabels + static_cast<size_t>(row) * stride;
                    for (int32_t i = 0; i < width; ++i) {
                        const int32_t col = x - 1 + i;
                        to[i] = col >= 0 && col < cols && labels[col] == label ? forces[col] : 0.0f;
                    }
                }
                x = nextBit(reached, end, true);
            }
        }

        const TieContext tie{coarseLabels, cols, rows, y};
        for (int32_t j = 0; j < n; ++j) {
            uint8_t *labelRow = firstOut + static_cast<size_t>(j) * outCols;
            std::memset(labelRow, noContactLabel, outCols);
            const float *w = geometry.rowWeights + 4 * static_cast<size_t>(j);
            for (int32_t r = 0; r < runCount; ++r) {
                const LabelRun &run = workspace.runs[r];
                const int32_t width = run.xLast - run.xFirst + 4;
                const float *masked = workspace.maskedRows + run.masked;
                // columns[i] is the label's vertical value at coarse column xFirst - 1 + i.
                float *columns = workspace.columnValues;
                interpolateRow<Lanes>(columns, masked, masked + width, masked + 2 * width,
                                      masked + 3 * width, w, width);
                const float *expanded = columns;
                if (scale > 1) {
                    repeatValues<Lanes>(workspace.expanded, columns, width, scale);
                    expanded = workspace.expanded;
                }
                mergeLabelRun<Lanes>(labelRow, workspace.bestValues, expanded, scale, workspace,
                                     run.xFirst * scale, (run.xLast + 1) * scale, run.label, tie);
                if (run.xLast == segments - 1) {
                    const float value = lastColumnValue(columns + width - 4, lastWeights);
                    mergeCell(labelRow, workspace.bestValues, geometry.outCols - 1, value, run.label, tie,
                              run.xLast);
                }
            }
        }
    }
}

}  // namespace
}  // namespace tavrel
