// Run-length decoding of a compressed frame into the coarse grids, followed by
// the expansion to the caller's images.
//
// A frame is the force section (when bit 0 of the content mask is set) and
// then the label section (bit 1), back to back, with no header. Both sections
// describe every coarse cell in row-major order and end as soon as the last
// cell is produced; bytes after that are not read. Counts take one byte
// (0..127) or two bytes (second byte * 128 + first byte's low seven bits).
#include <cstring>

#include "decompression_state.h"

namespace tavrel {

namespace {

constexpr uint8_t forceSectionBit = 0x01;
constexpr uint8_t labelSectionBit = 0x02;

// Reads one count at `position`; false when its bytes lie beyond `length`.
bool readCount(const uint8_t *data, size_t length, size_t &position, uint32_t &value)
{
    if (position >= length) {
        return false;
    }
    const uint8_t first = data[position];
    if ((first & 0x80u) == 0) {
        value = first;
        position += 1;
        return true;
    }
    if (length - position < 2) {
        return false;
    }
    value = static_cast<uint32_t>(data[position + 1]) * 128u + (first & 0x7Fu);
    position += 2;
    return true;
}

}  // namespace

// Force section: a base value, then items alternating between zero runs and
// coded values. A zero run of Z cells switches to value mode; in value mode a
// non-zero v gives the next cell (baseValue + v) / forceDivisor and stays, a
// zero switches back to zero runs. A run that would pass the last cell fails
// before writing anything of itself.
bool decodeForceSection(const DecompressionHandle &handle, const uint8_t *data, size_t length,
                        float *coarseForces, int32_t numCols, int32_t numRows, size_t &consumed)
{
    const uint32_t cellCount = static_cast<uint32_t>(numCols) * static_cast<uint32_t>(numRows);
    size_t position = 0;
    uint32_t baseValue = 0;
    if (length > 0 && !readCount(data, length, position, baseValue)) {
        return false;
    }
    uint32_t cells = 0;
    bool zeroRunMode = true;
    while (cells < cellCount) {
        uint32_t count = 0;
        if (!readCount(data, length, position, count)) {
            return false;
        }
        if (zeroRunMode) {
            if (count > cellCount - cells) {
                return false;
            }
            // Force 0.0 is the all-zero bit pattern: one block fill.
            std::memset(coarseForces + cells, 0, static_cast<size_t>(count) * sizeof(float));
            cells += count;
            zeroRunMode = false;
        } else if (count != 0) {
            // At most 2 * 32767, so the sum is exact in single precision.
            coarseForces[cells] = static_cast<float>(baseValue + count) / handle.forceDivisor;
            ++cells;
        } else {
            zeroRunMode = true;
        }
    }
    consumed = position;
    return true;
}

// Label section: items alternating between background runs (N cells of
// noContactLabel, then labelled mode) and labelled runs (a count N and a label
// byte L; N cells get L's low seven bits, and bit 7 of L keeps labelled mode,
// otherwise background mode follows). The label byte is present even for
// N = 0. A run that would pass the last cell fails before writing anything.
bool decodeLabelSection(const uint8_t *data, size_t length, uint8_t *coarseLabels,
                        int32_t numCols, int32_t numRows, size_t &consumed)
{
    const uint32_t cellCount = static_cast<uint32_t>(numCols) * static_cast<uint32_t>(numRows);
    size_t position = 0;
    uint32_t cells = 0;
    bool backgroundMode = true;
    while (cells < cellCount) {
        uint32_t count = 0;
        if (!readCount(data, length, position, count)) {
            return false;
        }
        uint8_t value = noContactLabel;
        bool staysLabelled = true;
        if (!backgroundMode) {
            if (position >= length) {
                return false;
            }
            const uint8_t labelByte = data[position];
            position += 1;
            value = static_cast<uint8_t>(labelByte & 0x7Fu);
            staysLabelled = (labelByte & 0x80u) != 0;
        }
        if (count > cellCount - cells) {
            return false;
        }
        std::memset(coarseLabels + cells, value, count);
        cells += count;
        backgroundMode = !staysLabelled;
    }
    consumed = position;
    return true;
}

namespace {

void fillForces(float *image, size_t cells, float value)
{
    for (size_t i = 0; i < cells; ++i) {
        image[i] = value;
    }
}

}  // namespace

}  // namespace tavrel

extern "C" TAVREL_API int32_t tavrelDecompressFrame(DecompressionHandle *handle,
                                                    const uint8_t *data,
                                                    uint16_t length,
                                                    uint8_t contentMask,
                                                    DecompressedFrame *frame,
                                                    int32_t *bytesConsumed)
{
    using namespace tavrel;

    if (bytesConsumed != nullptr) {
        *bytesConsumed = 0;
    }
    // Refused calls write nothing: not the images and not the coarse grids.
    if (handle == nullptr || handle->state == nullptr || frame == nullptr ||
        frame->forceImage == nullptr || frame->labelImage == nullptr || bytesConsumed == nullptr ||
        (data == nullptr && length != 0)) {
        return -1;
    }
    DecompressionState &state = *handle->state;
    if (!state.configured) {
        return -1;
    }
    const UpsampleGeometry &geometry = state.geometry;
    const size_t cells = outputCells(geometry);

    size_t position = 0;
    if ((contentMask & forceSectionBit) != 0) {
        size_t used = 0;
        if (!decodeForceSection(*handle, data, length, state.coarseForces, geometry.numCols,
                                geometry.numRows, used)) {
            return -1;
        }
        position = used;
        *bytesConsumed = static_cast<int32_t>(used);
        expandForcesBy(state.path, state, frame->forceImage);
    } else {
        fillForces(frame->forceImage, cells, 0.0f);
        std::memset(frame->labelImage, noContactLabel, cells);
    }

    if ((contentMask & labelSectionBit) != 0) {
        const uint8_t *rest = data == nullptr ? nullptr : data + position;
        size_t used = 0;
        if (!decodeLabelSection(rest, length - position, state.coarseLabels, geometry.numCols,
                                geometry.numRows, used)) {
            return -1;
        }
        *bytesConsumed += static_cast<int32_t>(used);
        // The vector paths may read this frame's force image back, unless
        // the caller's two images overlap and the labels overwrite it.
        const uintptr_t forcesStart = reinterpret_cast<uintptr_t>(frame->forceImage);
        const uintptr_t labelsStart = reinterpret_cast<uintptr_t>(frame->labelImage);
        const bool apart = forcesStart + cells * sizeof(float) <= labelsStart || labelsStart + cells <= forcesStart;
        expandLabelsBy(state.path, state,
                       (contentMask & forceSectionBit) != 0 && apart ? frame->forceImage : nullptr,
                       frame->labelImage);
        return 0;
    }

    std::memset(frame->labelImage, noContactLabel, cells);
    return 0;
}
