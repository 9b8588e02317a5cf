// The cell pass: labels at scale 1 along both axes, where every output cell
// is a segment of its own and is settled by what its 4 x 4 neighbourhood
// holds, a vector of neighbourhoods at a time (see expandLabelsByCellsWith).
// Chosen at scale 1 on grids of at most cellPassGridCells cells, and on
// larger grids when the label boxes would cover too much of the image for
// the box pass to pay. Equal to the reference: a neighbourhood with one label
// and no other force takes the force value itself, which is that label's
// masked value; with two or three labels each label's masked value is
// formed with the reference's products and order of sums and merged in the
// reference's order of preference; four labels or more, and exact ties, are
// settled by the reference's own scan (cellLabelByScan).

#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "expand/bordered_grids.h"

namespace tavrel {
namespace {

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
    const size_t stride = static_cast<size_t>(workspace.bordered.stride);
    Float columns[Slots][4];
    Mask between = Lanes::wordsGreater(slot[0], slot[0]);  // no lane
    for (int32_t b = 0; b < Taps; ++b) {
        Float masked[Slots][4];
        for (int32_t a = 0; a < Taps; ++a) {
            const size_t at = static_cast<size_t>(y + a) * stride + static_cast<size_t>(x0 + b);
            const typename Lanes::Bytes labels = Lanes::labelWords(workspace.bordered.labels + at);
            const Float forces = Lanes::load(workspace.bordered.forces + at);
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

// Runs step(y, p, q, r, s) for the row segments y = 0 .. last with the
// windows of the Taps coarse rows in view (s is r again with three taps),
// which take turns in the variables w0 .. w3: before segment y the row that
// has just come into view (y + Taps - 1) is made, by make, into the variable
// of the row that has just left. The first Taps - 1 rows are made by the
// caller, in w0, w1 (and w2 with four taps). The turns are unrolled, Phase
// by Phase, so that every variable stays in registers: an array indexed by
// y would be stored and read back.
template <int Taps, int Phase = 0, class Row, class Make, class Step>
[[gnu::always_inline]] inline bool takeTurn(int32_t &y, int32_t last, Make &make, Step &step, Row &w0, Row &w1,
                                            Row &w2, Row &w3)
{
    Row *const w[4] = {&w0, &w1, &w2, &w3};
    *w[(Phase + Taps - 1) % Taps] = make(y + Taps - 1);
    step(y, *w[Phase % Taps], *w[(Phase + 1) % Taps], *w[(Phase + 2) % Taps], *w[(Phase + Taps - 1) % Taps]);
    if (++y > last) {
        return false;
    }
    if constexpr (Phase + 1 < Taps) {
        return takeTurn<Taps, Phase + 1>(y, last, make, step, w0, w1, w2, w3);
    } else {
        return true;
    }
}

template <int Taps, class Row, class Make, class Step>
[[gnu::always_inline]] inline void takeTurns(int32_t last, Make &make, Step &step, Row &w0, Row &w1, Row &w2, Row &w3)
{
    static_assert(Taps == 3 || Taps == 4);
    for (int32_t y = 0; takeTurn<Taps>(y, last, make, step, w0, w1, w2, w3);) {
    }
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
    const size_t stride = static_cast<size_t>(workspace.bordered.stride);
    const size_t outCols = static_cast<size_t>(geometry.outCols);
    const size_t cells = outputCells(geometry);
    const float *const cellForces = workspace.bordered.forces;
    const uint8_t *const cellLabels = workspace.bordered.labels;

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
        const uint8_t *u = workspace.bordered.rowUnlabelled + at;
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
            Lanes::storeBytes(workspace.bordered.rowLowest + at, low);
            Lanes::storeBytes(workspace.cells.rowSecond + at, next);
            Lanes::storeBytes(workspace.bordered.rowHighest + at, Lanes::addBytes(high, background));  // minus one
            Lanes::storeBytes(workspace.bordered.rowUnlabelled + at, forced);
        };
        // The rows in view, each made once, when it comes into view, and
        // kept in variables of their own, which take turns.
        RowWindows a = rowWindows(0);
        RowWindows b = rowWindows(1);
        RowWindows c = Taps == 4 ? rowWindows(2) : RowWindows{};
        RowWindows d;
        takeTurns<Taps>(lastRowSegment, rowWindows, segmentWindows, a, b, c, d);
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
            const uint8_t *u = workspace.bordered.rowUnlabelled + at + x;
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
            Lanes::storeBytes(workspace.bordered.rowLowest + at + x, low);
            Lanes::storeBytes(workspace.cells.rowSecond + at + x, second);
            Lanes::storeBytes(workspace.bordered.rowHighest + at + x, high);
            Lanes::storeBytes(workspace.bordered.rowUnlabelled + at + x, forced);
        }
    }

    const Float threshold = Lanes::broadcast(labelThreshold);
    const float *v = geometry.colWeights;
    const Float across[4] = {Lanes::broadcast(v[0]), Lanes::broadcast(v[1]), Lanes::broadcast(v[2]),
                             Lanes::broadcast(v[3])};
    uint8_t *lowest = workspace.bordered.segmentLowest;
    uint8_t *second = workspace.cells.segmentSecond;
    uint8_t *highest = workspace.cells.segmentHighest;
    uint8_t *unlabelled = workspace.bordered.segmentUnlabelled;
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
                lowest = workspace.bordered.rowLowest + at;
                second = workspace.cells.rowSecond + at;
                highest = workspace.bordered.rowHighest + at;
                unlabelled = workspace.bordered.rowUnlabelled + at;
            }
            const size_t at = static_cast<size_t>(y) * stride;
            for (int32_t x = 0; x < (OneWindow ? 0 : windowEnd); x += byteLanes) {
                const size_t i = at + static_cast<size_t>(x);
                Bytes rowLow[Taps];
                Bytes high = Lanes::loadBytes(workspace.bordered.rowHighest + i);
                Bytes forced = Lanes::loadBytes(workspace.bordered.rowUnlabelled + i);
                rowLow[0] = Lanes::loadBytes(workspace.bordered.rowLowest + i);
                Bytes low = rowLow[0];
                for (int32_t a = 1; a < Taps; ++a) {
                    const size_t row = i + static_cast<size_t>(a) * stride;
                    rowLow[a] = Lanes::loadBytes(workspace.bordered.rowLowest + row);
                    low = Lanes::minBytes(low, rowLow[a]);
                    high = Lanes::maxBytes(high, Lanes::loadBytes(workspace.bordered.rowHighest + row));
                    forced = Lanes::orBytes(forced, Lanes::loadBytes(workspace.bordered.rowUnlabelled + row));
                }
                Bytes next = background;
                for (int32_t a = 0; a < Taps; ++a) {
                    const Bytes rowSecond = Lanes::loadBytes(workspace.cells.rowSecond + i + static_cast<size_t>(a) * stride);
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
        const float *forceRow = workspace.cells.forceRow;
        const float *const forceRows = cellForces + static_cast<size_t>(y) * stride;
        if (forceImage != nullptr) {
            if (roomy) {
                forceRow = forceImage + rowAt;
            } else {
                std::memcpy(workspace.cells.forceRow, forceImage + rowAt, outCols * sizeof(float));
            }
        }
        uint8_t *out = roomy ? labelImage + rowAt : workspace.cells.labelRow;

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


// Makes the bordered grids and runs the cell pass with three taps where that
// is exact, four otherwise.
template <class Lanes>
void expandLabelsByCells(const UpsampleGeometry &geometry, const ExpansionWorkspace &workspace,
                         const float *coarseForces, const uint8_t *coarseLabels, const float *forceImage,
                         uint8_t *labelImage)
{
    const int32_t cols = geometry.numCols;
    const size_t stride = static_cast<size_t>(workspace.bordered.stride);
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
        float *const forcesTo = workspace.bordered.forces;
        uint8_t *const labelsTo = workspace.bordered.labels;
        uint8_t *const flagsTo = workspace.bordered.rowUnlabelled;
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
            moderate = copyForces<Lanes>(workspace.bordered.forces + at, coarseForces + from, cols) && moderate;
            copyLabels<Lanes>(workspace.bordered.labels + at, coarseLabels + from, cols);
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

}  // namespace
}  // namespace tavrel
