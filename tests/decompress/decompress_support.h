// Test support for the decompression library: a handle with guarded output
// images, frame encoders, and an independent model of the expected images
// built from the published weight rows (six decimals) in double precision.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tavrel_decompress.h"

namespace tavrel_test {

using Bytes = std::vector<uint8_t>;

// The label threshold by its single-precision bit pattern (nearest to 10/4095).
inline const float labelThreshold = std::bit_cast<float>(uint32_t{0x3B200A01});

// Values the library never writes, to see which cells it touched.
inline constexpr float forceSentinel = -777.0f;
inline constexpr uint8_t labelSentinel = 0xAB;

inline DecompressionDetail makeDetail(int cols, int rows, int colScale, int rowScale)
{
    DecompressionDetail detail{};
    detail.numCols = static_cast<uint8_t>(cols);
    detail.numRows = static_cast<uint8_t>(rows);
    detail.colScale = static_cast<uint8_t>(colScale);
    detail.rowScale = static_cast<uint8_t>(rowScale);
    return detail;
}

// A handle plus output images with guard cells after them. The images hold
// outCols x outRows cells as the public header documents them.
class Decoder {
public:
    static constexpr size_t guard = 64;

    Decoder() = default;
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;
    ~Decoder() { tavrelFreeDecompressionHandle(&handle); }

    // Initialises the handle and sizes the images for the detail.
    int32_t init(const DecompressionDetail &d, float divisor = 1.0f)
    {
        handle.forceDivisor = divisor;
        const int32_t result = tavrelInitDecompressionHandle(&handle, &d);
        sizeImages(d);
        return result;
    }

    int32_t changeDetail(const DecompressionDetail &d)
    {
        const int32_t result = tavrelDecompressionTriggerDetailChange(&handle, &d);
        if (result == 0) {
            sizeImages(d);
        }
        return result;
    }

    int32_t decode(const Bytes &bytes, uint8_t contentMask)
    {
        frame.forceImage = forces.data();
        frame.labelImage = labels.data();
        consumed = -12345;
        return tavrelDecompressFrame(&handle, bytes.empty() ? nullptr : bytes.data(),
                                     static_cast<uint16_t>(bytes.size()), contentMask, &frame,
                                     &consumed);
    }

    void poison()
    {
        std::fill(forces.begin(), forces.end(), forceSentinel);
        std::fill(labels.begin(), labels.end(), labelSentinel);
    }

    size_t cells() const { return static_cast<size_t>(outCols) * static_cast<size_t>(outRows); }
    float force(int r, int c) const { return forces[static_cast<size_t>(r * outCols + c)]; }
    uint8_t label(int r, int c) const { return labels[static_cast<size_t>(r * outCols + c)]; }

    bool guardsIntact() const
    {
        for (size_t i = cells(); i < forces.size(); ++i) {
            if (std::bit_cast<uint32_t>(forces[i]) != std::bit_cast<uint32_t>(forceSentinel) ||
                labels[i] != labelSentinel) {
                return false;
            }
        }
        return true;
    }

    bool imagesUntouched() const
    {
        for (size_t i = 0; i < forces.size(); ++i) {
            if (std::bit_cast<uint32_t>(forces[i]) != std::bit_cast<uint32_t>(forceSentinel) ||
                labels[i] != labelSentinel) {
                return false;
            }
        }
        return true;
    }

    DecompressionHandle handle{};
    DecompressedFrame frame{};
    DecompressionDetail detail{};
    int outCols = 0;
    int outRows = 0;
    std::vector<float> forces;
    std::vector<uint8_t> labels;
    int32_t consumed = 0;

    // Sizes (and poisons) the images for a detail.
    void sizeImages(const DecompressionDetail &d)
    {
        detail = d;
        outCols = (d.numCols - 1) * d.colScale + 1;
        outRows = (d.numRows - 1) * d.rowScale + 1;
        if (outCols < 0 || outRows < 0) {
            outCols = outRows = 0;
        }
        forces.assign(cells() + guard, forceSentinel);
        labels.assign(cells() + guard, labelSentinel);
    }
};

// Appends a variable-length count: one byte below 128, two bytes otherwise.
inline void putCount(Bytes &out, uint32_t value)
{
    if (value < 128) {
        out.push_back(static_cast<uint8_t>(value));
    } else {
        out.push_back(static_cast<uint8_t>(0x80u | (value & 0x7Fu)));
        out.push_back(static_cast<uint8_t>(value >> 7));
    }
}

// Force section for per-cell codes (0: no force, v > 0: force base + v).
inline Bytes encodeForces(const std::vector<uint32_t> &codes, uint32_t base)
{
    constexpr uint32_t maxCount = 32767;
    Bytes out;
    putCount(out, base);
    size_t i = 0;
    while (true) {
        size_t zeros = 0;
        while (i + zeros < codes.size() && codes[i + zeros] == 0) {
            ++zeros;
        }
        // A run longer than one count: close it with a switch back from value mode.
        while (zeros > maxCount) {
            putCount(out, maxCount);
            putCount(out, 0);
            zeros -= maxCount;
            i += maxCount;
        }
        putCount(out, static_cast<uint32_t>(zeros));
        i += zeros;
        while (i < codes.size() && codes[i] != 0) {
            putCount(out, codes[i]);
            ++i;
        }
        if (i == codes.size()) {
            return out;
        }
        putCount(out, 0);
    }
}

// Label section for per-cell labels (noContactLabel: background).
inline Bytes encodeLabels(const std::vector<uint8_t> &labels)
{
    constexpr size_t maxCount = 32767;
    Bytes out;
    size_t i = 0;
    while (true) {
        size_t background = 0;
        while (i + background < labels.size() && labels[i + background] == noContactLabel) {
            ++background;
        }
        while (background > maxCount) {
            putCount(out, maxCount);
            putCount(out, 0);
            out.push_back(0x00);  // empty labelled run, back to background
            background -= maxCount;
            i += maxCount;
        }
        putCount(out, static_cast<uint32_t>(background));
        i += background;
        if (i == labels.size()) {
            return out;
        }
        while (true) {
            const uint8_t value = labels[i];
            size_t run = 0;
            while (i + run < labels.size() && labels[i + run] == value && run < maxCount) {
                ++run;
            }
            i += run;
            const bool moreLabels = i < labels.size() && labels[i] != noContactLabel;
            putCount(out, static_cast<uint32_t>(run));
            out.push_back(static_cast<uint8_t>(value | (moreLabels ? 0x80u : 0x00u)));
            if (!moreLabels) {
                break;
            }
        }
        if (i == labels.size()) {
            return out;
        }
    }
}

inline Bytes concat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The published weight rows for scale 4 (h = 0, 0.25, 0.5, 0.75, 1), taps at
// -1, 0, +1, +2. Entry i of a table depends only on h = i / S, so the table
// for scale 1 is the first and the last of these rows.
inline const double writtenRowsScale4[5][4] = {
    {0.156251, 0.687499, 0.156251, 0.000000},
    {0.059944, 0.631157, 0.307854, 0.001045},
    {0.014160, 0.485842, 0.485839, 0.014159},
    {0.001045, 0.307858, 0.631155, 0.059942},
    {0.000000, 0.156254, 0.687500, 0.156245},
};

inline const double *writtenWeights(int scale, int entry)
{
    if (scale == 4) {
        return writtenRowsScale4[entry];
    }
    if (scale == 1) {
        return writtenRowsScale4[entry == 0 ? 0 : 4];
    }
    ADD_FAILURE() << "no written weights for scale " << scale;
    return writtenRowsScale4[0];
}

// Expected images from the written weights, for scales 1 and 4.
struct Model {
    int cols, rows, colScale, rowScale;
    std::vector<double> coarseForces;
    std::vector<uint8_t> coarseLabels;

    int outCols() const { return (cols - 1) * colScale + 1; }
    int outRows() const { return (rows - 1) * rowScale + 1; }

    // The segment and table entry of an output line.
    static void locate(int line, int scale, int coarseLines, int &segment, int &entry)
    {
        segment = std::min(line / scale, coarseLines - 2);
        entry = line - segment * scale;
    }

    // Interpolated force at output (r, c) of the coarse cells whose label is
    // `only` (all cells when only < 0).
    double value(int r, int c, int only) const
    {
        int y, j, x, k;
        locate(r, rowScale, rows, y, j);
        locate(c, colScale, cols, x, k);
        const double *wr = writtenWeights(rowScale, j);
        const double *wc = writtenWeights(colScale, k);
        double sum = 0.0;
        for (int a = 0; a < 4; ++a) {
            for (int b = 0; b < 4; ++b) {
                const int row = y - 1 + a, col = x - 1 + b;
                if (row < 0 || row >= rows || col < 0 || col >= cols) {
                    continue;
                }
                const size_t at = static_cast<size_t>(row * cols + col);
                if (only >= 0 && coarseLabels[at] != only) {
                    continue;
                }
                sum += wr[a] * wc[b] * coarseForces[at];
            }
        }
        return sum;
    }

    // Largest force magnitude among the coarse taps of output (r, c).
    double tapMagnitude(int r, int c) const
    {
        int y, j, x, k;
        locate(r, rowScale, rows, y, j);
        locate(c, colScale, cols, x, k);
        double largest = 1.0;
        for (int row = std::max(0, y - 1); row <= std::min(rows - 1, y + 2); ++row) {
            for (int col = std::max(0, x - 1); col <= std::min(cols - 1, x + 2); ++col) {
                largest = std::max(largest, std::fabs(coarseForces[static_cast<size_t>(row * cols + col)]));
            }
        }
        return largest;
    }

    // Error bound of the model: each written weight is within 5e-7.
    double tolerance(int r, int c) const { return 6e-6 * tapMagnitude(r, c); }

    // Expected label of output (r, c); `clear` is false when the model cannot
    // decide it (a near tie or a value near the threshold).
    int label(int r, int c, bool &clear) const
    {
        int y, j, x, k;
        locate(r, rowScale, rows, y, j);
        locate(c, colScale, cols, x, k);
        const double margin = 2.0 * tolerance(r, c);
        std::vector<int> seen;
        for (int row = y - 1; row <= y + 2; ++row) {
            for (int col = x - 1; col <= x + 2; ++col) {
                if (row < 0 || row >= rows || col < 0 || col >= cols) {
                    continue;
                }
                const int l = coarseLabels[static_cast<size_t>(row * cols + col)];
                if (l != noContactLabel && std::find(seen.begin(), seen.end(), l) == seen.end()) {
                    seen.push_back(l);
                }
            }
        }
        double best = -1.0, second = -1.0;
        int winner = noContactLabel;
        clear = true;
        for (int l : seen) {
            const double p = value(r, c, l);
            if (std::fabs(p - labelThreshold) <= margin) {
                clear = false;
            }
            if (p < labelThreshold) {
                continue;
            }
            if (p > best) {
                second = best;
                best = p;
                winner = l;
            } else if (p > second) {
                second = p;
            }
        }
        if (second >= 0.0 && best - second <= margin) {
            clear = false;
        }
        return winner;
    }
};

// Compares a decoded force image with the model; returns a description of the
// first mismatch, or an empty text.
inline std::string compareForces(const Decoder &decoder, const Model &model)
{
    for (int r = 0; r < model.outRows(); ++r) {
        for (int c = 0; c < model.outCols(); ++c) {
            const double expected = std::max(0.0, model.value(r, c, -1));
            const double actual = decoder.force(r, c);
            if (!(std::fabs(actual - expected) <= model.tolerance(r, c))) {
                return "force at (" + std::to_string(r) + ", " + std::to_string(c) + ") is " +
                       std::to_string(actual) + ", expected " + std::to_string(expected);
            }
        }
    }
    return {};
}

// Compares a decoded label image with the model on every cell the model can
// decide; `undecided` counts the others.
inline std::string compareLabels(const Decoder &decoder, const Model &model, int &undecided)
{
    undecided = 0;
    for (int r = 0; r < model.outRows(); ++r) {
        for (int c = 0; c < model.outCols(); ++c) {
            bool clear = true;
            const int expected = model.label(r, c, clear);
            if (!clear) {
                ++undecided;
                continue;
            }
            if (decoder.label(r, c) != expected) {
                return "label at (" + std::to_string(r) + ", " + std::to_string(c) + ") is " +
                       std::to_string(decoder.label(r, c)) + ", expected " + std::to_string(expected);
            }
        }
    }
    return {};
}

inline std::string hex(const Bytes &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : bytes) {
        if (!text.empty()) {
            text += ' ';
        }
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

}  // namespace tavrel_test
