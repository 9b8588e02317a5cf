// The row loops every vector pass is built from, written once over a small
// set of lane operations (`Lanes`) and instantiated by one translation unit
// per instruction set. Vectors run ACROSS output cells: each lane computes one
// cell's value with exactly the products and the order of sums of the scalar
// reference, ((t0 + t1) + t2) + t3 in tap order, in single precision and
// without fused multiply-add. Cells left over at the end of a row take the
// same expression one at a time.
//
// Everything in the files of this folder has internal linkage: the
// translation units that include them are compiled for different instruction
// sets, and no function of one may be shared with another.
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
    const float *taps = workspace.rows.tapWeights;
    const int32_t tapStride = workspace.rows.tapStride;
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
    const float *taps = workspace.rows.tapWeights;
    const int32_t tapStride = workspace.rows.tapStride;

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
    float *expanded = workspace.rows.expanded;
    repeatValues<Lanes>(expanded, columns, xLast - xFirst + 4, scale);
    const int32_t period = workspace.rows.tapPeriod;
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

// Stores unclamped force values into a row.
template <class Lanes>
struct ValueRowSink {
    float *out;
    bool wholeVectorAt(int32_t) const { return false; }
    void lanesUpTo(int32_t, typename Lanes::Float, int32_t) {}
    void lanes(int32_t column, typename Lanes::Float value) { Lanes::store(out + column, value); }
    void single(int32_t column, float value) { out[column] = value; }
};

}  // namespace
}  // namespace tavrel
