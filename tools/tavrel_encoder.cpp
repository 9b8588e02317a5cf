// Frame encoder: run-length coding of the coarse force and label grids in the
// device's format. See tavrel_encoder.h.
#include "tavrel_encoder.h"

#include <algorithm>
#include <cmath>

namespace tavrel::tools {

// Turns a grid of force codes and contact labels into the bytes of one frame. encodeFrame checks
// the grid sizes, then appends a force section and a label section to one buffer, as the content
// mask asks. Both sections alternate between empty and coded cells, start with an empty run, and
// are built on the one- or two-byte counts of appendCount. Neither states its cell count, so the
// reader must know the grid size.
CoarseFrame::CoarseFrame(int cols_, int rows_)
    : cols(cols_),
      rows(rows_),
      forces(static_cast<size_t>(std::max(cols_, 0)) * static_cast<size_t>(std::max(rows_, 0)), 0),
      labels(forces.size(), noContact)
{
}

size_t CoarseFrame::cells() const
{
    // Clamps negative sizes as the constructor does, so both arrive at 0 cells.
    return static_cast<size_t>(std::max(cols, 0)) * static_cast<size_t>(std::max(rows, 0));
}

size_t CoarseFrame::index(int r, int c) const
{
    return static_cast<size_t>(r) * static_cast<size_t>(cols) + static_cast<size_t>(c);
}

std::string_view describe(EncodeStatus status)
{
    switch (status) {
    case EncodeStatus::ok:
        return "ok";
    case EncodeStatus::badGeometry:
        return "the grids do not match the frame's size";
    case EncodeStatus::forceCodeTooLarge:
        return "a force code exceeds 65534";
    case EncodeStatus::forceSpanTooWide:
        return "the non-zero force codes lie more than 32767 apart";
    case EncodeStatus::badLabel:
        return "a label is neither 0 to 127 nor 255";
    case EncodeStatus::frameTooLong:
        return "the frame needs more than 65535 bytes";
    }
    return "unknown";
}

namespace {

size_t countBytes(uint32_t value)
{
    // Must match the lengths appendCount writes, or chooseBaseValue compares wrong totals.
    return value < 128 ? 1 : 2;
}

}  // namespace

void appendCount(Bytes &out, uint32_t value)
{
    if (value < 128) {
        out.push_back(static_cast<uint8_t>(value));
    } else {
        // The low seven bits go first, with bit 7 set to announce a second byte for the next
        // eight: 300 becomes 0xAC 0x02. Values above 32767 would lose their top bits.
        out.push_back(static_cast<uint8_t>(0x80u | (value & 0x7Fu)));
        out.push_back(static_cast<uint8_t>((value >> 7) & 0xFFu));
    }
}

// Picks the number subtracted from the non-zero codes so that their counts stay short. nullopt
// means a code above maxForceCode or a spread that no base covers; a grid of zeros gets base 0.
std::optional<uint32_t> chooseBaseValue(std::span<const uint16_t> codes)
{
    uint32_t smallest = 0;
    uint32_t largest = 0;
    for (uint16_t code : codes) {
        if (code == 0) {
            continue;
        }
        if (code > maxForceCode) {
            return std::nullopt;
        }
        smallest = smallest == 0 ? code : std::min<uint32_t>(smallest, code);
        largest = std::max<uint32_t>(largest, code);
    }
    if (largest == 0) {
        return 0;
    }
    // Every base from largest - maxCount up to `highest` carries all codes;
    // a higher base never lengthens a count, and only the base's own count
    // grows from one byte to two at 128.
    const uint32_t highest = std::min(smallest - 1, maxCount);
    if (largest - highest > maxCount) {
        return std::nullopt;
    }
    const uint32_t lowOneByte = std::min<uint32_t>(highest, 127);
    if (lowOneByte == highest || largest - lowOneByte > maxCount) {
        return highest;
    }
    // 127 is the largest base that fits one byte. For a single code 200, base 199 costs 2 + 1
    // bytes and base 127 costs 1 + 1, so 127 wins; a tie keeps the higher base.
    size_t highTotal = countBytes(highest);
    size_t lowTotal = countBytes(lowOneByte);
    for (uint16_t code : codes) {
        if (code != 0) {
            highTotal += countBytes(code - highest);
            lowTotal += countBytes(code - lowOneByte);
        }
    }
    return lowTotal < highTotal ? lowOneByte : highest;
}

EncodeStatus encodeForceSection(std::span<const uint16_t> codes, Bytes &out)
{
    // Checked first so that nullopt below can only mean too wide a span.
    for (uint16_t code : codes) {
        if (code > maxForceCode) {
            return EncodeStatus::forceCodeTooLarge;
        }
    }
    const std::optional<uint32_t> base = chooseBaseValue(codes);
    if (!base) {
        return EncodeStatus::forceSpanTooWide;
    }
    return encodeForceSection(codes, *base, out);
}

// All checks come before the first append, so a refused grid leaves `out` unchanged. Codes 0 0 5 7
// 0 with base 4 give 4, 2, 1, 3, 0, 1: the base, two zeros, two values, the return to zero runs,
// one zero.
EncodeStatus encodeForceSection(std::span<const uint16_t> codes, uint32_t baseValue, Bytes &out)
{
    if (codes.empty()) {
        return EncodeStatus::badGeometry;
    }
    if (baseValue > maxCount) {
        return EncodeStatus::forceSpanTooWide;
    }
    for (uint16_t code : codes) {
        if (code > maxForceCode) {
            return EncodeStatus::forceCodeTooLarge;
        }
        // A code equal to the base would be written as 0, which ends value mode.
        if (code != 0 && (code <= baseValue || code - baseValue > maxCount)) {
            return EncodeStatus::forceSpanTooWide;
        }
    }
    const size_t cells = codes.size();
    appendCount(out, baseValue);
    size_t i = 0;
    while (true) {
        // Zero-run mode. A run longer than one count is cut: after a count of
        // maxCount the decoder is in value mode, and a value 0 sends it back.
        size_t zeros = 0;
        while (i + zeros < cells && codes[i + zeros] == 0) {
            ++zeros;
        }
        while (zeros > maxCount) {
            appendCount(out, maxCount);
            appendCount(out, 0);
            i += maxCount;
            zeros -= maxCount;
        }
        // Written even when it is 0, as for a grid that starts with a force, because the section
        // opens in zero-run mode.
        appendCount(out, static_cast<uint32_t>(zeros));
        i += zeros;
        if (i == cells) {
            return EncodeStatus::ok;
        }
        // Value mode: one count per coded cell, then 0 to return to zero runs.
        while (i < cells && codes[i] != 0) {
            appendCount(out, codes[i] - baseValue);
            ++i;
        }
        if (i == cells) {
            return EncodeStatus::ok;
        }
        appendCount(out, 0);
    }
}

// Labels 255 3 3 5 255 give 0x01, 0x02 0x83, 0x01 0x05, 0x01: one background cell, two cells of
// label 3 with bit 7 set because label 5 follows, one cell of label 5, one background cell.
EncodeStatus encodeLabelSection(std::span<const uint8_t> labels, Bytes &out)
{
    if (labels.empty()) {
        return EncodeStatus::badGeometry;
    }
    for (uint8_t label : labels) {
        if (label > maxContactLabel && label != noContact) {
            return EncodeStatus::badLabel;
        }
    }
    const size_t cells = labels.size();
    size_t i = 0;
    while (true) {
        // Background mode. A run longer than one count is cut by an empty
        // labelled run whose label byte has bit 7 clear: back to background.
        size_t background = 0;
        while (i + background < cells && labels[i + background] == noContact) {
            ++background;
        }
        while (background > maxCount) {
            appendCount(out, maxCount);
            appendCount(out, 0);
            out.push_back(0x00);
            i += maxCount;
            background -= maxCount;
        }
        appendCount(out, static_cast<uint32_t>(background));
        i += background;
        if (i == cells) {
            return EncodeStatus::ok;
        }
        // Labelled mode: one run per stretch of equal labels; bit 7 of the
        // label byte says whether another labelled run follows directly.
        while (true) {
            const uint8_t label = labels[i];
            size_t run = 0;
            // The run is at least 1, since the background scan stopped on a contact. A stretch
            // longer than maxCount goes on as another run of the same label.
            while (i + run < cells && labels[i + run] == label && run < maxCount) {
                ++run;
            }
            i += run;
            const bool labelledNext = i < cells && labels[i] != noContact;
            appendCount(out, static_cast<uint32_t>(run));
            out.push_back(static_cast<uint8_t>(label | (labelledNext ? 0x80u : 0x00u)));
            if (!labelledNext) {
                break;
            }
        }
        if (i == cells) {
            return EncodeStatus::ok;
        }
    }
}

// After a failure `out` may still hold bytes, such as the force section written before a bad
// label, so use it only on ok. A mask with neither bit set gives an empty frame and ok.
EncodeStatus encodeFrame(const CoarseFrame &frame, uint8_t contentMask, Bytes &out)
{
    out.clear();
    const size_t cells = frame.cells();
    if (frame.cols <= 0 || frame.rows <= 0 || frame.forces.size() != cells ||
        frame.labels.size() != cells) {
        return EncodeStatus::badGeometry;
    }
    if ((contentMask & forceSectionBit) != 0) {
        const EncodeStatus status = encodeForceSection(frame.forces, out);
        if (status != EncodeStatus::ok) {
            return status;
        }
    }
    if ((contentMask & labelSectionBit) != 0) {
        const EncodeStatus status = encodeLabelSection(frame.labels, out);
        if (status != EncodeStatus::ok) {
            return status;
        }
    }
    return out.size() > maxFrameBytes ? EncodeStatus::frameTooLong : EncodeStatus::ok;
}

uint16_t forceCode(float force, float forceDivisor)
{
    const double product = static_cast<double>(force) * static_cast<double>(forceDivisor);
    // Negated so that NaN also gives 0.
    if (!(product > 0.0)) {
        return 0;
    }
    // Capped before rounding, because lround has no defined result for an infinite product.
    if (product >= static_cast<double>(maxForceCode)) {
        return static_cast<uint16_t>(maxForceCode);
    }
    // Halves round away from zero: force 1.25 with divisor 10 gives 13. A product below 0.5
    // becomes 0, the same code as no force.
    return static_cast<uint16_t>(std::lround(product));
}

}  // namespace tavrel::tools
