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
//   shiftIn<S>(low, high)               lanes S .. S + lanes - 1 of low, high
//   noContact(labels)                   lanes whose label byte is noContactLabel
//   Bytes, byteLanes                    vector of label bytes (or byte masks)
//   loadBytes, storeBytes, splatBytes   and minBytes, maxBytes, addBytes,
//   orBytes, andBytes, butNotBytes,     equalBytes, selectBytes, byteBits:
//                                       one byte operation per byte lane
//   packMasks(masks)                    byteLanes / lanes lane masks as bytes
//   labelWords(labels)                  lanes label bytes widened to words
//   wordsEqual, wordsGreater            compares of such words, as lane masks
//   splatWords, selectWords, wordBytes  and back to lanes bytes
//   chunk, withChunk                    the lanes bytes of chunk c of a Bytes
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#  include <emmintrin.h>
#endif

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

// The value of one output column at entry k of the column weights, from the
// vertical values of its four coarse columns.
inline float columnValue(const float *columns, const float *weights)
{
    return ((weights[0] * columns[0] + weights[1] * columns[1]) + weights[2] * columns[2]) +
           weights[3] * columns[3];
}

// The horizontal pass over the output columns first .. end - 1 of one row,
// all in column segments xFirst .. xLast (first = xFirst * colScale, end =
// (xLast + 1) * colScale; the last output column of the row, entry colScale
// of the weights, is left to the caller). `columns` holds the vertical values
// of coarse columns xFirst - 1 .. xLast + 2, so the taps of segment x are
// columns[x - xFirst + t] for t = 0 .. 3. Every value goes to the sink, a
// vector of Lanes::lanes columns at a time where it can, one at a time where
// it cannot: sink.lanes(column, value) and sink.single(column, value). A sink
// whose wholeVectorAt(column) is true also takes the last, partial vector of
// the range as one: sink.lanesUpTo(column, value, count) uses the first count
// lanes only.
//
// The arrangement depends on the scale, for the same sums in every lane:
//  - colScale a multiple of the lane count: every vector lies within one
//    segment, so its taps are four broadcasts;
//  - the lane count a multiple of colScale: a vector spans whole segments,
//    its taps are the column values spread over colScale lanes each, and the
//    weights are the same for every vector;
//  - otherwise the column values are first repeated colScale times, and each
//    vector loads its taps from there and its weights from the tap table.
template <class Lanes, int Spread, class Sink>
void spreadColumns(const float *columns, int32_t scale, const ExpansionWorkspace &workspace, int32_t first,
                   int32_t end, const float *colWeights, Sink &sink)
{
    using Float = typename Lanes::Float;
    const float *taps = workspace.tapWeights;
    const int32_t tapStride = workspace.tapStride;
    const Float w0 = Lanes::load(taps);
    const Float w1 = Lanes::load(taps + tapStride);
    const Float w2 = Lanes::load(taps + 2 * tapStride);
    const Float w3 = Lanes::load(taps + 3 * tapStride);
    int32_t column = first;
    for (; column + Lanes::lanes <= end; column += Lanes::lanes) {
        const float *at = columns + (column - first) / Spread;
        const Float s01 = Lanes::add(Lanes::mul(w0, Lanes::template spread<Spread>(at)),
                                     Lanes::mul(w1, Lanes::template spread<Spread>(at + 1)));
        const Float s012 = Lanes::add(s01, Lanes::mul(w2, Lanes::template spread<Spread>(at + 2)));
        sink.lanes(column, Lanes::add(s012, Lanes::mul(w3, Lanes::template spread<Spread>(at + 3))));
    }
    if (column < end && sink.wholeVectorAt(column)) {
        const float *at = columns + (column - first) / Spread;
        const Float s01 = Lanes::add(Lanes::mul(w0, Lanes::template spread<Spread>(at)),
                                     Lanes::mul(w1, Lanes::template spread<Spread>(at + 1)));
        const Float s012 = Lanes::add(s01, Lanes::mul(w2, Lanes::template spread<Spread>(at + 2)));
        sink.lanesUpTo(column, Lanes::add(s012, Lanes::mul(w3, Lanes::template spread<Spread>(at + 3))), end - column);
        return;
    }
    for (; column < end; ++column) {
        const int32_t local = column - first;
        sink.single(column, columnValue(columns + local / scale,
                                        colWeights + 4 * static_cast<size_t>(local % scale)));
    }
}

template <class Lanes, class Sink>
void horizontalPass(const float *columns, int32_t scale, const ExpansionWorkspace &workspace, int32_t xFirst,
                    int32_t xLast, const float *colWeights, Sink &sink)
{
    using Float = typename Lanes::Float;
    const int32_t first = xFirst * scale;
    const int32_t end = (xLast + 1) * scale;
    const float *taps = workspace.tapWeights;
    const int32_t tapStride = workspace.tapStride;

    if (scale % Lanes::lanes == 0) {
        // The four broadcast taps slide along: segment x + 1 shares three of
        // segment x's.
        Float b0 = Lanes::broadcast(columns[0]);
        Float b1 = Lanes::broadcast(columns[1]);
        Float b2 = Lanes::broadcast(columns[2]);
        if (scale == Lanes::lanes) {
            // One vector per segment, always with the same weights.
            const Float w0 = Lanes::load(taps);
            const Float w1 = Lanes::load(taps + tapStride);
            const Float w2 = Lanes::load(taps + 2 * tapStride);
            const Float w3 = Lanes::load(taps + 3 * tapStride);
            for (int32_t x = xFirst; x <= xLast; ++x) {
                const Float b3 = Lanes::broadcast(columns[x - xFirst + 3]);
                const Float s012 = Lanes::add(Lanes::add(Lanes::mul(w0, b0), Lanes::mul(w1, b1)), Lanes::mul(w2, b2));
                sink.lanes(x * scale, Lanes::add(s012, Lanes::mul(w3, b3)));
                b0 = b1;
                b1 = b2;
                b2 = b3;
            }
            return;
        }
        if (scale == 2 * Lanes::lanes) {
            // Two vectors per segment, each always with the same weights.
            const Float w0 = Lanes::load(taps);
            const Float w1 = Lanes::load(taps + tapStride);
            const Float w2 = Lanes::load(taps + 2 * tapStride);
            const Float w3 = Lanes::load(taps + 3 * tapStride);
            const Float u0 = Lanes::load(taps + Lanes::lanes);
            const Float u1 = Lanes::load(taps + tapStride + Lanes::lanes);
            const Float u2 = Lanes::load(taps + 2 * tapStride + Lanes::lanes);
            const Float u3 = Lanes::load(taps + 3 * tapStride + Lanes::lanes);
            for (int32_t x = xFirst; x <= xLast; ++x) {
                const Float b3 = Lanes::broadcast(columns[x - xFirst + 3]);
                const Float s012 = Lanes::add(Lanes::add(Lanes::mul(w0, b0), Lanes::mul(w1, b1)), Lanes::mul(w2, b2));
                sink.lanes(x * scale, Lanes::add(s012, Lanes::mul(w3, b3)));
                const Float t012 = Lanes::add(Lanes::add(Lanes::mul(u0, b0), Lanes::mul(u1, b1)), Lanes::mul(u2, b2));
                sink.lanes(x * scale + Lanes::lanes, Lanes::add(t012, Lanes::mul(u3, b3)));
                b0 = b1;
                b1 = b2;
                b2 = b3;
            }
            return;
        }
        for (int32_t x = xFirst; x <= xLast; ++x) {
            const Float b3 = Lanes::broadcast(columns[x - xFirst + 3]);
            const int32_t segmentStart = x * scale;
            for (int32_t k = 0; k < scale; k += Lanes::lanes) {
                const float *v = taps + k;
                const Float s01 = Lanes::add(Lanes::mul(Lanes::load(v), b0), Lanes::mul(Lanes::load(v + tapStride), b1));
                const Float s012 = Lanes::add(s01, Lanes::mul(Lanes::load(v + 2 * tapStride), b2));
                sink.lanes(segmentStart + k, Lanes::add(s012, Lanes::mul(Lanes::load(v + 3 * tapStride), b3)));
            }
            b0 = b1;
            b1 = b2;
            b2 = b3;
        }
        return;
    }
    if (scale == 1) {
        spreadColumns<Lanes, 1>(columns, scale, workspace, first, end, colWeights, sink);
        return;
    }
    if (scale == 2) {
        spreadColumns<Lanes, 2>(columns, scale, workspace, first, end, colWeights, sink);
        return;
    }
    if constexpr (Lanes::lanes == 8) {
        if (scale == 4) {
            spreadColumns<Lanes, 4>(columns, scale, workspace, first, end, colWeights, sink);
            return;
        }
    }

    // expanded[e] = columns[e / scale]: the taps of output column C are at
    // expanded[C - first + t * scale].
    float *expanded = workspace.expanded;
    repeatValues<Lanes>(expanded, columns, xLast - xFirst + 4, scale);
    const int32_t period = workspace.tapPeriod;
    int32_t phase = 0;  // segment starts, where the column weights start over
    int32_t column = first;
    for (; column + Lanes::lanes <= end; column += Lanes::lanes) {
        const float *e = expanded + (column - first);
        const float *v = taps + phase;
        const Float s01 = Lanes::add(Lanes::mul(Lanes::load(v), Lanes::load(e)),
                                     Lanes::mul(Lanes::load(v + tapStride), Lanes::load(e + scale)));
        const Float s012 = Lanes::add(s01, Lanes::mul(Lanes::load(v + 2 * tapStride), Lanes::load(e + 2 * scale)));
        sink.lanes(column, Lanes::add(s012, Lanes::mul(Lanes::load(v + 3 * tapStride), Lanes::load(e + 3 * scale))));
        phase += Lanes::lanes;
        if (phase >= period) {
            phase -= period;
        }
    }
    if (column < end && sink.wholeVectorAt(column)) {
        const float *e = expanded + (column - first);
        const float *v = taps + phase;
        const Float s01 = Lanes::add(Lanes::mul(Lanes::load(v), Lanes::load(e)),
                                     Lanes::mul(Lanes::load(v + tapStride), Lanes::load(e + scale)));
        const Float s012 = Lanes::add(s01, Lanes::mul(Lanes::load(v + 2 * tapStride), Lanes::load(e + 2 * scale)));
        sink.lanesUpTo(column, Lanes::add(s012, Lanes::mul(Lanes::load(v + 3 * tapStride), Lanes::load(e + 3 * scale))),
                       end - column);
        return;
    }
    for (; column < end; ++column) {
        const int32_t local = column - first;
        sink.single(column, columnValue(columns + local / scale, colWeights + 4 * static_cast<size_t>(local % scale)));
    }
}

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
    float *columns = workspace.columnValues;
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
        const float *above = y == 0 ? workspace.zeroRow : coarseForces + (row - 1) * stride;
        const float *below = y == lastRowSegment ? workspace.zeroRow : coarseForces + (row + 2) * stride;
        interpolateRow<Lanes>(columns + 1, above, coarseForces + row * stride,
                              coarseForces + (row + 1) * stride, below,
                              geometry.rowWeights + 4 * static_cast<size_t>(j), cols);

        float *out = forceImage + static_cast<size_t>(outRow) * static_cast<size_t>(outCols);
        ForceRowSink<Lanes> sink{out};
        horizontalPass<Lanes>(columns, scale, workspace, 0, cols - 2, geometry.colWeights, sink);
        sink.single(outCols - 1, columnValue(columns + cols - 2, lastWeights));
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
    uint8_t *const labelledColumn = workspace.labelledColumn;
    uint8_t *const labelledValue = workspace.labelledValue;
    int32_t *const rowStart = workspace.rowStart;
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

// The label sets of a coarse row: its distinct labels, each with the set of
// columns where it appears. Four rows are kept, a row in slot row mod 4, so
// that the four rows of a row segment are at hand; a row is made when it
// first comes into view and replaces the one that has just left.
inline const RowLabelSets &rowLabelSets(const ExpansionWorkspace &workspace, int32_t row)
{
    RowLabelSets &sets = workspace.rowLabels[row & 3];
    if (sets.row == row) {
        return sets;
    }
    sets.row = row;
    sets.count = 0;
    uint8_t *entryOf = workspace.labelEntry;  // per label: its entry, or 255
    for (int32_t i = workspace.rowStart[row]; i < workspace.rowStart[row + 1]; ++i) {
        const uint8_t label = workspace.labelledValue[i];
        const int32_t column = workspace.labelledColumn[i];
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

// Stores unclamped force values into a row with room for a whole vector
// past its end.
template <class Lanes>
struct WholeValueRowSink {
    float *out;
    bool wholeVectorAt(int32_t) const { return true; }
    void lanesUpTo(int32_t column, typename Lanes::Float value, int32_t) { Lanes::store(out + column, value); }
    void lanes(int32_t column, typename Lanes::Float value) { Lanes::store(out + column, value); }
    void single(int32_t column, float value) { out[column] = value; }
};

// Stores unclamped force values into a row.
template <class Lanes>
struct ValueRowSink {
    float *out;
    bool wholeVectorAt(int32_t) const { return false; }
    void lanesUpTo(int32_t, typename Lanes::Float, int32_t) {}
    void lanes(int32_t column, typename Lanes::Float value) { Lanes::store(out + column, value); }
    void single(int32_t column, float value) { out[column] = value; }
};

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
// Grids of at most cellPassGridCells cells take the cell pass below at scale
// 1 whatever the frame holds: there the box pass's fixed work (listing the
// labelled cells, making the boxes) costs about as much as the cell pass
// with few contacts, and contacts soon crowd such a grid.

// Boxes pay per cell they cover and per label; when together they cover
// more than `boxCellsPerImage` of the image's cells (contacts crowding the
// grid, or labels scattered far apart), nothing is written and false is
// returned, and the cell pass below takes the frame.
inline constexpr float boxCellsPerImage = 0.5f;

// Everything it calls is inlined into it: its rows are short, and the calls
// per row would cost as much as their work.
template <class Lanes>
[[gnu::flatten]] bool expandLabelsByBoxes(const UpsampleGeometry &geometry, const ExpansionWorkspace &workspace,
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

    // Each label's box of coarse cells, from the lists of labelled cells.
    uint8_t boxOf[256];
    std::memset(boxOf, 0xFF, sizeof boxOf);
    uint8_t label[256];
    int16_t top[256], bottom[256], left[256], right[256];
    int32_t count = 0;
    for (int32_t row = 0; row < rows; ++row) {
        const int32_t end = workspace.rowStart[row + 1];
        for (int32_t i = workspace.rowStart[row]; i < end;) {
            // A stretch of the row's labelled cells with one label: its
            // columns rise, so the first and the last one bound it.
            const uint8_t value = workspace.labelledValue[i];
            const int16_t first = workspace.labelledColumn[i];
            while (i + 1 < end && workspace.labelledValue[i + 1] == value) {
                ++i;
            }
            const int16_t last = workspace.labelledColumn[i];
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
    int32_t yFirst[256], yLast[256], xFirst[256], xLast[256];
    size_t boxCells = 0;
    for (int32_t b = 0; b < count; ++b) {
        yFirst[b] = top[b] >= reachUp ? top[b] - reachUp : 0;
        yLast[b] = bottom[b] + 1 <= lastRowSegment ? bottom[b] + 1 : lastRowSegment;
        xFirst[b] = left[b] >= reachLeft ? left[b] - reachLeft : 0;
        xLast[b] = right[b] + 1 <= segments - 1 ? right[b] + 1 : segments - 1;
        boxCells += static_cast<size_t>(yLast[b] - yFirst[b] + 2) * static_cast<size_t>(xLast[b] - xFirst[b] + 2);
    }
    if (static_cast<float>(boxCells) > boxCellsPerImage * static_cast<float>(outputCells(geometry))) {
        return false;
    }

    std::memset(labelImage, noContactLabel, outputCells(geometry));
    const size_t rowFloats = static_cast<size_t>(workspace.boxRowFloats);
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
            float *to = workspace.boxMasked + static_cast<size_t>(m) * rowFloats;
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
            const float *m = workspace.boxMasked + static_cast<size_t>(y - yFirst[b]) * rowFloats;
            interpolateRow<Lanes>(workspace.boxVertical + static_cast<size_t>(o) * rowFloats, m, m + rowFloats,
                                  m + 2 * rowFloats, m + 3 * rowFloats,
                                  geometry.rowWeights + 4 * static_cast<size_t>(j), vectorWidth);
        }
        // Across, merged into the label image.
        for (int32_t o = 0; o < outCount; ++o) {
            const int32_t y = yFirst[b] + o <= lastRowSegment ? yFirst[b] + o : lastRowSegment;
            const size_t outRow = static_cast<size_t>(yFirst[b] + o);
            const TieContext tie{coarseLabels, cols, rows, y};
            uint8_t *labelRow = labelImage + outRow * outCols;
            float *best = workspace.bestImage + outRow * outCols;
            const float *columns = workspace.boxVertical + static_cast<size_t>(o) * rowFloats;
            LabelRowSink<Lanes> sink{labelRow, best, label[b], 1, geometry.outCols, tie};
            spreadColumns<Lanes, 1>(columns, 1, workspace, xFirst[b], xLast[b] + 1, geometry.colWeights, sink);
            if (xLast[b] == segments - 1) {
                const float value = columnValue(columns + width - 4, lastWeights);
                mergeCell(labelRow, best, geometry.outCols - 1, value, label[b], tie, xLast[b]);
            }
        }
    }
    return true;
}

// The label of one output cell at scale 1, exactly as the reference settles
// it: the distinct labels of the neighbourhood of segment (y, x) in the order
// of its scan, each with its masked forces interpolated with the row weights
// `w` and the column weights `v`, the first strictly greatest value at the
// threshold or above winning. Reads the bordered grids of the cell pass.
inline uint8_t cellLabelByScan(const ExpansionWorkspace &workspace, int32_t y, int32_t x, const float *w,
                               const float *v)
{
    const size_t stride = static_cast<size_t>(workspace.cellStride);
    // Neighbourhood rows y - 1 .. y + 2 and columns x - 1 .. x + 2 are the
    // bordered rows y .. y + 3 and columns x .. x + 3.
    const size_t origin = static_cast<size_t>(y) * stride + static_cast<size_t>(x);
    const float *forces = workspace.cellForces + origin;
    const uint8_t *labels = workspace.cellLabels + origin;
    uint8_t listed[16];
    int32_t count = 0;
    float best = 0.0f;
    uint8_t winner = noContactLabel;
    for (int32_t i = 0; i < 16; ++i) {
        const uint8_t label = labels[static_cast<size_t>(i / 4) * stride + static_cast<size_t>(i % 4)];
        bool seen = label == noContactLabel;
        for (int32_t e = 0; e < count; ++e) {
            seen = seen || listed[e] == label;
        }
        if (seen) {
            continue;
        }
        listed[count++] = label;
        float t[4];
        for (int32_t b = 0; b < 4; ++b) {
            float m[4];
            for (int32_t a = 0; a < 4; ++a) {
                const size_t at = static_cast<size_t>(a) * stride + static_cast<size_t>(b);
                m[a] = labels[at] == label ? forces[at] : 0.0f;
            }
            t[b] = ((w[0] * m[0] + w[1] * m[1]) + w[2] * m[2]) + w[3] * m[3];
        }
        const float p = ((t[0] * v[0] + t[1] * v[1]) + t[2] * v[2]) + t[3] * v[3];
        if (p >= labelThreshold && p > best) {
            best = p;
            winner = label;
        }
    }
    return winner;
}

// Forces within this bound, in either direction, keep every interpolated
// value of the cell pass finite (four weights below 2 each, twice).
inline constexpr float moderateForce = 1e30f;

// Copies `count` values without writing past them: whole vectors, the last
// one overlapping the one before where the count is not a multiple. Returns
// false when one of them lies beyond +-moderateForce (infinities and NaN
// included).
template <class Lanes>
inline bool copyForces(float *to, const float *from, int32_t count)
{
    if (count < Lanes::lanes) {
        bool moderate = true;
        for (int32_t i = 0; i < count; ++i) {
            to[i] = from[i];
            moderate = moderate && from[i] <= moderateForce && from[i] >= -moderateForce;
        }
        return moderate;
    }
    // |value| <= moderateForce, false for NaN.
    const typename Lanes::Float above = Lanes::broadcast(moderateForce);
    typename Lanes::Mask moderate = Lanes::equal(above, above);
    auto copy = [&](int32_t at) {
        const typename Lanes::Float value = Lanes::load(from + at);
        Lanes::store(to + at, value);
        moderate = Lanes::both(moderate, Lanes::atLeast(above, Lanes::magnitude(value)));
    };
    for (int32_t i = 0; i + Lanes::lanes < count; i += Lanes::lanes) {
        copy(i);
    }
    copy(count - Lanes::lanes);
    return Lanes::bits(moderate) == (1u << Lanes::lanes) - 1u;
}

template <class Lanes>
inline void copyLabels(uint8_t *to, const uint8_t *from, int32_t count)
{
    if (count < Lanes::byteLanes) {
        std::memcpy(to, from, static_cast<size_t>(count));
        return;
    }
    int32_t i = 0;
    for (; i + Lanes::byteLanes < count; i += Lanes::byteLanes) {
        Lanes::storeBytes(to + i, Lanes::loadBytes(from + i));
    }
    Lanes::storeBytes(to + count - Lanes::byteLanes, Lanes::loadBytes(from + count - Lanes::byteLanes));
}

// Copies one coarse row of `count` cells, at least a whole byte vector of
// them, into its bordered rows (values and labels from `to` on) and makes
// the row's unlabelled-force flags on the way from the values and labels
// just loaded (all ones where the cell carries no label and a force other
// than 0.0, NaN included): whole byte vectors of cells, the last one
// overlapping the one before, nothing written past the row's cells.
// Clears the lanes of `moderate` where a value lies beyond +-moderateForce
// (infinities and NaN included).
template <class Lanes>
inline void copyRowMarkingForces(float *toForces, uint8_t *toLabels, uint8_t *toFlags, const float *fromForces,
                                 const uint8_t *fromLabels, int32_t count, typename Lanes::Mask &moderate)
{
    constexpr int32_t byteLanes = Lanes::byteLanes;
    constexpr int32_t lanes = Lanes::lanes;
    constexpr int32_t masksPerBytes = byteLanes / lanes;
    const typename Lanes::Float above = Lanes::broadcast(moderateForce);
    const typename Lanes::Bytes background = Lanes::splatBytes(noContactLabel);
    auto copy = [&](int32_t at) {
        typename Lanes::Mask forced[masksPerBytes];
        for (int32_t i = 0; i < masksPerBytes; ++i) {
            const typename Lanes::Float value = Lanes::load(fromForces + at + i * lanes);
            Lanes::store(toForces + at + i * lanes, value);
            moderate = Lanes::both(moderate, Lanes::atLeast(above, Lanes::magnitude(value)));
            forced[i] = Lanes::nonZero(value);
        }
        const typename Lanes::Bytes labels = Lanes::loadBytes(fromLabels + at);
        Lanes::storeBytes(toLabels + at, labels);
        Lanes::storeBytes(toFlags + at, Lanes::andBytes(Lanes::packMasks(forced), Lanes::equalBytes(labels, background)));
    };
    for (int32_t at = 0; at + byteLanes < count; at += byteLanes) {
        copy(at);
    }
    copy(count - byteLanes);
}

// rowUnlabelled of bordered rows 1 .. rows, cell by cell: all ones where
// the cell carries no label and a force other than 0.0 (NaN included), for
// the columns 0 .. windowEnd + byteLanes - 1.
template <class Lanes>
inline void markUnlabelledForces(const ExpansionWorkspace &workspace, int32_t rows, int32_t windowEnd)
{
    constexpr int32_t byteLanes = Lanes::byteLanes;
    constexpr int32_t lanes = Lanes::lanes;
    constexpr int32_t masksPerBytes = byteLanes / lanes;
    const size_t stride = static_cast<size_t>(workspace.cellStride);
    const typename Lanes::Bytes background = Lanes::splatBytes(noContactLabel);
    const typename Lanes::Float zero = Lanes::broadcast(0.0f);
    static_assert(Lanes::lanes >= 3);
    for (int32_t r = 1; r <= rows; ++r) {
        const size_t at = static_cast<size_t>(r) * stride;
        const float *forces = workspace.cellForces + at;
        const uint8_t *labels = workspace.cellLabels + at;
        for (int32_t c = 0; c <= windowEnd; c += byteLanes) {
            // Past the last window only the three cells its last lanes
            // reach are read: one vector of forces is enough there.
            const int32_t needed = c < windowEnd ? masksPerBytes : 1;
            typename Lanes::Mask forced[masksPerBytes];
            for (int32_t i = 0; i < masksPerBytes; ++i) {
                forced[i] = i < needed ? Lanes::nonZero(Lanes::load(forces + c + i * lanes)) : Lanes::greater(zero, zero);
            }
            Lanes::storeBytes(workspace.rowUnlabelled + at + c,
                              Lanes::andBytes(Lanes::packMasks(forced),
                                              Lanes::equalBytes(Lanes::loadBytes(labels + c), background)));
        }
    }
}

// The values of up to three labels per lane over `lanes` neighbourhoods of
// one output row at scale 1 (segments x0 .. x0 + lanes - 1 of row segment
// y, bordered rows y .. y + 3), each lane with its own labels, and their
// merge in rising label order: a label takes the lane when its value reaches
// the threshold and beats the best so far. `tied` gets the lanes where a
// later label's value equalled the best (left to the neighbourhood's scan),
// `more` the lanes whose neighbourhood holds a label strictly between the
// second and the third slot's (only looked for with three slots). With
// three taps the fourth row and column are left out (see the cell pass).
template <class Lanes, int Slots, int Taps>
inline typename Lanes::Bytes mergeLabelSlots(const ExpansionWorkspace &workspace, int32_t y, int32_t x0,
                                             const typename Lanes::Bytes (&slot)[3],
                                             const typename Lanes::Mask (&active)[3],
                                             const typename Lanes::Float (&w)[4],
                                             const typename Lanes::Float (&v)[4], unsigned &tied, unsigned &more)
{
    using Float = typename Lanes::Float;
    using Mask = typename Lanes::Mask;
    const size_t stride = static_cast<size_t>(workspace.cellStride);
    Float columns[Slots][4];
    Mask between = Lanes::wordsGreater(slot[0], slot[0]);  // no lane
    for (int32_t b = 0; b < Taps; ++b) {
        Float masked[Slots][4];
        for (int32_t a = 0; a < Taps; ++a) {
            const size_t at = static_cast<size_t>(y + a) * stride + static_cast<size_t>(x0 + b);
            const typename Lanes::Bytes labels = Lanes::labelWords(workspace.cellLabels + at);
            const Float forces = Lanes::load(workspace.cellForces + at);
            for (int s = 0; s < Slots; ++s) {
                masked[s][a] = Lanes::both(Lanes::wordsEqual(labels, slot[s]), forces);
            }
            if constexpr (Slots == 3) {
                between = Lanes::either(
                    between, Lanes::both(Lanes::wordsGreater(labels, slot[1]), Lanes::wordsGreater(slot[2], labels)));
            }
        }
        for (int s = 0; s < Slots; ++s) {
            columns[s][b] = Lanes::add(Lanes::add(Lanes::mul(w[0], masked[s][0]), Lanes::mul(w[1], masked[s][1])),
                                       Lanes::mul(w[2], masked[s][2]));
            if constexpr (Taps == 4) {
                columns[s][b] = Lanes::add(columns[s][b], Lanes::mul(w[3], masked[s][3]));
            }
        }
    }
    const Float threshold = Lanes::broadcast(labelThreshold);
    Float best = Lanes::broadcast(0.0f);
    typename Lanes::Bytes winner = Lanes::splatWords(noContactLabel);
    unsigned equalled = 0;
    for (int s = 0; s < Slots; ++s) {
        Float value = Lanes::add(Lanes::add(Lanes::mul(columns[s][0], v[0]), Lanes::mul(columns[s][1], v[1])),
                                 Lanes::mul(columns[s][2], v[2]));
        if constexpr (Taps == 4) {
            value = Lanes::add(value, Lanes::mul(columns[s][3], v[3]));
        }
        const Mask reaches = Lanes::both(active[s], Lanes::atLeast(value, threshold));
        const Mask take = Lanes::both(reaches, Lanes::greater(value, best));
        equalled |= Lanes::bits(Lanes::both(reaches, Lanes::equal(value, best)));
        best = Lanes::select(take, value, best);
        winner = Lanes::selectWords(take, slot[s], winner);
    }
    tied = equalled;
    more = Lanes::bits(between);
    return winner;
}

// The force values of output columns x .. x + Count * lanes - 1 of one output
// row at scale 1, entry 0 of the column weights, as the force image holds
// them before negative values become +0.0: `rows` points at bordered column
// x of the row segment's first bordered row (coarse column x - 1), `down` are
// the row weights of the output row, `across` the column weights of entry 0.
// The vertical values of Count + 1 vectors of bordered columns stay in
// registers, and the taps at +1 .. +3 are shifted out of them, with the
// products and sums of interpolateRow and spreadColumns in their order: the
// row's values are never stored and read back at other offsets, a load the
// processor could not take from the stores just made.
template <class Lanes, int Count>
inline void cellRowForces(const float *rows, size_t stride, const typename Lanes::Float (&down)[4],
                          const typename Lanes::Float (&across)[4], typename Lanes::Float (&values)[Count])
{
    using Float = typename Lanes::Float;
    Float vertical[Count + 1];
    for (int32_t k = 0; k <= Count; ++k) {
        const float *at = rows + static_cast<size_t>(k) * Lanes::lanes;
        const Float s01 = Lanes::add(Lanes::mul(Lanes::load(at), down[0]), Lanes::mul(Lanes::load(at + stride), down[1]));
        const Float s012 = Lanes::add(s01, Lanes::mul(Lanes::load(at + 2 * stride), down[2]));
        vertical[k] = Lanes::add(s012, Lanes::mul(Lanes::load(at + 3 * stride), down[3]));
    }
    for (int32_t i = 0; i < Count; ++i) {
        const Float s01 = Lanes::add(Lanes::mul(across[0], vertical[i]),
                                     Lanes::mul(across[1], Lanes::template shiftIn<1>(vertical[i], vertical[i + 1])));
        const Float s012 =
            Lanes::add(s01, Lanes::mul(across[2], Lanes::template shiftIn<2>(vertical[i], vertical[i + 1])));
        values[i] = Lanes::add(s012, Lanes::mul(across[3], Lanes::template shiftIn<3>(vertical[i], vertical[i + 1])));
    }
}

// The force value of the last output column of one output row at scale 1
// (entry 1 of the column weights of the last segment), as cellRowForces'
// values: `rows` points at bordered column cols - 2 of the row segment's
// first bordered row.
inline float cellLastColumnForce(const float *rows, size_t stride, const float *w, const float *lastWeights)
{
    float columns[4];
    for (size_t c = 0; c < 4; ++c) {
        const float *at = rows + c;
        columns[c] = ((at[0] * w[0] + at[stride] * w[1]) + at[2 * stride] * w[2]) + at[3 * stride] * w[3];
    }
    return columnValue(columns, lastWeights);
}

// The cell pass, at scale 1 along both axes. Every output cell is a segment
// (the last row and column take entry 1 of the last segments' weights), and
// it is settled by what its neighbourhood holds:
//  - no label: noContactLabel;
//  - one label and no other force (every unlabelled cell 0.0 or -0.0): the
//    label's masked forces are the forces themselves up to the sign of a
//    zero, so its value is the force value, and the cell is the label's
//    exactly when that reaches the threshold;
//  - otherwise (two or three labels, or one label and an unlabelled force):
//    the masked values of its smallest, second smallest and largest label,
//    a vector of neighbourhoods at a time with one label per lane, the
//    greatest value at the threshold or above winning;
//  - four labels or more, and exact ties between two labels: the scan of the
//    whole neighbourhood, one cell at a time (cellLabelByScan).
// The smallest, second smallest and largest label and the unlabelled forces
// of each neighbourhood are found over whole rows of bytes: first over the
// columns of each coarse row, then over the coarse rows.
//
// `Taps` is 4 for the whole 4 x 4 neighbourhood, or 3 to leave out its last
// row and column (offset +2). That is exact when entry 0 of both weight
// tables gives offset +2 the weight 0.0, as the kernel does, and every force
// lies within +-moderateForce: every output cell but those of the last row
// and column uses entry 0, and there row or column +2 lies outside the grid
// with force 0.0. Each product of that row or column is then +0.0 or -0.0
// (nothing overflows), which leaves a non-zero sum as it is and can change
// only the sign of a zero sum; no comparison tells the two zeros apart. So
// a label found only there never reaches the threshold, and a neighbourhood
// whose first three rows and columns hold one label and no other force is
// labelled from the force value.
//
// `OneWindow` when the segments of a row fit one byte vector (grids of at
// most byteLanes + 1 columns): the windows of every row segment are then
// made in one loop before the output rows, from the windows of each coarse
// row made once and kept in variables that take turns (never stored and
// read back), and each row segment's windows go to its own bordered row of
// the rows' windows.
template <class Lanes, int Taps, bool OneWindow>
[[gnu::flatten]] void expandLabelsByCellsWith(const UpsampleGeometry &geometryOf, const ExpansionWorkspace &workspaceOf,
                                              const float *forceImage, uint8_t *labelImage, bool flagsMade)
{
    // Copies of the handle's records, which no store of the pass can change:
    // the byte stores to the images and the windows could change the
    // records themselves as far as the compiler knows, and their pointers
    // and sizes would be read again after each.
    const UpsampleGeometry geometry = geometryOf;
    const ExpansionWorkspace workspace = workspaceOf;
    using Float = typename Lanes::Float;
    using Mask = typename Lanes::Mask;
    using Bytes = typename Lanes::Bytes;
    constexpr int32_t byteLanes = Lanes::byteLanes;
    constexpr int32_t lanes = Lanes::lanes;
    constexpr int32_t masksPerBytes = byteLanes / lanes;
    constexpr uint32_t laneBits = (1u << lanes) - 1u;
    const int32_t cols = geometry.numCols;
    const int32_t rows = geometry.numRows;
    const int32_t segments = cols - 1;
    const int32_t lastRowSegment = rows - 2;
    const size_t stride = static_cast<size_t>(workspace.cellStride);
    const size_t outCols = static_cast<size_t>(geometry.outCols);
    const size_t cells = outputCells(geometry);
    const float *const cellForces = workspace.cellForces;
    const uint8_t *const cellLabels = workspace.cellLabels;

    // Per coarse row, over the Taps columns from x - 1 on for every segment
    // x: the smallest label, the smallest above it (noContactLabel for
    // none), the largest label plus one (noContactLabel wraps to 0), and
    // whether a cell without a label has a force other than 0.0.
    const int32_t windowEnd = OneWindow ? byteLanes : (segments + byteLanes - 1) / byteLanes * byteLanes;
    const Bytes background = Lanes::splatBytes(noContactLabel);
    const Bytes one = Lanes::splatBytes(1);
    // First every row's unlabelled cells with a force (here, or while the
    // rows were copied when `flagsMade`), then the windows over them: a
    // window read at offsets 1 and 2 right after the stores that made its
    // bytes would wait for both stores, row after row. Each row's windows
    // are written over its cells from the start on, after the cells they
    // still need were read.
    if (!flagsMade) {
        markUnlabelledForces<Lanes>(workspace, rows, windowEnd);
    }
    // The windows of bordered row r over its first byte vector of segments;
    // the border rows hold no label and no force.
    struct RowWindows {
        Bytes low, second, high, forced;
    };
    auto rowWindows = [&](int32_t r) {
        RowWindows made{background, background, Lanes::splatBytes(0), Lanes::splatBytes(0)};
        if (r < 1 || r > rows) {
            return made;
        }
        const size_t at = static_cast<size_t>(r) * stride;
        const uint8_t *labels = cellLabels + at;
        const uint8_t *u = workspace.rowUnlabelled + at;
        Bytes cell[Taps];
        for (int32_t b = 0; b < Taps; ++b) {
            cell[b] = Lanes::loadBytes(labels + b);
        }
        made.low = Lanes::minBytes(cell[0], cell[1]);
        made.high = Lanes::maxBytes(Lanes::addBytes(cell[0], one), Lanes::addBytes(cell[1], one));
        made.forced = Lanes::orBytes(Lanes::loadBytes(u), Lanes::loadBytes(u + 1));
        for (int32_t b = 2; b < Taps; ++b) {
            made.low = Lanes::minBytes(made.low, cell[b]);
            made.high = Lanes::maxBytes(made.high, Lanes::addBytes(cell[b], one));
            made.forced = Lanes::orBytes(made.forced, Lanes::loadBytes(u + b));
        }
        for (int32_t b = 0; b < Taps; ++b) {
            made.second = Lanes::minBytes(made.second, Lanes::orBytes(cell[b], Lanes::equalBytes(cell[b], made.low)));
        }
        return made;
    };
    // With OneWindow the windows of every row segment y are made here, in
    // bordered row y of the rows' windows (the flags of row y, no longer
    // needed, take its unlabelled forces), from the windows of the coarse
    // rows in view: bordered rows y .. y + Taps - 1, each made once, when
    // it comes into view.
    if constexpr (OneWindow) {
        // The windows of row segment y from those of its Taps rows (the
        // fourth only with four taps), in any order.
        auto segmentWindows = [&](int32_t y, const RowWindows &p, const RowWindows &q, const RowWindows &r,
                                  const RowWindows &s) {
            Bytes low = Lanes::minBytes(Lanes::minBytes(p.low, q.low), r.low);
            Bytes high = Lanes::maxBytes(Lanes::maxBytes(p.high, q.high), r.high);
            Bytes forced = Lanes::orBytes(Lanes::orBytes(p.forced, q.forced), r.forced);
            if constexpr (Taps == 4) {
                low = Lanes::minBytes(low, s.low);
                high = Lanes::maxBytes(high, s.high);
                forced = Lanes::orBytes(forced, s.forced);
            }
            auto otherThanLowest = [&](const RowWindows &row) {
                return Lanes::selectBytes(Lanes::equalBytes(row.low, low), row.second, row.low);
            };
            Bytes next = Lanes::minBytes(Lanes::minBytes(otherThanLowest(p), otherThanLowest(q)), otherThanLowest(r));
            if constexpr (Taps == 4) {
                next = Lanes::minBytes(next, otherThanLowest(s));
            }
            const size_t at = static_cast<size_t>(y) * stride;
            Lanes::storeBytes(workspace.rowLowest + at, low);
            Lanes::storeBytes(workspace.rowSecond + at, next);
            Lanes::storeBytes(workspace.rowHighest + at, Lanes::addBytes(high, background));  // minus one
            Lanes::storeBytes(workspace.rowUnlabelled + at, forced);
        };
        // The rows in view, each made once, when it comes into view, and
        // kept in variables of their own, which take turns.
        RowWindows a = rowWindows(0);
        RowWindows b = rowWindows(1);
        RowWindows c = rowWindows(2);
        RowWindows d;
        if constexpr (Taps == 3) {
            for (int32_t y = 0;;) {
                segmentWindows(y, a, b, c, c);
                if (++y > lastRowSegment) {
                    break;
                }
                a = rowWindows(y + 2);
                segmentWindows(y, b, c, a, a);
                if (++y > lastRowSegment) {
                    break;
                }
                b = rowWindows(y + 2);
                segmentWindows(y, c, a, b, b);
                if (++y > lastRowSegment) {
                    break;
                }
                c = rowWindows(y + 2);
            }
        } else {
            for (int32_t y = 0;;) {
                d = rowWindows(y + 3);
                segmentWindows(y, a, b, c, d);
                if (++y > lastRowSegment) {
                    break;
                }
                a = rowWindows(y + 3);
                segmentWindows(y, b, c, d, a);
                if (++y > lastRowSegment) {
                    break;
                }
                b = rowWindows(y + 3);
                segmentWindows(y, c, d, a, b);
                if (++y > lastRowSegment) {
                    break;
                }
                c = rowWindows(y + 3);
                segmentWindows(y, d, a, b, c);
                if (++y > lastRowSegment) {
                    break;
                }
            }
        }
    }
    for (int32_t r = 1; r <= (OneWindow ? 0 : rows); ++r) {
        const size_t at = static_cast<size_t>(r) * stride;
        const uint8_t *labels = cellLabels + at;
        for (int32_t x = 0; x < windowEnd; x += byteLanes) {
            Bytes cell[Taps];
            for (int32_t b = 0; b < Taps; ++b) {
                cell[b] = Lanes::loadBytes(labels + x + b);
            }
            Bytes low = Lanes::minBytes(cell[0], cell[1]);
            Bytes high = Lanes::maxBytes(Lanes::addBytes(cell[0], one), Lanes::addBytes(cell[1], one));
            const uint8_t *u = workspace.rowUnlabelled + at + x;
            Bytes forced = Lanes::orBytes(Lanes::loadBytes(u), Lanes::loadBytes(u + 1));
            for (int32_t b = 2; b < Taps; ++b) {
                low = Lanes::minBytes(low, cell[b]);
                high = Lanes::maxBytes(high, Lanes::addBytes(cell[b], one));
                forced = Lanes::orBytes(forced, Lanes::loadBytes(u + b));
            }
            // Every label is at least the smallest: those equal to it drop out.
            Bytes second = background;
            for (int32_t b = 0; b < Taps; ++b) {
                second = Lanes::minBytes(second, Lanes::orBytes(cell[b], Lanes::equalBytes(cell[b], low)));
            }
            Lanes::storeBytes(workspace.rowLowest + at + x, low);
            Lanes::storeBytes(workspace.rowSecond + at + x, second);
            Lanes::storeBytes(workspace.rowHighest + at + x, high);
            Lanes::storeBytes(workspace.rowUnlabelled + at + x, forced);
        }
    }

    const Float threshold = Lanes::broadcast(labelThreshold);
    const float *v = geometry.colWeights;
    const Float across[4] = {Lanes::broadcast(v[0]), Lanes::broadcast(v[1]), Lanes::broadcast(v[2]),
                             Lanes::broadcast(v[3])};
    uint8_t *lowest = workspace.segmentLowest;
    uint8_t *second = workspace.segmentSecond;
    uint8_t *highest = workspace.segmentHighest;
    uint8_t *unlabelled = workspace.segmentUnlabelled;
    // The row weights of entry 0 (every output row but the last) and of
    // entry 1 (the last), made once.
    const float *w = geometry.rowWeights;
    const Float rowDown[2][4] = {
        {Lanes::broadcast(w[0]), Lanes::broadcast(w[1]), Lanes::broadcast(w[2]), Lanes::broadcast(w[3])},
        {Lanes::broadcast(w[4]), Lanes::broadcast(w[5]), Lanes::broadcast(w[6]), Lanes::broadcast(w[7])}};
    int32_t madeFor = -1;
    for (int32_t outRow = 0; outRow < geometry.outRows; ++outRow) {
        const int32_t y = outRow <= lastRowSegment ? outRow : lastRowSegment;
        const int32_t j = outRow - y;
        if (y != madeFor) {
            // The neighbourhoods of row segment y: Taps coarse rows from
            // y - 1 on, bordered rows y .. y + Taps - 1. The second smallest
            // label of the rows is, of each row, its second smallest where
            // its smallest is the smallest of all, and its smallest otherwise.
            madeFor = y;
            if constexpr (OneWindow) {
                const size_t at = static_cast<size_t>(y) * stride;
                lowest = workspace.rowLowest + at;
                second = workspace.rowSecond + at;
                highest = workspace.rowHighest + at;
                unlabelled = workspace.rowUnlabelled + at;
            }
            const size_t at = static_cast<size_t>(y) * stride;
            for (int32_t x = 0; x < (OneWindow ? 0 : windowEnd); x += byteLanes) {
                const size_t i = at + static_cast<size_t>(x);
                Bytes rowLow[Taps];
                Bytes high = Lanes::loadBytes(workspace.rowHighest + i);
                Bytes forced = Lanes::loadBytes(workspace.rowUnlabelled + i);
                rowLow[0] = Lanes::loadBytes(workspace.rowLowest + i);
                Bytes low = rowLow[0];
                for (int32_t a = 1; a < Taps; ++a) {
                    const size_t row = i + static_cast<size_t>(a) * stride;
                    rowLow[a] = Lanes::loadBytes(workspace.rowLowest + row);
                    low = Lanes::minBytes(low, rowLow[a]);
                    high = Lanes::maxBytes(high, Lanes::loadBytes(workspace.rowHighest + row));
                    forced = Lanes::orBytes(forced, Lanes::loadBytes(workspace.rowUnlabelled + row));
                }
                Bytes next = background;
                for (int32_t a = 0; a < Taps; ++a) {
                    const Bytes rowSecond = Lanes::loadBytes(workspace.rowSecond + i + static_cast<size_t>(a) * stride);
                    next = Lanes::minBytes(next, Lanes::selectBytes(Lanes::equalBytes(rowLow[a], low), rowSecond, rowLow[a]));
                }
                Lanes::storeBytes(lowest + x, low);
                Lanes::storeBytes(second + x, next);
                Lanes::storeBytes(highest + x, Lanes::addBytes(high, background));  // minus one
                Lanes::storeBytes(unlabelled + x, forced);
            }
        }
        const float *wj = geometry.rowWeights + 4 * static_cast<size_t>(j);
        const Float(&down)[4] = rowDown[j];

        // Whole vectors may be read from this row's force values and written
        // to its labels when they stay within the images; the last rows go
        // through the workspace's rows instead.
        const size_t rowAt = static_cast<size_t>(outRow) * outCols;
        const bool roomy = rowAt + static_cast<size_t>(windowEnd + byteLanes) <= cells;
        // Without a force image of this frame, the row's force values are
        // made from the bordered grid where they are needed (cellRowForces).
        const float *forceRow = workspace.cellForceRow;
        const float *const forceRows = cellForces + static_cast<size_t>(y) * stride;
        if (forceImage != nullptr) {
            if (roomy) {
                forceRow = forceImage + rowAt;
            } else {
                std::memcpy(workspace.cellForceRow, forceImage + rowAt, outCols * sizeof(float));
            }
        }
        uint8_t *out = roomy ? labelImage + rowAt : workspace.cellLabelRow;

        for (int32_t x = 0; x < windowEnd; x += byteLanes) {
            const Bytes low = Lanes::loadBytes(lowest + x);
            const Bytes high = Lanes::loadBytes(highest + x);
            const Bytes none = Lanes::equalBytes(low, background);
            const Bytes sameLabel = Lanes::equalBytes(low, high);
            const Bytes single = Lanes::butNotBytes(sameLabel, Lanes::orBytes(none, Lanes::loadBytes(unlabelled + x)));
            Mask reaches[masksPerBytes];
            if (forceImage == nullptr) {
                Float values[masksPerBytes];
                cellRowForces<Lanes, masksPerBytes>(forceRows + x, stride, down, across, values);
                for (int32_t i = 0; i < masksPerBytes; ++i) {
                    reaches[i] = Lanes::atLeast(values[i], threshold);
                }
            } else {
                for (int32_t i = 0; i < masksPerBytes; ++i) {
                    reaches[i] = Lanes::atLeast(Lanes::load(forceRow + x + i * lanes), threshold);
                }
            }
            Bytes labels = Lanes::selectBytes(Lanes::andBytes(single, Lanes::packMasks(reaches)), low, background);
            uint32_t shared = ~Lanes::byteBits(Lanes::orBytes(none, single));
            if (segments - x < byteLanes) {
                shared &= (1u << (segments - x)) - 1u;
            } else if (byteLanes < 32) {
                shared &= (1u << byteLanes) - 1u;
            }
            if (shared == 0) {
                Lanes::storeBytes(out + x, labels);
                continue;
            }
            // One label (beside an unlabelled force), and three labels: a
            // second smallest below the largest.
            const uint32_t oneLabel = Lanes::byteBits(sameLabel);
            const Bytes middle = Lanes::loadBytes(second + x);
            const uint32_t three = Lanes::byteBits(Lanes::butNotBytes(
                Lanes::butNotBytes(Lanes::equalBytes(Lanes::minBytes(middle, high), middle), Lanes::equalBytes(middle, high)),
                Lanes::equalBytes(middle, background)));
            // The row's bytes go out first, to the image and to a copy of
            // the window's own; each vector of shared neighbourhoods then
            // overwrites its own cells with a store of its own, its other
            // lanes taken from the copy (never read back from the image,
            // where an earlier vector's store may overlap them, and a load
            // that spans two stores waits for both). A vector starts at the
            // first neighbourhood not yet settled (kept within this window),
            // so that shared cells close together take one vector whatever
            // the lane boundaries.
            Lanes::storeBytes(out + x, labels);
            uint8_t rowBytes[byteLanes];
            Lanes::storeBytes(rowBytes, labels);
            const uint32_t sharedHere = shared;
            const Bytes nothing = Lanes::splatWords(noContactLabel);
            const Mask all = Lanes::firstLanes(lanes);
            uint32_t byScan = 0;
            while (shared != 0) {
                const int32_t offset = std::min(static_cast<int32_t>(__builtin_ctz(shared)), byteLanes - lanes);
                const uint32_t groupBits = (sharedHere >> offset) & laneBits;
                shared &= ~(laneBits << offset);
                const int32_t x0 = x + offset;

                const Bytes lowLabel = Lanes::labelWords(lowest + x0);
                const Bytes highLabel = Lanes::labelWords(highest + x0);
                unsigned tied = 0, more = 0;
                Bytes winner;
                if ((oneLabel >> offset & groupBits) == groupBits) {
                    // Every shared lane has one label (beside an unlabelled
                    // force): that label's values alone.
                    const Bytes slot[3] = {lowLabel, lowLabel, lowLabel};
                    const Mask active[3] = {all, all, all};
                    winner = mergeLabelSlots<Lanes, 1, Taps>(workspace, y, x0, slot, active, down, across, tied, more);
                } else if ((three >> offset & groupBits) == 0) {
                    // Lanes with one label take it once.
                    const Bytes slot[3] = {lowLabel, highLabel, highLabel};
                    const Mask active[3] = {all, Lanes::butNot(all, Lanes::wordsEqual(highLabel, lowLabel)), all};
                    winner = mergeLabelSlots<Lanes, 2, Taps>(workspace, y, x0, slot, active, down, across, tied, more);
                } else {
                    // Lanes with two labels have the largest as the second.
                    const Bytes middleLabel = Lanes::labelWords(second + x0);
                    const Bytes slot[3] = {lowLabel, middleLabel, highLabel};
                    const Mask active[3] = {
                        all, Lanes::butNot(all, Lanes::wordsEqual(middleLabel, nothing)),
                        Lanes::butNot(Lanes::butNot(all, Lanes::wordsEqual(highLabel, lowLabel)),
                                      Lanes::wordsEqual(highLabel, middleLabel))};
                    winner = mergeLabelSlots<Lanes, 3, Taps>(workspace, y, x0, slot, active, down, across, tied, more);
                }
                // The other cells of the vector keep the row's bytes, read
                // from the window's own copy of them, which no vector
                // overwrites (a load from within one earlier store, which the
                // store can forward).
                uint64_t kept = 0;
                std::memcpy(&kept, rowBytes + offset, lanes);
                const uint64_t groupMask = laneByteMasks.of[groupBits];
                const uint64_t bytes = (kept & ~groupMask) | (Lanes::wordBytes(winner) & groupMask);
                std::memcpy(out + x0, &bytes, lanes);
                byScan |= ((tied | more) & groupBits) << offset;
            }
            while (byScan != 0) {
                const int32_t at = x + __builtin_ctz(byScan);
                byScan &= byScan - 1;
                out[at] = cellLabelByScan(workspace, y, at, wj, v);
            }
        }
        // The last output column: entry 1 of the last segment's weights.
        {
            const int32_t x = segments - 1;
            const uint8_t low = lowest[x];
            uint8_t label = noContactLabel;
            if (low != noContactLabel) {
                if (low == highest[x] && unlabelled[x] == 0) {
                    const float value = forceImage != nullptr
                                            ? forceRow[segments]
                                            : cellLastColumnForce(forceRows + (cols - 2), stride, wj, v + 4);
                    label = value >= labelThreshold ? low : uint8_t{noContactLabel};
                } else {
                    label = cellLabelByScan(workspace, y, x, wj, v + 4);
                }
            }
            out[segments] = label;
        }
        if (!roomy) {
            std::memcpy(labelImage + rowAt, out, outCols);
        }
    }
}

// ((down[0] * rows[0] + down[1] * rows[1]) + down[2] * rows[2]) + down[3] * rows[3]
template <class Lanes>
inline typename Lanes::Float weightedRows(const typename Lanes::Float (&down)[4], const typename Lanes::Float (&rows)[4])
{
    const typename Lanes::Float s01 = Lanes::add(Lanes::mul(down[0], rows[0]), Lanes::mul(down[1], rows[1]));
    const typename Lanes::Float s012 = Lanes::add(s01, Lanes::mul(down[2], rows[2]));
    return Lanes::add(s012, Lanes::mul(down[3], rows[3]));
}

// ((t0 * across[0] + t1 * across[1]) + t2 * across[2]) + t3 * across[3], tap
// t of each four-lane group of `vertical` spread over the group.
template <class Lanes>
inline typename Lanes::Float weightedTaps(typename Lanes::Float vertical, const typename Lanes::Float (&across)[4])
{
    const typename Lanes::Float s01 = Lanes::add(Lanes::mul(Lanes::template quadTap<0>(vertical), across[0]),
                                                 Lanes::mul(Lanes::template quadTap<1>(vertical), across[1]));
    const typename Lanes::Float s012 = Lanes::add(s01, Lanes::mul(Lanes::template quadTap<2>(vertical), across[2]));
    return Lanes::add(s012, Lanes::mul(Lanes::template quadTap<3>(vertical), across[3]));
}

// The row weights of entry j (or, with eight lanes at column scale 4, of
// entries j and j + 1, one in each half) for the four coarse rows.
template <class Lanes>
inline void segmentRowWeights(const UpsampleGeometry &geometry, const ExpansionWorkspace &workspace, int32_t j,
                              bool twoRows, typename Lanes::Float (&down)[4])
{
    const size_t entries = static_cast<size_t>(geometry.rowScale) + 2;
    for (int32_t a = 0; a < 4; ++a) {
        down[a] = twoRows ? Lanes::load(workspace.rowLaneWeights + (static_cast<size_t>(a) * entries + static_cast<size_t>(j)) * 4)
                          : Lanes::broadcast(geometry.rowWeights[4 * static_cast<size_t>(j) + static_cast<size_t>(a)]);
    }
}

// Stores the labels of one vector of a segment's cells: `lanes` columns of
// one row, or four columns of row j and four of row j + 1 (only when that is
// one of the segment's n rows).
inline void storeSegmentLabels(uint8_t *row, uint64_t bytes, int32_t lanes, bool twoRows, bool secondRow,
                               size_t outCols)
{
    if (twoRows) {
        const uint32_t first = static_cast<uint32_t>(bytes);
        const uint32_t second = static_cast<uint32_t>(bytes >> 32);
        std::memcpy(row, &first, 4);
        if (secondRow) {
            std::memcpy(row + outCols, &second, 4);
        }
    } else {
        std::memcpy(row, &bytes, static_cast<size_t>(lanes));
    }
}

// The labels of one segment of a small grid at scale > 1 whose neighbourhood
// is shared (two labels or more, or a label beside an unlabelled force),
// exactly as the reference settles them: the distinct labels of its 4 x 4
// neighbourhood in the order of the scan, each with its masked forces, and
// per output cell the first strictly greatest value at the threshold or
// above. The labels are taken one after the other for a vector of the
// segment's cells at a time, so the merge is the reference's own, ties
// included. A vector holds output columns k .. k + lanes - 1 of one output
// row when the column scale is a multiple of the lane count, or (eight lanes
// at column scale 4) columns 0 .. 3 of two consecutive output rows, one in
// each half. The vertical sums of a label are made per half, one lane per
// tap, and spread over the half's lanes. The last output column of the last
// segment (entry colScale of the weights) is left to the caller.
template <class Lanes>
inline void settleSharedSegment(const UpsampleGeometry &geometry, const ExpansionWorkspace &workspace, int32_t y,
                                int32_t x, int32_t n, uint8_t *firstRow)
{
    using Float = typename Lanes::Float;
    constexpr int32_t lanes = Lanes::lanes;
    const int32_t scale = geometry.colScale;
    const int32_t rowsPerVector = scale < lanes ? lanes / scale : 1;
    const int32_t blocks = scale < lanes ? 1 : scale / lanes;
    const size_t stride = static_cast<size_t>(workspace.cellStride);
    const size_t outCols = static_cast<size_t>(geometry.outCols);
    // Neighbourhood rows y - 1 .. y + 2 and columns x - 1 .. x + 2 are the
    // bordered rows y .. y + 3 and columns x .. x + 3.
    const size_t origin = static_cast<size_t>(y) * stride + static_cast<size_t>(x);
    const uint8_t *labels = workspace.cellLabels + origin;
    const float *forces = workspace.cellForces + origin;
    uint32_t rowBytes[4];
    Float forceRow[4];
    typename Lanes::Bytes labelRow[4];
    for (int32_t a = 0; a < 4; ++a) {
        std::memcpy(&rowBytes[a], labels + static_cast<size_t>(a) * stride, 4);
        forceRow[a] = Lanes::quadAt(forces + static_cast<size_t>(a) * stride);
        labelRow[a] = Lanes::quadWords(rowBytes[a]);
    }
#if defined(__SSE2__)
    const __m128i cell = _mm_setr_epi32(static_cast<int>(rowBytes[0]), static_cast<int>(rowBytes[1]),
                                        static_cast<int>(rowBytes[2]), static_cast<int>(rowBytes[3]));
    uint8_t scan[16];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(scan), cell);
    // The bytes of the neighbourhood equal to `value`, byte i in bit i.
    const auto bytesEqual = [&cell](uint8_t value) {
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(cell, _mm_set1_epi8(static_cast<char>(value)))));
    };
#else
    uint8_t scan[16];
    std::memcpy(scan, rowBytes, sizeof scan);
    const auto bytesEqual = [&scan](uint8_t value) {
        unsigned equal = 0;
        for (unsigned i = 0; i < 16; ++i) {
            equal |= static_cast<unsigned>(scan[i] == value) << i;
        }
        return equal;
    };
#endif
    unsigned left = ~bytesEqual(noContactLabel) & 0xFFFFu;

    // Each label in the order the scan first meets it, with its masked rows.
    Float masked[16][4];
    typename Lanes::Bytes listed[16];
    int32_t count = 0;
    while (left != 0) {
        const uint8_t label = scan[__builtin_ctz(left)];
        left &= ~bytesEqual(label);
        const typename Lanes::Bytes word = Lanes::splatWords(label);
        for (int32_t a = 0; a < 4; ++a) {
            masked[count][a] = Lanes::both(Lanes::wordsEqual(labelRow[a], word), forceRow[a]);
        }
        listed[count++] = word;
    }

    const float *taps = workspace.tapWeights;
    const int32_t tapStride = workspace.tapStride;
    const Float threshold = Lanes::broadcast(labelThreshold);
    const typename Lanes::Bytes nothing = Lanes::splatWords(noContactLabel);
    // Two vectors of rows at a time (rows j .. and j + rowsPerVector ..),
    // independent of each other, so that one's chain of merges runs while
    // the other's waits. A second vector past the segment's rows repeats
    // the first one's rows and is not stored.
    // Two vectors of rows at a time (rows j .. and j + rowsPerVector ..),
    // independent of each other, so that one's chain of merges runs while
    // the other's waits. A second vector past the segment's rows repeats
    // the first one's rows and is not stored.
    const bool twoRows = rowsPerVector > 1;
    for (int32_t j = 0; j < n; j += 2 * rowsPerVector) {
        const int32_t j2 = j + rowsPerVector;
        const bool pair = j2 < n;
        Float down[4], down2[4];
        segmentRowWeights<Lanes>(geometry, workspace, j, twoRows, down);
        segmentRowWeights<Lanes>(geometry, workspace, pair ? j2 : j, twoRows, down2);
        // Each label's vertical sums at these rows.
        Float vertical[16], vertical2[16];
        for (int32_t l = 0; l < count; ++l) {
            vertical[l] = weightedRows<Lanes>(down, masked[l]);
            vertical2[l] = weightedRows<Lanes>(down2, masked[l]);
        }
        uint8_t *row = firstRow + static_cast<size_t>(j) * outCols + static_cast<size_t>(x) * static_cast<size_t>(scale);
        uint8_t *row2 = row + static_cast<size_t>(rowsPerVector) * outCols;
        for (int32_t b = 0; b < blocks; ++b) {
            const float *v = taps + b * lanes;
            const Float across[4] = {Lanes::load(v), Lanes::load(v + tapStride), Lanes::load(v + 2 * tapStride),
                                     Lanes::load(v + 3 * tapStride)};
            Float best = Lanes::broadcast(0.0f);
            Float best2 = best;
            typename Lanes::Bytes winner = nothing;
            typename Lanes::Bytes winner2 = nothing;
            for (int32_t l = 0; l < count; ++l) {
                const Float p = weightedTaps<Lanes>(vertical[l], across);
                const Float p2 = weightedTaps<Lanes>(vertical2[l], across);
                const typename Lanes::Mask take = Lanes::both(Lanes::atLeast(p, threshold), Lanes::greater(p, best));
                const typename Lanes::Mask take2 =
                    Lanes::both(Lanes::atLeast(p2, threshold), Lanes::greater(p2, best2));
                best = Lanes::select(take, p, best);
                best2 = Lanes::select(take2, p2, best2);
                winner = Lanes::selectWords(take, listed[l], winner);
                winner2 = Lanes::selectWords(take2, listed[l], winner2);
            }
            storeSegmentLabels(row + b * lanes, Lanes::wordBytes(winner), lanes, twoRows, j + 1 < n, outCols);
            if (pair) {
                storeSegmentLabels(row2 + b * lanes, Lanes::wordBytes(winner2), lanes, twoRows, j2 + 1 < n, outCols);
            }
        }
    }
}

// The segment pass, on small grids at column scales that are a multiple of
// the lane count (or 4 with eight lanes), any row scale. Each segment is
// settled by what its 4 x 4 neighbourhood holds, as the cell pass does at
// scale 1: no label, and its output cells keep noContactLabel; one label and
// no other force (every unlabelled cell 0.0 or -0.0), and each of its cells
// is the label's exactly when the force value there reaches the threshold
// (the label's masked forces are the forces themselves up to the sign of a
// zero); otherwise settleSharedSegment. The classes come from the smallest
// and largest label and the unlabelled forces over whole rows of bytes,
// first across the columns of each coarse row, then over the coarse rows of
// each row segment. Output rows are first written from the force values and
// each column's candidate label (that of a one-label segment, or none), then
// the shared segments' cells are written over them.
template <class Lanes>
[[gnu::flatten]] void expandLabelsBySegments(const UpsampleGeometry &geometry, const ExpansionWorkspace &workspace,
                                             const float *forceImage, uint8_t *labelImage)
{
    using Float = typename Lanes::Float;
    using Bytes = typename Lanes::Bytes;
    using Mask = typename Lanes::Mask;
    constexpr int32_t byteLanes = Lanes::byteLanes;
    constexpr int32_t lanes = Lanes::lanes;
    constexpr int32_t masksPerBytes = byteLanes / lanes;
    const int32_t cols = geometry.numCols;
    const int32_t rows = geometry.numRows;
    const int32_t segments = cols - 1;
    const int32_t lastRowSegment = rows - 2;
    const int32_t scale = geometry.colScale;
    const int32_t outCols = geometry.outCols;
    const size_t stride = static_cast<size_t>(workspace.cellStride);
    const float *const cellForces = workspace.cellForces;
    const uint8_t *const cellLabels = workspace.cellLabels;
    const float *lastWeights = geometry.colWeights + 4 * static_cast<size_t>(scale);

    // Per bordered coarse row, over the four columns from x - 1 on for every
    // segment x: the smallest label, the largest label plus one
    // (noContactLabel wraps to 0), and whether a cell without a label has a
    // force other than 0.0.
    const int32_t windowEnd = (segments + byteLanes - 1) / byteLanes * byteLanes;
    const Bytes background = Lanes::splatBytes(noContactLabel);
    const Bytes one = Lanes::splatBytes(1);
    markUnlabelledForces<Lanes>(workspace, rows, windowEnd);
    for (int32_t r = 1; r <= rows; ++r) {
        const size_t at = static_cast<size_t>(r) * stride;
        const uint8_t *labels = cellLabels + at;
        for (int32_t x = 0; x < windowEnd; x += byteLanes) {
            Bytes low = background;
            Bytes high = Lanes::splatBytes(0);
            Bytes forced = Lanes::splatBytes(0);
            const uint8_t *u = workspace.rowUnlabelled + at + x;
            for (int32_t b = 0; b < 4; ++b) {
                const Bytes cell = Lanes::loadBytes(labels + x + b);
                low = Lanes::minBytes(low, cell);
                high = Lanes::maxBytes(high, Lanes::addBytes(cell, one));
                forced = Lanes::orBytes(forced, Lanes::loadBytes(u + b));
            }
            Lanes::storeBytes(workspace.rowLowest + at + x, low);
            Lanes::storeBytes(workspace.rowHighest + at + x, high);
            Lanes::storeBytes(workspace.rowUnlabelled + at + x, forced);
        }
    }

    const Float threshold = Lanes::broadcast(labelThreshold);
    uint8_t *const candidate = workspace.segmentLowest;  // per segment: its one label, or none
    uint8_t *const shared = workspace.segmentUnlabelled;  // per segment: all ones when shared
    uint8_t *const columnLabel = workspace.segmentCandidates;
    for (int32_t y = 0; y <= lastRowSegment; ++y) {
        const int32_t n = y == lastRowSegment ? geometry.rowScale + 1 : geometry.rowScale;
        const size_t firstOutRow = static_cast<size_t>(y) * static_cast<size_t>(geometry.rowScale);
        uint8_t *firstRow = labelImage + firstOutRow * static_cast<size_t>(outCols);

        // The classes of row segment y's segments: bordered rows y .. y + 3.
        const size_t at = static_cast<size_t>(y) * stride;
        int32_t byForceFirst = segments, byForceLast = -1;
        bool anyShared = false;
        for (int32_t x = 0; x < windowEnd; x += byteLanes) {
            const size_t i = at + static_cast<size_t>(x);
            Bytes low = Lanes::loadBytes(workspace.rowLowest + i);
            Bytes high = Lanes::loadBytes(workspace.rowHighest + i);
            Bytes forced = Lanes::loadBytes(workspace.rowUnlabelled + i);
            for (int32_t a = 1; a < 4; ++a) {
                const size_t row = i + static_cast<size_t>(a) * stride;
                low = Lanes::minBytes(low, Lanes::loadBytes(workspace.rowLowest + row));
                high = Lanes::maxBytes(high, Lanes::loadBytes(workspace.rowHighest + row));
                forced = Lanes::orBytes(forced, Lanes::loadBytes(workspace.rowUnlabelled + row));
            }
            const Bytes none = Lanes::equalBytes(low, background);
            // The largest plus one equals the smallest plus one: one label.
            const Bytes single = Lanes::butNotBytes(Lanes::equalBytes(Lanes::addBytes(low, one), high),
                                                    Lanes::orBytes(none, forced));
            const Bytes sharedBytes = Lanes::butNotBytes(Lanes::equalBytes(low, low), Lanes::orBytes(none, single));
            Lanes::storeBytes(candidate + x, Lanes::selectBytes(single, low, background));
            Lanes::storeBytes(shared + x, sharedBytes);
            uint32_t singles = Lanes::byteBits(single);
            uint32_t shares = Lanes::byteBits(sharedBytes);
            if (segments - x < byteLanes) {
                singles &= (1u << (segments - x)) - 1u;
                shares &= (1u << (segments - x)) - 1u;
            }
            if (singles != 0) {
                const int32_t first = x + __builtin_ctz(singles);
                const int32_t last = x + 31 - __builtin_clz(singles);
                byForceFirst = first < byForceFirst ? first : byForceFirst;
                byForceLast = last;
            }
            anyShared = anyShared || shares != 0;
        }

        if (byForceLast < 0) {
            std::memset(firstRow, noContactLabel, static_cast<size_t>(n) * static_cast<size_t>(outCols));
        } else {
            // Each output column's candidate: the label of its segment when
            // that is a one-label segment; the last segment also holds the
            // last output column. The column scale is a multiple of 4.
            uint8_t *to = columnLabel;
            if (scale == 4) {
                for (int32_t x = 0; x < segments; ++x) {
                    const uint32_t label = candidate[x] * 0x01010101u;
                    std::memcpy(to + 4 * x, &label, 4);
                }
            } else {
                for (int32_t x = 0; x < segments; ++x) {
                    const uint32_t label = candidate[x] * 0x01010101u;
                    uint8_t *column = to + static_cast<size_t>(x) * static_cast<size_t>(scale);
                    for (int32_t o = 0; o < scale; o += 4) {
                        std::memcpy(column + o, &label, 4);
                    }
                }
            }
            to[static_cast<size_t>(segments) * static_cast<size_t>(scale)] = candidate[segments - 1];
            for (int32_t j = 0; j < n; ++j) {
                const size_t outRow = firstOutRow + static_cast<size_t>(j);
                const float *forceRow;
                if (forceImage != nullptr) {
                    forceRow = forceImage + outRow * static_cast<size_t>(outCols);
                } else {
                    // This row's force values over the one-label segments, as
                    // the force image would hold them.
                    const float *wj = geometry.rowWeights + 4 * static_cast<size_t>(j);
                    float *columns = workspace.columnValues;
                    interpolateRow<Lanes>(columns, cellForces + at, cellForces + at + stride,
                                          cellForces + at + 2 * stride, cellForces + at + 3 * stride, wj, cols + 2);
                    ValueRowSink<Lanes> sink{workspace.forceRow};
                    horizontalPass<Lanes>(columns + byForceFirst, scale, workspace, byForceFirst, byForceLast,
                                          geometry.colWeights, sink);
                    if (byForceLast == segments - 1) {
                        sink.single(outCols - 1, columnValue(columns + cols - 2, lastWeights));
                    }
                    forceRow = workspace.forceRow;
                }
                uint8_t *out = labelImage + outRow * static_cast<size_t>(outCols);
                auto settle = [&](int32_t c) {
                    Mask reaches[masksPerBytes];
                    for (int32_t i = 0; i < masksPerBytes; ++i) {
                        reaches[i] = Lanes::atLeast(Lanes::load(forceRow + c + i * lanes), threshold);
                    }
                    Lanes::storeBytes(out + c, Lanes::selectBytes(Lanes::packMasks(reaches),
                                                                  Lanes::loadBytes(columnLabel + c), background));
                };
                if (outCols < byteLanes) {
                    for (int32_t c = 0; c < outCols; ++c) {
                        out[c] = forceRow[c] >= labelThreshold ? columnLabel[c] : uint8_t{noContactLabel};
                    }
                } else {
                    // The last vector ends at the row's end, over cells the
                    // one before may have settled already (the same bytes).
                    int32_t c = 0;
                    for (; c + byteLanes < outCols; c += byteLanes) {
                        settle(c);
                    }
                    settle(outCols - byteLanes);
                }
            }
        }
        if (!anyShared) {
            continue;
        }
        for (int32_t x0 = 0; x0 < windowEnd; x0 += byteLanes) {
            uint32_t shares = Lanes::byteBits(Lanes::loadBytes(shared + x0));
            if (segments - x0 < byteLanes) {
                shares &= (1u << (segments - x0)) - 1u;
            }
            while (shares != 0) {
                const int32_t x = x0 + __builtin_ctz(shares);
                shares &= shares - 1;
                settleSharedSegment<Lanes>(geometry, workspace, y, x, n, firstRow);
                if (x == segments - 1) {
                    // The last output column, entry colScale of the weights.
                    for (int32_t j = 0; j < n; ++j) {
                        firstRow[static_cast<size_t>(j) * static_cast<size_t>(outCols) + static_cast<size_t>(outCols - 1)] =
                            cellLabelByScan(workspace, y, x, geometry.rowWeights + 4 * static_cast<size_t>(j),
                                            lastWeights);
                    }
                }
            }
        }
    }
}

// Makes the bordered grids and runs the cell pass with three taps where that
// is exact, four otherwise.
template <class Lanes>
void expandLabelsByCells(const UpsampleGeometry &geometry, const ExpansionWorkspace &workspace,
                         const float *coarseForces, const uint8_t *coarseLabels, const float *forceImage,
                         uint8_t *labelImage)
{
    const int32_t cols = geometry.numCols;
    const size_t stride = static_cast<size_t>(workspace.cellStride);
    // The border itself never changes. Rows of a whole byte vector of cells
    // or more get their unlabelled-force flags while they are copied; the
    // border's flags, which the windows of the frame before overwrote, are
    // made 0 again (one cell before the row, a byte vector after it, which
    // reaches past every cell the windows read).
    const bool marking = cols >= Lanes::byteLanes;
    const bool oneWindow = cols - 1 <= Lanes::byteLanes;
    bool moderate = true;
    if (marking) {
        // The workspace's pointers held here: the byte stores below could
        // otherwise change them, as far as the compiler knows, and every
        // row would read them again.
        float *const forcesTo = workspace.cellForces;
        uint8_t *const labelsTo = workspace.cellLabels;
        uint8_t *const flagsTo = workspace.rowUnlabelled;
        const typename Lanes::Float above = Lanes::broadcast(moderateForce);
        typename Lanes::Mask moderateLanes = Lanes::equal(above, above);
        const size_t rows = static_cast<size_t>(geometry.numRows);
        const size_t count = static_cast<size_t>(cols);
        for (size_t r = 0; r < rows; ++r) {
            const size_t at = (r + 1) * stride + 1;
            const size_t from = r * count;
            copyRowMarkingForces<Lanes>(forcesTo + at, labelsTo + at, flagsTo + at, coarseForces + from,
                                        coarseLabels + from, cols, moderateLanes);
            flagsTo[at - 1] = 0;
            Lanes::storeBytes(flagsTo + at + count, Lanes::splatBytes(0));
        }
        moderate = Lanes::bits(moderateLanes) == (1u << Lanes::lanes) - 1u;
    } else {
        for (int32_t r = 0; r < geometry.numRows; ++r) {
            const size_t at = static_cast<size_t>(r + 1) * stride + 1;
            const size_t from = static_cast<size_t>(r) * static_cast<size_t>(cols);
            moderate = copyForces<Lanes>(workspace.cellForces + at, coarseForces + from, cols) && moderate;
            copyLabels<Lanes>(workspace.cellLabels + at, coarseLabels + from, cols);
        }
    }
    const bool threeTaps = moderate && geometry.rowWeights[3] == 0.0f && geometry.colWeights[3] == 0.0f;
    if (oneWindow) {
        if (threeTaps) {
            expandLabelsByCellsWith<Lanes, 3, true>(geometry, workspace, forceImage, labelImage, marking);
        } else {
            expandLabelsByCellsWith<Lanes, 4, true>(geometry, workspace, forceImage, labelImage, marking);
        }
    } else if (threeTaps) {
        expandLabelsByCellsWith<Lanes, 3, false>(geometry, workspace, forceImage, labelImage, marking);
    } else {
        expandLabelsByCellsWith<Lanes, 4, false>(geometry, workspace, forceImage, labelImage, marking);
    }
}

// `forceImage` is this frame's force image, or null for a frame without a
// force section, whose force image does not hold the expansion of the coarse
// forces; the values are then computed row by row where they are needed.
template <class Lanes>
void expandLabelsWith(const UpsampleGeometry &geometry, const ExpansionWorkspace &workspace,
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

    if (workspace.bestImage != nullptr && cols * rows <= cellPassGridCells) {
        expandLabelsByCells<Lanes>(geometry, workspace, coarseForces, coarseLabels, forceImage, labelImage);
        return;
    }
    if (workspace.segmentCandidates != nullptr && (scale % Lanes::lanes == 0 || scale == 4)) {
        const size_t cellStride = static_cast<size_t>(workspace.cellStride);
        for (int32_t r = 0; r < rows; ++r) {
            const size_t at = static_cast<size_t>(r + 1) * cellStride + 1;
            const size_t from = static_cast<size_t>(r) * stride;
            copyForces<Lanes>(workspace.cellForces + at, coarseForces + from, cols);
            copyLabels<Lanes>(workspace.cellLabels + at, coarseLabels + from, cols);
        }
        expandLabelsBySegments<Lanes>(geometry, workspace, forceImage, labelImage);
        return;
    }
    listLabelledCells<Lanes>(geometry, workspace, coarseLabels);
    if (workspace.bestImage != nullptr) {
        if (!expandLabelsByBoxes<Lanes>(geometry, workspace, coarseForces, coarseLabels, labelImage)) {
            expandLabelsByCells<Lanes>(geometry, workspace, coarseForces, coarseLabels, forceImage, labelImage);
        }
        return;
    }
    std::memset(workspace.unlabelledKnown, 0, static_cast<size_t>(rows));
    for (int32_t slot = 0; slot < 4; ++slot) {
        workspace.rowLabels[slot].row = -1;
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
                uint64_t *bits = workspace.columnBits + 4 * static_cast<size_t>(label);
                if (workspace.labelPresent[label] == 0) {
                    workspace.labelPresent[label] = 1;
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
            uint64_t *bits = workspace.unlabelledForces + 4 * static_cast<size_t>(row);
            if (workspace.unlabelledKnown[row] == 0) {
                findUnlabelledForces<Lanes>(coarseForces + static_cast<size_t>(row) * stride,
                                            workspace.labelledColumn + workspace.rowStart[row],
                                            workspace.rowStart[row + 1] - workspace.rowStart[row], cols, bits);
                workspace.unlabelledKnown[row] = 1;
            }
            for (int k = 0; k < 4; ++k) {
                unlabelled[k] |= bits[k];
            }
        }
        ColumnSet shared = segmentsReached(unlabelled, segments);
        ColumnSet seen{};
        for (int32_t p = 0; p < presentCount; ++p) {
            uint64_t *bits = workspace.columnBits + 4 * static_cast<size_t>(present[p]);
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
            const uint64_t *bits = workspace.columnBits + 4 * static_cast<size_t>(label);
            for (int k = 0; k < 4; ++k) {
                uint64_t mine = bits[k] & ~shared.word[k];
                while (mine != 0) {
                    const int32_t x = 64 * k + __builtin_ctzll(mine);
                    mine &= mine - 1;
                    if (scale > 1) {
                        const int32_t count = x == segments - 1 ? scale + 1 : scale;
                        uint8_t *to = workspace.candidates + static_cast<size_t>(x) * static_cast<size_t>(scale);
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
            workspace.labelPresent[label] = 0;
            const uint64_t *bits = workspace.columnBits + 4 * static_cast<size_t>(label);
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
                LabelRun &run = workspace.runs[runCount++];
                run.xFirst = x;
                run.xLast = last;
                run.label = label;
                run.masked = maskedUsed;
                const int32_t width = last - x + 4;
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
            float *columns = workspace.columnValues;

            if (byForceLast >= 0) {
                const float *forceRow = nullptr;
                if (forceImage != nullptr) {
                    forceRow = forceImage + outRow * outCols;
                } else {
                    // This row's force values over the unshared segments, as
                    // the force image would hold them.
                    const float *above =
                        y == 0 ? workspace.zeroRow : coarseForces + static_cast<size_t>(y - 1) * stride;
                    const float *below =
                        y == lastRowSegment ? workspace.zeroRow : coarseForces + static_cast<size_t>(y + 2) * stride;
                    columns[0] = 0.0f;
                    columns[cols + 1] = 0.0f;
                    interpolateRow<Lanes>(columns + 1, above, coarseForces + static_cast<size_t>(y) * stride,
                                          coarseForces + static_cast<size_t>(y + 1) * stride, below, w, cols);
                    ValueRowSink<Lanes> sink{workspace.forceRow};
                    horizontalPass<Lanes>(columns + byForceFirst, scale, workspace, byForceFirst, byForceLast,
                                          geometry.colWeights, sink);
                    if (byForceLast == segments - 1) {
                        sink.single(geometry.outCols - 1, columnValue(columns + cols - 2, lastWeights));
                    }
                    forceRow = workspace.forceRow;
                }
                if (scale == 1) {
                    for (int32_t p = 0; p < presentCount; ++p) {
                        const uint64_t *bits = workspace.columnBits + 4 * static_cast<size_t>(present[p]);
                        const uint64_t unshared[4] = {bits[0] & ~shared.word[0], bits[1] & ~shared.word[1],
                                                      bits[2] & ~shared.word[2], bits[3] & ~shared.word[3]};
                        labelSegmentsByForce<Lanes>(labelRow, forceRow, unshared, segments, present[p]);
                    }
                } else {
                    for (int32_t f = 0; f < forceRunCount; ++f) {
                        labelByForce<Lanes>(labelRow, forceRow, workspace.candidates, forceRuns[2 * f],
                                            forceRuns[2 * f + 1]);
                    }
                }
            }

            for (int32_t r = 0; r < runCount; ++r) {
                const LabelRun &run = workspace.runs[r];
                const int32_t width = run.xLast - run.xFirst + 4;
                const float *masked = workspace.maskedRows + run.masked;
                // columns[i] is the label's vertical value at coarse column
                // xFirst - 1 + i; whole vectors, past the run when it ends
                // within one (those lanes are never merged).
                const int32_t vectorWidth = (width + Lanes::lanes - 1) / Lanes::lanes * Lanes::lanes;
                interpolateRow<Lanes>(columns, masked, masked + width, masked + 2 * width, masked + 3 * width, w,
                                      vectorWidth);
                LabelRowSink<Lanes> sink{labelRow, workspace.bestValues, run.label, scale, geometry.outCols, tie};
                horizontalPass<Lanes>(columns, scale, workspace, run.xFirst, run.xLast, geometry.colWeights, sink);
                if (run.xLast == segments - 1) {
                    const float value = columnValue(columns + width - 4, lastWeights);
                    mergeCell(labelRow, workspace.bestValues, geometry.outCols - 1, value, run.label, tie,
                              run.xLast);
                }
            }
        }

        // The candidate row back to noContactLabel.
        for (int32_t f = 0; f < forceRunCount && scale > 1; ++f) {
            std::memset(workspace.candidates + forceRuns[2 * f], noContactLabel,
                        static_cast<size_t>(forceRuns[2 * f + 1] - forceRuns[2 * f]));
        }
    }
}

}  // namespace
}  // namespace tavrel
