// Plain section decoders for the tests: one item at a time, each cell
// written on its own, with the failure rules of the frame format (a run that
// would pass the last cell fails before writing anything of itself; bytes
// running out fail where they run out, after the cells decoded so far).
#pragma once

#include <cstddef>
#include <cstdint>

#include "decompress_support.h"

namespace tavrel_test {

// Reads one count; false when its bytes lie beyond `length`.
inline bool plainCount(const Bytes &data, size_t length, size_t &at, uint32_t &value)
{
    if (at >= length) {
        return false;
    }
    if (data[at] < 128) {
        value = data[at++];
        return true;
    }
    if (at + 1 >= length) {
        return false;
    }
    value = static_cast<uint32_t>(data[at + 1]) * 128u + (data[at] & 0x7Fu);
    at += 2;
    return true;
}

inline bool plainForces(const Bytes &data, size_t length, float divisor, uint32_t cellCount, float *grid, size_t &consumed)
{
    size_t at = 0;
    uint32_t base = 0;
    if (length > 0 && !plainCount(data, length, at, base)) {
        return false;
    }
    uint32_t cells = 0;
    bool zeroRun = true;
    while (cells < cellCount) {
        uint32_t count = 0;
        if (!plainCount(data, length, at, count)) {
            return false;
        }
        if (zeroRun) {
            if (count > cellCount - cells) {
                return false;
            }
            for (uint32_t i = 0; i < count; ++i) {
                grid[cells++] = 0.0f;
            }
            zeroRun = false;
        } else if (count == 0) {
            zeroRun = true;
        } else {
            grid[cells++] = static_cast<float>(base + count) / divisor;
        }
    }
    consumed = at;
    return true;
}

inline bool plainLabels(const Bytes &data, size_t length, uint32_t cellCount, uint8_t *grid, size_t &consumed)
{
    size_t at = 0;
    uint32_t cells = 0;
    bool background = true;
    while (cells < cellCount) {
        uint32_t count = 0;
        if (!plainCount(data, length, at, count)) {
            return false;
        }
        uint8_t value = noContactLabel;
        bool nextBackground = false;
        if (!background) {
            if (at >= length) {
                return false;
            }
            value = data[at] & 0x7Fu;
            nextBackground = (data[at] & 0x80u) == 0;
            ++at;
        }
        if (count > cellCount - cells) {
            return false;
        }
        for (uint32_t i = 0; i < count; ++i) {
            grid[cells++] = value;
        }
        background = nextBackground;
    }
    consumed = at;
    return true;
}

}  // namespace tavrel_test
