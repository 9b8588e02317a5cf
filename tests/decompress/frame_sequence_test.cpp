// Frame sequences on one handle, through the frame call: the decoder skips
// the parts of the coarse grids that already hold their background value, so
// what a frame leaves in the grids depends on every frame before it. After
// each call, successful or not, both coarse grids must equal bit for bit what
// plain decoders leave in grids kept the same way, every block marked clean
// must hold its background value bit for bit, and the images of a successful
// frame must equal the step-by-step procedure's. A handle on the scalar path
// (the plain decoders) takes the same frames and must end each with the same
// result, bytes consumed, grids and images.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "decompress_support.h"
#include "decompression_state.h"
#include "exact_reference.h"
#include "plain_sections.h"

namespace tavrel_test {
namespace {

// The first cell of a block marked clean that does not hold `background`, or
// an empty text.
template <class Cell>
std::string falselyCleanCell(const Cell *grid, const BackgroundBlocks &blocks, size_t cells, Cell background)
{
    const size_t blockCells = BackgroundBlocks::blockCells;
    for (size_t i = 0; i < cells; ++i) {
        const size_t block = i / blockCells;
        const bool mayDiffer = ((blocks.mayDiffer[block / 64] >> (block % 64)) & 1u) != 0;
        if (!mayDiffer && std::memcmp(&grid[i], &background, sizeof(Cell)) != 0) {
            return "cell " + std::to_string(i) + " of block " + std::to_string(block) +
                   " is marked as background but is not";
        }
    }
    return {};
}

// The index of the first cell whose bits differ, or -1.
long firstDifference(const float *actual, const std::vector<float> &expected)
{
    for (size_t i = 0; i < expected.size(); ++i) {
        if (std::bit_cast<uint32_t>(actual[i]) != std::bit_cast<uint32_t>(expected[i])) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

// The positions just after each zero-run count of a valid force section, or
// after each run (count, or count and label byte) of a valid label section:
// cutting a frame there leaves a run that ends inside a block as the last
// thing decoded, or a stretch of labelled runs the next item would continue.
std::vector<size_t> afterRuns(const Bytes &section, bool forces)
{
    std::vector<size_t> positions;
    size_t at = 0;
    uint32_t value = 0;
    if (forces && !plainCount(section, section.size(), at, value)) {
        return positions;
    }
    bool run = true;
    while (plainCount(section, section.size(), at, value)) {
        if (run) {
            positions.push_back(at);
            run = false;
        } else if (forces) {
            run = value == 0;
        } else {
            if (at >= section.size()) {
                break;
            }
            run = (section[at++] & 0x80u) == 0;
            positions.push_back(at);
        }
    }
    return positions;
}

// One frame's coarse content: a few rectangular contacts of random size and
// place, each with its own label and codes, and now and then stray cells with
// a force and no label or a label and no force.
void drawScene(int cols, int rows, std::mt19937 &random, std::vector<uint32_t> &codes, Bytes &labels)
{
    const size_t cells = static_cast<size_t>(cols * rows);
    codes.assign(cells, 0);
    labels.assign(cells, noContactLabel);
    const int contacts = static_cast<int>(random() % 6);
    const uint32_t largest = random() % 2 == 0 ? 127 : 32000;
    for (int k = 0; k < contacts; ++k) {
        const int width = 1 + static_cast<int>(random() % 14), height = 1 + static_cast<int>(random() % 9);
        // Now and then the contact touches the last cell, or carries a
        // second label on its right half, as where two contacts meet.
        const bool last = random() % 8 == 0;
        const int left = last ? cols - width : static_cast<int>(random() % static_cast<uint32_t>(cols));
        const int top = last ? rows - height : static_cast<int>(random() % static_cast<uint32_t>(rows));
        const uint8_t label = static_cast<uint8_t>(random() % 128);
        const uint8_t rightLabel = random() % 2 == 0 ? label : static_cast<uint8_t>(random() % 128);
        for (int r = std::max(0, top); r < std::min(rows, top + height); ++r) {
            for (int c = std::max(0, left); c < std::min(cols, left + width); ++c) {
                const size_t at = static_cast<size_t>(r * cols + c);
                codes[at] = 1 + random() % largest;
                labels[at] = c - left < width / 2 ? label : rightLabel;
            }
        }
    }
    if (random() % 4 == 0) {
        for (int n = 0; n < 6; ++n) {
            const size_t at = random() % cells;
            if (random() % 2 == 0) {
                codes[at] = 1 + random() % 500;
            } else {
                labels[at] = static_cast<uint8_t>(random() % 128);
            }
        }
    }
}

TEST(FrameSequences, CoarseGridsBlocksAndImagesFollowEveryCall)
{
    struct Shape {
        int cols, rows, colScale, rowScale;
    };
    // Grids large enough for runs of thousands of cells, and scales that
    // keep the step-by-step images quick.
    const Shape shapes[] = {{64, 40, 1, 1}, {185, 105, 1, 1}, {33, 70, 2, 1}, {255, 9, 1, 3}, {40, 40, 2, 2}};
    const float divisors[] = {1000.0f, 3.0f, -7.0f, 0.0f,
                              std::numeric_limits<float>::infinity(),   // forces of +0.0 as values
                              -std::numeric_limits<float>::infinity(),  // forces of -0.0
                              std::nanf("")};
    std::mt19937 random(2027);
    int failures = 0, imagesCompared = 0;
    for (const Shape &shape : shapes) {
        const DecompressionDetail detail = makeDetail(shape.cols, shape.rows, shape.colScale, shape.rowScale);
        Decoder d;
        ASSERT_EQ(d.init(detail, 1000.0f), 0);
        // The same frames on the scalar path: the plain decoders, which keep
        // no block flags, and the reference expansion.
        Decoder plainPath;
        ASSERT_EQ(plainPath.init(detail, 1000.0f), 0);
        plainPath.handle.state->path = tavrel::ExpansionPath::scalar;
        const size_t cells = static_cast<size_t>(shape.cols * shape.rows);
        std::vector<float> forces(cells, 0.0f);
        Bytes labels(cells, noContactLabel);
        std::vector<uint32_t> sceneCodes;
        Bytes sceneLabels;
        for (int frame = 0; frame < 150; ++frame) {
            SCOPED_TRACE(std::to_string(shape.cols) + "x" + std::to_string(shape.rows) + ", frame " +
                         std::to_string(frame));
            if (random() % 30 == 0) {
                // The same detail again: the grids start over, cleared.
                ASSERT_EQ(d.changeDetail(detail), 0);
                ASSERT_EQ(plainPath.changeDetail(detail), 0);
                plainPath.handle.state->path = tavrel::ExpansionPath::scalar;
                forces.assign(cells, 0.0f);
                labels.assign(cells, noContactLabel);
            }
            const float divisor = random() % 3 == 0 ? divisors[random() % std::size(divisors)] : 1000.0f;
            d.handle.forceDivisor = divisor;
            plainPath.handle.forceDivisor = divisor;

            // A new scene, or the last one moved by a cell, as contacts move:
            // then runs end a cell or two away from where they ended before,
            // often inside a block the last frame wrote.
            if (frame == 0 || random() % 2 == 0) {
                drawScene(shape.cols, shape.rows, random, sceneCodes, sceneLabels);
            } else {
                const long shift = random() % 2 == 0 ? 1 : static_cast<long>(cells) - 1;
                std::rotate(sceneCodes.begin(), sceneCodes.begin() + shift, sceneCodes.end());
                std::rotate(sceneLabels.begin(), sceneLabels.begin() + shift, sceneLabels.end());
            }
            std::vector<uint32_t> codes = sceneCodes;
            Bytes frameLabels = sceneLabels;
            const uint32_t kind = random() % 10;
            if (kind == 0) {
                // One zero run too many at the end: the force section
                // overshoots the grid.
                codes.resize(cells + 1 + random() % 300, 0);
            } else if (kind == 1) {
                frameLabels.resize(cells + 1 + random() % 300, noContactLabel);
            }
            const uint8_t mask = static_cast<uint8_t>(random() % 8 == 0 ? random() % 4 : 3);
            Bytes bytes;
            if ((mask & 1) != 0) {
                bytes = encodeForces(codes, random() % 2 == 0 ? 0 : random() % 4000);
            }
            const size_t labelsFrom = bytes.size();
            if ((mask & 2) != 0) {
                Bytes section = encodeLabels(frameLabels);
                if (frameLabels.back() != noContactLabel && random() % 2 == 0) {
                    section.back() |= 0x80u;  // the section ends in labelled mode
                }
                bytes = concat(bytes, section);
            }
            if (kind == 2 && !bytes.empty()) {
                bytes.resize(random() % bytes.size());  // cut short
            } else if (kind == 3 && !bytes.empty()) {
                // Cut right after a run.
                const bool inForces = (mask & 1) != 0 && ((mask & 2) == 0 || random() % 2 == 0);
                const Bytes section(bytes.begin() + static_cast<long>(inForces ? 0 : labelsFrom),
                                    bytes.begin() + static_cast<long>(inForces ? labelsFrom : bytes.size()));
                const std::vector<size_t> cuts = afterRuns(section, inForces);
                if (!cuts.empty()) {
                    bytes.resize((inForces ? 0 : labelsFrom) + cuts[random() % cuts.size()]);
                }
            }

            // What the plain decoders make of it, on grids kept the same way.
            bool expectedOk = true;
            size_t forceBytes = 0, labelBytes = 0;
            if ((mask & 1) != 0) {
                expectedOk = plainForces(bytes, bytes.size(), divisor, static_cast<uint32_t>(cells), forces.data(),
                                         forceBytes);
            }
            if (expectedOk && (mask & 2) != 0) {
                const Bytes rest(bytes.begin() + static_cast<long>(forceBytes), bytes.end());
                expectedOk =
                    plainLabels(rest, rest.size(), static_cast<uint32_t>(cells), labels.data(), labelBytes);
            }

            const int32_t result = d.decode(bytes, mask);
            ASSERT_EQ(result, expectedOk ? 0 : -1);
            failures += !expectedOk;
            if (expectedOk) {
                ASSERT_EQ(d.consumed, static_cast<int32_t>(forceBytes + labelBytes));
            }
            const DecompressionState &state = *d.handle.state;
            ASSERT_EQ(firstDifference(state.coarseForces, forces), -1) << "coarse forces differ";
            ASSERT_EQ(std::memcmp(state.coarseLabels, labels.data(), cells), 0) << "coarse labels differ";
            ASSERT_EQ(plainPath.decode(bytes, mask), result) << "scalar path";
            ASSERT_EQ(plainPath.consumed, d.consumed) << "scalar path";
            ASSERT_EQ(firstDifference(plainPath.handle.state->coarseForces, forces), -1) << "scalar path's forces";
            ASSERT_EQ(std::memcmp(plainPath.handle.state->coarseLabels, labels.data(), cells), 0)
                << "scalar path's labels";
            if (result == 0) {
                ASSERT_EQ(firstDifference(plainPath.forces.data(), d.forces), -1) << "scalar path's force image";
                ASSERT_TRUE(plainPath.labels == d.labels) << "scalar path's label image";
            }
            ASSERT_EQ(falselyCleanCell(state.coarseForces, state.forceBlocks, cells, 0.0f), "") << "force grid";
            ASSERT_EQ(falselyCleanCell(state.coarseLabels, state.labelBlocks, cells, uint8_t{noContactLabel}), "")
                << "label grid";

            if (expectedOk && mask == 3 && std::isfinite(divisor) && divisor != 0.0f && frame % 5 == 0) {
                exact::Grid grid{shape.cols, shape.rows, shape.colScale, shape.rowScale, forces, labels};
                ASSERT_EQ(firstDifference(d.forces.data(), exact::forceImage(grid)), -1) << "force image differs";
                const std::vector<uint8_t> expectedLabels = exact::labelImage(grid);
                ASSERT_TRUE(std::equal(expectedLabels.begin(), expectedLabels.end(), d.labels.begin()))
                    << "label image differs";
                ++imagesCompared;
            }
        }
    }
    // The sequences must have held failing frames and compared images.
    EXPECT_GE(failures, 60);
    EXPECT_GE(imagesCompared, 60);
}

}  // namespace
}  // namespace tavrel_test
