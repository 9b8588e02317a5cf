// The plain definition of the frame's two sections: one item at a time, each
// cell written on its own. It is the decoder of the scalar path (a handle
// configured with TAVREL_FORCE_SCALAR set), and the definition the fast
// decoders of frame_decode.cpp are held to: the same result, the same bytes
// consumed and the same cells written, also for sections cut short or
// overshooting the grid. A run that would pass the last cell fails before
// writing anything of itself; bytes running out fail where they run out,
// after the cells decoded so far. Nothing past the last item of a section is
// read.
#include "decompression_state.h"

namespace tavrel {

bool readCountPlainly(const uint8_t *data, size_t length, size_t &at, uint32_t &value)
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

bool decodeForcesPlainly(const uint8_t *data, size_t length, float forceDivisor, uint32_t cellCount,
                         float *coarseForces, size_t &consumed)
{
    size_t at = 0;
    uint32_t baseValue = 0;
    if (length > 0 && !readCountPlainly(data, length, at, baseValue)) {
        return false;
    }
    uint32_t cells = 0;
    bool zeroRun = true;
    while (cells < cellCount) {
        uint32_t count = 0;
        if (!readCountPlainly(data, length, at, count)) {
            return false;
        }
        if (zeroRun) {
            if (count > cellCount - cells) {
                return false;
            }
            for (uint32_t i = 0; i < count; ++i) {
                coarseForces[cells++] = 0.0f;
            }
            zeroRun = false;
        } else if (count == 0) {
            zeroRun = true;
        } else {
            coarseForces[cells++] = static_cast<float>(baseValue + count) / forceDivisor;
        }
    }
    consumed = at;
    return true;
}

bool decodeLabelsPlainly(const uint8_t *data, size_t length, uint32_t cellCount, uint8_t *coarseLabels,
                         size_t &consumed)
{
    size_t at = 0;
    uint32_t cells = 0;
    bool background = true;
    while (cells < cellCount) {
        uint32_t count = 0;
        if (!readCountPlainly(data, length, at, count)) {
            return false;
        }
        uint8_t value = noContactLabel;
        bool nextBackground = false;
        if (!background) {
            if (at >= length) {
                return false;
            }
            value = static_cast<uint8_t>(data[at] & 0x7Fu);
            nextBackground = (data[at] & 0x80u) == 0;
            ++at;
        }
        if (count > cellCount - cells) {
            return false;
        }
        for (uint32_t i = 0; i < count; ++i) {
            coarseLabels[cells++] = value;
        }
        background = nextBackground;
    }
    consumed = at;
    return true;
}

}  // namespace tavrel
