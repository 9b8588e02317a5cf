// The plain section decoders for the tests: the library's own (one item at a
// time, each cell written on its own), taking a frame's bytes, and the
// reading of one count, with which the tests walk a section's items.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decompress_support.h"
#include "decompression_state.h"

namespace tavrel_test {

// Reads one count, as the library's plain decoder does.
inline bool plainCount(const Bytes &data, size_t length, size_t &at, uint32_t &value)
{
    return tavrel::readCountPlainly(data.data(), length, at, value);
}

// The library's plain section decoders, on a frame's bytes.
inline bool plainForces(const Bytes &data, size_t length, float divisor, uint32_t cellCount, float *grid, size_t &consumed)
{
    return tavrel::decodeForcesPlainly(data.data(), length, divisor, cellCount, grid, consumed);
}

inline bool plainLabels(const Bytes &data, size_t length, uint32_t cellCount, uint8_t *grid, size_t &consumed)
{
    return tavrel::decodeLabelsPlainly(data.data(), length, cellCount, grid, consumed);
}

}  // namespace tavrel_test
