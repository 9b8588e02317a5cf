// Frame encoder: turns a coarse force grid and a coarse label grid into the
// compressed bytes a touch device sends, so that the decompression library
// decodes them back to exactly the same grids.
//
// Forces are given as raw device codes: 0 means no force, any other code c
// decodes to c / forceDivisor. A force section carries a base value b and,
// per coded cell, the count c - b (1 to 32767), so every non-zero code must
// lie above b and at most 32767 above it. Labels are 0 to 127, or
// noContactLabel (255) for a cell without contact.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tavrel::tools {

using Bytes = std::vector<uint8_t>;

// Content mask bits of a frame.
inline constexpr uint8_t forceSectionBit = 0x01;
inline constexpr uint8_t labelSectionBit = 0x02;

// Largest value of a variable-length count (two bytes, 15 value bits).
inline constexpr uint32_t maxCount = 32767;
// Largest raw force code a section can carry: base 32767 plus count 32767.
inline constexpr uint32_t maxForceCode = 2 * maxCount;
// Largest compressed frame: its length travels as 16 bits.
inline constexpr size_t maxFrameBytes = 65535;
// Label of a cell that belongs to no contact.
inline constexpr uint8_t noContact = 255;
// Largest contact label.
inline constexpr uint8_t maxContactLabel = 127;

// One frame's coarse grids, row-major: cell (row r, column c) at r * cols + c.
struct CoarseFrame {
    int cols = 0;
    int rows = 0;
    std::vector<uint16_t> forces;  // raw codes, 0 = no force
    std::vector<uint8_t> labels;   // 0..127 or noContact

    CoarseFrame() = default;
    CoarseFrame(int cols_, int rows_);
    size_t cells() const;
    uint16_t &force(int r, int c) { return forces[index(r, c)]; }
    uint8_t &label(int r, int c) { return labels[index(r, c)]; }
    uint16_t force(int r, int c) const { return forces[index(r, c)]; }
    uint8_t label(int r, int c) const { return labels[index(r, c)]; }

private:
    size_t index(int r, int c) const;
};

enum class EncodeStatus {
    ok,
    badGeometry,      // a grid whose size does not match cols x rows, or an empty grid
    forceCodeTooLarge, // a code above maxForceCode
    forceSpanTooWide, // non-zero codes more than maxCount apart: no base value fits them all
    badLabel,         // a label between 128 and 254
    frameTooLong,     // more than maxFrameBytes bytes
};

// A short description of a status, for messages.
std::string_view describe(EncodeStatus status);

// Appends a variable-length count (value at most maxCount): one byte below
// 128, else the low seven bits with bit 7 set and then the high eight bits.
void appendCount(Bytes &out, uint32_t value);

// The base value the encoder uses for a grid of codes: the largest value
// below every non-zero code, so that the per-cell counts are as small as
// possible, unless a base below 128 (one byte instead of two) makes the whole
// section shorter. nullopt when the codes cannot be carried (see
// EncodeStatus); 0 for a grid without force.
std::optional<uint32_t> chooseBaseValue(std::span<const uint16_t> codes);

// Appends the force section of a grid of codes, with chooseBaseValue's base.
EncodeStatus encodeForceSection(std::span<const uint16_t> codes, Bytes &out);
// Appends the force section with a given base value (0 to 32767); every
// non-zero code must lie in base + 1 .. base + 32767.
EncodeStatus encodeForceSection(std::span<const uint16_t> codes, uint32_t baseValue, Bytes &out);

// Appends the label section of a grid of labels.
EncodeStatus encodeLabelSection(std::span<const uint8_t> labels, Bytes &out);

// Encodes a whole frame: the force section when contentMask has
// forceSectionBit, then the label section when it has labelSectionBit.
// `out` is replaced; on failure its contents are unspecified.
EncodeStatus encodeFrame(const CoarseFrame &frame, uint8_t contentMask, Bytes &out);

// The raw code nearest to force * forceDivisor, limited to 0..maxForceCode.
// A NaN or a non-positive product gives 0.
uint16_t forceCode(float force, float forceDivisor);

}  // namespace tavrel::tools
