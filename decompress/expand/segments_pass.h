// The segment pass: labels on small grids (at most cellPassGridCells cells)
// at column scales that are a multiple of 8, or 4, any row scale (not both
// scales 1). Each segment is settled by what its 4 x 4 neighbourhood holds,
// as the cell pass does at scale 1 (see expandLabelsBySegments). Equal to
// the reference: a one-label segment takes the force value, which is the
// label's masked value; any other segment is settled by
// settleSharedSegment, with each label's masked values formed with the
// reference's products and order of sums, or by the reference's scan.

#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "expand/bordered_grids.h"

namespace tavrel {
namespace {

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
        down[a] = twoRows ? Lanes::load(workspace.segments.rowLaneWeights + (static_cast<size_t>(a) * entries + static_cast<size_t>(j)) * 4)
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
    const size_t stride = static_cast<size_t>(workspace.bordered.stride);
    const size_t outCols = static_cast<size_t>(geometry.outCols);
    // Neighbourhood rows y - 1 .. y + 2 and columns x - 1 .. x + 2 are the
    // bordered rows y .. y + 3 and columns x .. x + 3.
    const size_t origin = static_cast<size_t>(y) * stride + static_cast<size_t>(x);
    const uint8_t *labels = workspace.bordered.labels + origin;
    const float *forces = workspace.bordered.forces + origin;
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

    const float *taps = workspace.rows.tapWeights;
    const int32_t tapStride = workspace.rows.tapStride;
    const Float threshold = Lanes::broadcast(labelThreshold);
    const typename Lanes::Bytes nothing = Lanes::splatWords(noContactLabel);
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
// 8, or 4, any row scale. Each segment is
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
    const size_t stride = static_cast<size_t>(workspace.bordered.stride);
    const float *const cellForces = workspace.bordered.forces;
    const uint8_t *const cellLabels = workspace.bordered.labels;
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
            const uint8_t *u = workspace.bordered.rowUnlabelled + at + x;
            for (int32_t b = 0; b < 4; ++b) {
                const Bytes cell = Lanes::loadBytes(labels + x + b);
                low = Lanes::minBytes(low, cell);
                high = Lanes::maxBytes(high, Lanes::addBytes(cell, one));
                forced = Lanes::orBytes(forced, Lanes::loadBytes(u + b));
            }
            Lanes::storeBytes(workspace.bordered.rowLowest + at + x, low);
            Lanes::storeBytes(workspace.bordered.rowHighest + at + x, high);
            Lanes::storeBytes(workspace.bordered.rowUnlabelled + at + x, forced);
        }
    }

    const Float threshold = Lanes::broadcast(labelThreshold);
    uint8_t *const candidate = workspace.bordered.segmentLowest;  // per segment: its one label, or none
    uint8_t *const shared = workspace.bordered.segmentUnlabelled;  // per segment: all ones when shared
    uint8_t *const columnLabel = workspace.segments.candidates;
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
            Bytes low = Lanes::loadBytes(workspace.bordered.rowLowest + i);
            Bytes high = Lanes::loadBytes(workspace.bordered.rowHighest + i);
            Bytes forced = Lanes::loadBytes(workspace.bordered.rowUnlabelled + i);
            for (int32_t a = 1; a < 4; ++a) {
                const size_t row = i + static_cast<size_t>(a) * stride;
                low = Lanes::minBytes(low, Lanes::loadBytes(workspace.bordered.rowLowest + row));
                high = Lanes::maxBytes(high, Lanes::loadBytes(workspace.bordered.rowHighest + row));
                forced = Lanes::orBytes(forced, Lanes::loadBytes(workspace.bordered.rowUnlabelled + row));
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
                    float *columns = workspace.rows.columnValues;
                    interpolateRow<Lanes>(columns, cellForces + at, cellForces + at + stride,
                                          cellForces + at + 2 * stride, cellForces + at + 3 * stride, wj, cols + 2);
                    ValueRowSink<Lanes> sink{workspace.rows.forceRow};
                    horizontalPass<Lanes>(columns + byForceFirst, scale, workspace, byForceFirst, byForceLast,
                                          geometry.colWeights, sink);
                    if (byForceLast == segments - 1) {
                        sink.single(outCols - 1, columnValue(columns + cols - 2, lastWeights));
                    }
                    forceRow = workspace.rows.forceRow;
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

// Copies the coarse grids into the bordered grids and runs the segment pass.
template <class Lanes>
void expandLabelsBySegmentsFrom(const UpsampleGeometry &geometry, const ExpansionWorkspace &workspace,
                                const float *coarseForces, const uint8_t *coarseLabels, const float *forceImage,
                                uint8_t *labelImage)
{
    const int32_t cols = geometry.numCols;
    const size_t stride = static_cast<size_t>(cols);
    const size_t borderedStride = static_cast<size_t>(workspace.bordered.stride);
    for (int32_t r = 0; r < geometry.numRows; ++r) {
        const size_t at = static_cast<size_t>(r + 1) * borderedStride + 1;
        const size_t from = static_cast<size_t>(r) * stride;
        copyForces<Lanes>(workspace.bordered.forces + at, coarseForces + from, cols);
        copyLabels<Lanes>(workspace.bordered.labels + at, coarseLabels + from, cols);
    }
    expandLabelsBySegments<Lanes>(geometry, workspace, forceImage, labelImage);
}

}  // namespace
}  // namespace tavrel
