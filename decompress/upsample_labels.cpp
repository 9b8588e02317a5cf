// Expansion of the coarse label grid to the label image. Every output cell
// takes the label whose own interpolated force (computed from the coarse
// cells carrying that label alone, exactly as the force image is computed)
// is largest there, provided it reaches labelThreshold; otherwise it stays
// noContactLabel. This is the scalar reference path.
#include <cstring>

#include "decompression_state.h"

namespace tavrel {

namespace {

// One tap neighbourhood of a segment: coarse rows y - 1 .. y + 2 (outer) and
// columns x - 1 .. x + 2 (inner).
constexpr int32_t taps = 4;
constexpr int32_t neighbourhoodCells = taps * taps;

}  // namespace

void expandLabels(const UpsampleGeometry &geometry, const float *coarseForces,
                  const uint8_t *coarseLabels, uint8_t *labelImage)
{
    std::memset(labelImage, noContactLabel, outputCells(geometry));

    const int32_t numCols = geometry.numCols;
    const int32_t numRows = geometry.numRows;
    const int32_t lastRowSegment = numRows - 2;
    const int32_t lastColSegment = numCols - 2;
    const size_t cols = static_cast<size_t>(numCols);
    const size_t outCols = static_cast<size_t>(geometry.outCols);
    const float *rowWeights = geometry.rowWeights;
    const float *colWeights = geometry.colWeights;

    // Per row segment: does coarse column c hold a label in rows y - 1 .. y + 2?
    // Entry c + 1 describes column c; the entries for columns -1, numCols and
    // numCols + 1 lie outside the grid and stay false. Segments without any
    // label are then skipped after four byte tests.
    uint8_t columnHasLabel[maxSegmentLines + 3];

    for (int32_t y = 0; y <= lastRowSegment; ++y) {
        const bool bottom = y == lastRowSegment;
        const int32_t n = bottom ? geometry.rowScale + 1 : geometry.rowScale;

        std::memset(columnHasLabel, 0, static_cast<size_t>(numCols) + 3);
        const int32_t firstRow = y > 0 ? y - 1 : 0;
        const int32_t lastRow = y + 2 < numRows ? y + 2 : numRows - 1;
        uint8_t anyLabel = 0;
        for (int32_t row = firstRow; row <= lastRow; ++row) {
            const uint8_t *line = coarseLabels + static_cast<size_t>(row) * cols;
            for (int32_t c = 0; c < numCols; ++c) {
                const uint8_t labelled = line[c] != noContactLabel;
                columnHasLabel[c + 1] |= labelled;
                anyLabel |= labelled;
            }
        }
        if (anyLabel == 0) {
            continue;
        }

        for (int32_t x = 0; x <= lastColSegment; ++x) {
            if (!columnHasLabel[x] && !columnHasLabel[x + 1] && !columnHasLabel[x + 2] &&
                !columnHasLabel[x + 3]) {
                continue;
            }
            const bool last = x == lastColSegment;
            const int32_t m = last ? geometry.colScale + 1 : geometry.colScale;

            // Gather the neighbourhood; outside the grid: force 0.0, no label.
            float force[neighbourhoodCells];
            uint8_t label[neighbourhoodCells];
            for (int32_t a = 0; a < taps; ++a) {
                const int32_t row = y - 1 + a;
                for (int32_t b = 0; b < taps; ++b) {
                    const int32_t col = x - 1 + b;
                    const int32_t i = a * taps + b;
                    if (row >= 0 && row < numRows && col >= 0 && col < numCols) {
                        const size_t at = static_cast<size_t>(row) * cols + static_cast<size_t>(col);
                        force[i] = coarseForces[at];
                        label[i] = coarseLabels[at];
                    } else {
                        force[i] = 0.0f;
                        label[i] = noContactLabel;
                    }
                }
            }

            // Distinct labels in the order the scan first meets them, each with
            // its masked neighbourhood (its own cells keep their force, all
            // others count 0.0).
            uint8_t listed[neighbourhoodCells];
            float masked[neighbourhoodCells][neighbourhoodCells];
            int32_t count = 0;
            for (int32_t i = 0; i < neighbourhoodCells; ++i) {
                if (label[i] == noContactLabel) {
                    continue;
                }
                bool seen = false;
                for (int32_t l = 0; l < count; ++l) {
                    seen = seen || listed[l] == label[i];
                }
                if (seen) {
                    continue;
                }
                listed[count] = label[i];
                for (int32_t t = 0; t < neighbourhoodCells; ++t) {
                    masked[count][t] = label[t] == label[i] ? force[t] : 0.0f;
                }
                ++count;
            }
            if (count == 0) {
                continue;
            }

            // Each output cell compares the labels in list order; a later one
            // wins only when strictly greater. Every value is computed on its
            // own, so taking the rows of the segment one at a time gives the
            // same result as taking the labels one at a time, with one row of
            // vertical sums per label as the only scratch.
            for (int32_t j = 0; j < n; ++j) {
                const float *w = rowWeights + 4 * static_cast<size_t>(j);
                float vertical[neighbourhoodCells][taps];
                for (int32_t l = 0; l < count; ++l) {
                    const float *mk = masked[l];
                    for (int32_t b = 0; b < taps; ++b) {
                        vertical[l][b] = ((w[0] * mk[b] + w[1] * mk[taps + b]) +
                                          w[2] * mk[2 * taps + b]) +
                                         w[3] * mk[3 * taps + b];
                    }
                }

                const size_t outRow = static_cast<size_t>(y) * static_cast<size_t>(geometry.rowScale) +
                                      static_cast<size_t>(j);
                uint8_t *out = labelImage + outRow * outCols +
                               static_cast<size_t>(x) * static_cast<size_t>(geometry.colScale);
                for (int32_t k = 0; k < m; ++k) {
                    const float *v = colWeights + 4 * static_cast<size_t>(k);
                    float best = 0.0f;
                    int32_t winner = -1;
                    for (int32_t l = 0; l < count; ++l) {
                        const float *t = vertical[l];
                        const float p = ((t[0] * v[0] + t[1] * v[1]) + t[2] * v[2]) + t[3] * v[3];
                        if (p >= labelThreshold && p > best) {
                            best = p;
                            winner = l;
                        }
                    }
                    if (winner >= 0) {
                        out[k] = listed[winner];
                    }
                }
            }
        }
    }
}

}  // namespace tavrel
