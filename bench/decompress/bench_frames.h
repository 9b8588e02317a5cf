// Frames for the library benchmarks: the synthetic device's moving contacts on
// a coarse grid, encoded as the device would send them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tavrel_decompress.h"
#include "tavrel_encoder.h"
#include "tavrel_synth.h"

namespace tavrel_bench {

// The two grids the figures are taken on.
struct Grid {
    const char *name;
    int cols, rows;
};
inline constexpr Grid largeGrid{"185x105", 185, 105};
inline constexpr Grid smallGrid{"32x24", 32, 24};

// Codes per force unit of the synthetic device.
inline constexpr float forceDivisor = 1000.0f;

// A run of consecutive frames of one stream, each encoded with both sections
// and with one section alone, plus the coarse forces as floats (what the
// device's forces are after the division) for other resizers.
struct FrameSet {
    std::vector<tavrel::tools::Bytes> both, forcesOnly, labelsOnly;
    std::vector<std::vector<float>> coarseForces;
    int contactsSeen = 0;  // fewest contacts touching in any frame of the set
    size_t bothBytes = 0;  // compressed bytes of all frames with both sections
};

// What a frame benchmark decodes: forces only, both sections (with 3 or 10
// contacts), or labels alone.
enum class Content { forces, labels3, labels10, labelsOnly };
inline constexpr int contentCount = 4;
inline constexpr const char *contentNames[contentCount] = {"forces", "labels3", "labels10", "labelsonly"};

inline const char *contentName(Content content)
{
    return contentNames[static_cast<int>(content)];
}

// The frames of one content in a set and the content mask they are decoded
// with. Labels alone are expanded against the forces of an earlier frame:
// `first` is that frame, to be decoded with both sections before timing
// (null for the other contents).
struct ContentFrames {
    const std::vector<tavrel::tools::Bytes> *frames;
    uint8_t mask;
    const tavrel::tools::Bytes *first;
};

inline ContentFrames framesOf(const FrameSet &set, Content content)
{
    switch (content) {
    case Content::forces:
        return {&set.forcesOnly, 0x01, nullptr};
    case Content::labelsOnly:
        return {&set.labelsOnly, 0x02, &set.both.front()};
    default:
        return {&set.both, 0x03, nullptr};
    }
}

// Output cells of `grid` expanded at `scale` along both axes.
inline size_t outputCells(const Grid &grid, int scale)
{
    return static_cast<size_t>((grid.cols - 1) * scale + 1) * static_cast<size_t>((grid.rows - 1) * scale + 1);
}

// A handle's detail for `grid` expanded at `scale` along both axes.
inline DecompressionDetail detailOf(const Grid &grid, int scale)
{
    DecompressionDetail detail{};
    detail.numCols = static_cast<uint8_t>(grid.cols);
    detail.numRows = static_cast<uint8_t>(grid.rows);
    detail.colScale = static_cast<uint8_t>(scale);
    detail.rowScale = static_cast<uint8_t>(scale);
    return detail;
}

// The two output images of `grid` at `scale`, with the frame record that
// points at them.
struct OutputImages {
    OutputImages(const Grid &grid, int scale) : forces(outputCells(grid, scale)), labels(forces.size())
    {
        frame.forceImage = forces.data();
        frame.labelImage = labels.data();
    }
    OutputImages(const OutputImages &) = delete;
    OutputImages &operator=(const OutputImages &) = delete;

    std::vector<float> forces;
    std::vector<uint8_t> labels;
    DecompressedFrame frame{};
};

// `count` consecutive frames of a device with `contacts` fingers, taken from
// the stretch of its stream where the most of them touch at once.
inline FrameSet makeFrames(const Grid &grid, int contacts, int count)
{
    tavrel::tools::SynthConfig config;
    config.cols = grid.cols;
    config.rows = grid.rows;
    config.colScale = 1;
    config.rowScale = 1;
    config.forceDivisor = forceDivisor;
    config.frames = 400;
    config.contacts = contacts;
    config.seed = 20240611u + static_cast<uint64_t>(contacts);
    tavrel::tools::SyntheticDevice device(config);
    std::vector<tavrel::tools::CoarseFrame> frames;
    std::vector<int> touching;
    for (int i = 0; i < config.frames; ++i) {
        frames.push_back(device.next());
        touching.push_back(static_cast<int>(device.contacts().size()));
    }
    // The window whose fewest touching contacts is largest.
    int bestStart = 0, bestLeast = -1;
    for (int start = 0; start + count <= config.frames; ++start) {
        const int least = *std::min_element(touching.begin() + start, touching.begin() + start + count);
        if (least > bestLeast) {
            bestLeast = least;
            bestStart = start;
        }
    }
    FrameSet set;
    set.contactsSeen = bestLeast;
    for (int i = bestStart; i < bestStart + count; ++i) {
        const tavrel::tools::CoarseFrame &frame = frames[static_cast<size_t>(i)];
        tavrel::tools::Bytes bytes;
        using tavrel::tools::forceSectionBit;
        using tavrel::tools::labelSectionBit;
        if (tavrel::tools::encodeFrame(frame, forceSectionBit | labelSectionBit, bytes) !=
            tavrel::tools::EncodeStatus::ok) {
            return {};
        }
        set.bothBytes += bytes.size();
        set.both.push_back(bytes);
        tavrel::tools::encodeFrame(frame, forceSectionBit, bytes);
        set.forcesOnly.push_back(bytes);
        tavrel::tools::encodeFrame(frame, labelSectionBit, bytes);
        set.labelsOnly.push_back(bytes);
        std::vector<float> forces(frame.forces.size());
        for (size_t c = 0; c < forces.size(); ++c) {
            forces[c] = frame.forces[c] == 0 ? 0.0f : static_cast<float>(frame.forces[c]) / forceDivisor;
        }
        set.coarseForces.push_back(std::move(forces));
    }
    return set;
}

}  // namespace tavrel_bench
