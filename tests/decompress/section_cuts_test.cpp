// The section decoders on frames laid out as a device sends them (long
// background runs, the rows of a few contacts, stretches of values crossing
// the words of block bits, contacts reaching the last cell), cut after every
// byte. The grids first hold an earlier frame of the same contacts a few
// cells away, so that blocks the cut frame does not reach still hold forces
// and labels. After every cut, the result, the bytes consumed and every cell
// must equal a plain decoder's, no block may be marked clean unless it holds
// the background, and a following frame of background alone must leave the
// whole grid background: a block left marked clean over an old value would
// keep that value. The same frames with a last run that overshoots the grid
// must fail the same way.
#include <bit>
#include <cstring>
#include <functional>

#include "decompress_support.h"
#include "decompression_state.h"
#include "plain_sections.h"

namespace tavrel_test {
namespace {

// A rectangle of contact cells; `code` gives each cell's force code from its
// row and column within the rectangle, `label` its label.
struct Contact {
    int left, top, width, height;
    uint8_t label;
};

struct Scene {
    const char *name;
    int cols, rows;
    std::vector<Contact> contacts;
    // Force codes of a contact's cell: below 128, at or above it (two-byte
    // counts), or a mix of both.
    std::function<uint32_t(int row, int col)> code;
};

uint32_t mixedCodes(int row, int col)
{
    return (row * 7 + col) % 3 == 0 ? 200 + static_cast<uint32_t>(col) : 1 + static_cast<uint32_t>(row + col) % 127;
}
uint32_t oneByteCodes(int row, int col) { return 1 + static_cast<uint32_t>(row * 5 + col) % 127; }
uint32_t twoByteCodes(int row, int col) { return 128 + static_cast<uint32_t>(row * 131 + col * 17) % 30000; }

std::vector<Scene> scenes()
{
    return {
        // Rows of two contacts between runs of about 180 cells, after a
        // first run of over 11,000.
        {"two contacts", 185, 105, {{80, 61, 6, 8, 1}, {20, 90, 5, 5, 2}}, mixedCodes},
        // Runs of about 250 cells on a grid where four rows fill a word of
        // block bits: the runs and what lies between them cross words.
        {"rows across words", 255, 9, {{248, 0, 7, 9, 3}}, twoByteCodes},
        // Twelve whole rows of values (over two words of block bits), the
        // one-byte stretches taken four at a time, a two-byte count now and
        // then, and a contact touching the last cell of a grid whose last
        // block holds one cell.
        {"long stretches", 185, 105, {{0, 40, 185, 12, 4}, {179, 100, 6, 5, 5}}, mixedCodes},
        {"one-byte stretches", 185, 105, {{0, 40, 185, 12, 4}}, oneByteCodes},
        // A grid smaller than one word of bits, crowded.
        {"small", 32, 24, {{3, 2, 6, 5, 6}, {9, 2, 4, 5, 7}, {20, 15, 12, 9, 8}}, mixedCodes},
        {"tiny", 5, 3, {{0, 0, 5, 3, 9}}, oneByteCodes},
    };
}

// The force codes and labels of a scene with its contacts moved `shift`
// columns to the left (cut off at the grid's edges). Two contacts side by
// side in one rectangle make labelled runs that keep labelled mode: the
// right half of each contact carries the next label.
void draw(const Scene &scene, int shift, std::vector<uint32_t> &codes, Bytes &labels)
{
    const size_t cells = static_cast<size_t>(scene.cols * scene.rows);
    codes.assign(cells, 0);
    labels.assign(cells, noContactLabel);
    for (const Contact &k : scene.contacts) {
        for (int r = k.top; r < std::min(scene.rows, k.top + k.height); ++r) {
            for (int c = k.left - shift; c < k.left - shift + k.width; ++c) {
                if (c < 0 || c >= scene.cols) {
                    continue;
                }
                const size_t at = static_cast<size_t>(r * scene.cols + c);
                codes[at] = scene.code(r - k.top, c - k.left + shift);
                labels[at] = static_cast<uint8_t>(c - k.left + shift < k.width / 2 ? k.label : k.label + 20);
            }
        }
    }
}

// The first cell of a block marked clean that does not hold `background`, or
// an empty text.
template <class Cell>
std::string falselyClean(const Cell *grid, const BackgroundBlocks &blocks, size_t cells, Cell background)
{
    for (size_t i = 0; i < cells; ++i) {
        const size_t block = i / BackgroundBlocks::blockCells;
        const bool mayDiffer = ((blocks.mayDiffer[block / 64] >> (block % 64)) & 1u) != 0;
        if (!mayDiffer && std::memcmp(&grid[i], &background, sizeof(Cell)) != 0) {
            return "cell " + std::to_string(i) + " is in a block marked clean but does not hold the background";
        }
    }
    return {};
}

// One grid with its block bits, as a handle keeps them, and the grid a plain
// decoder keeps beside it.
template <class Cell>
struct KeptGrid {
    std::vector<Cell> cells, expected;
    BackgroundBlocks blocks{};
};

constexpr float divisor = 1000.0f;

bool decodeForces(KeptGrid<float> &g, const Scene &s, const Bytes &bytes, size_t length, size_t &used)
{
    DecompressionHandle handle{};
    handle.forceDivisor = divisor;
    return tavrel::decodeForceSection(handle, bytes.data(), length, g.cells.data(), g.blocks, s.cols, s.rows, used);
}

bool decodeLabels(KeptGrid<uint8_t> &g, const Scene &s, const Bytes &bytes, size_t length, size_t &used)
{
    return tavrel::decodeLabelSection(bytes.data(), length, g.cells.data(), g.blocks, s.cols, s.rows, used);
}

long firstDifference(const std::vector<float> &actual, const std::vector<float> &expected)
{
    for (size_t i = 0; i < expected.size(); ++i) {
        if (std::bit_cast<uint32_t>(actual[i]) != std::bit_cast<uint32_t>(expected[i])) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

long firstDifference(const std::vector<uint8_t> &actual, const std::vector<uint8_t> &expected)
{
    for (size_t i = 0; i < expected.size(); ++i) {
        if (actual[i] != expected[i]) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

TEST(SectionCuts, EveryCutAgreesWithPlainDecodingAndKeepsTheBlocksTrue)
{
    for (const Scene &scene : scenes()) {
        const uint32_t cellCount = static_cast<uint32_t>(scene.cols * scene.rows);
        std::vector<uint32_t> earlierCodes, codes;
        Bytes earlierLabels, labels;
        draw(scene, 0, earlierCodes, earlierLabels);
        draw(scene, 3, codes, labels);
        const uint32_t base = 31;
        const Bytes earlierForces = encodeForces(earlierCodes, base);
        const Bytes forces = encodeForces(codes, base);
        const Bytes earlierLabelSection = encodeLabels(earlierLabels);
        const Bytes labelSection = encodeLabels(labels);
        // The same frames with one background cell too many at the end: the
        // last run overshoots the grid.
        std::vector<uint32_t> overCodes = codes;
        overCodes.push_back(0);
        Bytes overLabels = labels;
        overLabels.push_back(noContactLabel);
        const Bytes overshootingForces = encodeForces(overCodes, base);
        const Bytes overshootingLabels = encodeLabels(overLabels);
        const Bytes clearForces = encodeForces(std::vector<uint32_t>(cellCount, 0), 0);
        const Bytes clearLabels = encodeLabels(Bytes(cellCount, noContactLabel));

        for (int variant = 0; variant < 4; ++variant) {
            const bool inForces = variant % 2 == 0, overshooting = variant >= 2;
            Bytes section = inForces ? (overshooting ? overshootingForces : forces)
                                     : (overshooting ? overshootingLabels : labelSection);
            const size_t sectionLength = section.size();
            // Bytes after the section must be neither read nor counted.
            section.insert(section.end(), {0x85, 0x01, 0x07, 0x00});
            // The overshooting sections whole, the others cut after every byte.
            for (size_t length = overshooting ? section.size() : 0; length <= section.size(); ++length) {
                SCOPED_TRACE(std::string(scene.name) + (inForces ? ", forces" : ", labels") +
                             (overshooting ? ", overshooting" : "") + ", " + std::to_string(length) + " of " +
                             std::to_string(sectionLength) + " bytes");
                size_t used = 0, expectedUsed = 0;
                if (inForces) {
                    KeptGrid<float> g;
                    g.cells.assign(cellCount, 0.0f);
                    g.expected.assign(cellCount, 0.0f);
                    ASSERT_TRUE(decodeForces(g, scene, earlierForces, earlierForces.size(), used));
                    ASSERT_TRUE(plainForces(earlierForces, earlierForces.size(), divisor, cellCount,
                                            g.expected.data(), expectedUsed));
                    const bool expectedOk =
                        plainForces(section, length, divisor, cellCount, g.expected.data(), expectedUsed);
                    const bool ok = decodeForces(g, scene, section, length, used);
                    ASSERT_EQ(ok, expectedOk);
                    ASSERT_EQ(ok, !overshooting && length >= sectionLength);
                    if (ok) {
                        ASSERT_EQ(used, expectedUsed);
                    }
                    ASSERT_EQ(firstDifference(g.cells, g.expected), -1);
                    ASSERT_EQ(falselyClean(g.cells.data(), g.blocks, cellCount, 0.0f), "");
                    ASSERT_TRUE(decodeForces(g, scene, clearForces, clearForces.size(), used));
                    ASSERT_EQ(firstDifference(g.cells, std::vector<float>(cellCount, 0.0f)), -1)
                        << "a frame of zero forces left an old force";
                } else {
                    KeptGrid<uint8_t> g;
                    g.cells.assign(cellCount, noContactLabel);
                    g.expected.assign(cellCount, noContactLabel);
                    ASSERT_TRUE(decodeLabels(g, scene, earlierLabelSection, earlierLabelSection.size(), used));
                    ASSERT_TRUE(plainLabels(earlierLabelSection, earlierLabelSection.size(), cellCount,
                                            g.expected.data(), expectedUsed));
                    const bool expectedOk = plainLabels(section, length, cellCount, g.expected.data(), expectedUsed);
                    const bool ok = decodeLabels(g, scene, section, length, used);
                    ASSERT_EQ(ok, expectedOk);
                    ASSERT_EQ(ok, !overshooting && length >= sectionLength);
                    if (ok) {
                        ASSERT_EQ(used, expectedUsed);
                    }
                    ASSERT_EQ(firstDifference(g.cells, g.expected), -1);
                    ASSERT_EQ(falselyClean(g.cells.data(), g.blocks, cellCount, uint8_t{noContactLabel}), "");
                    ASSERT_TRUE(decodeLabels(g, scene, clearLabels, clearLabels.size(), used));
                    ASSERT_EQ(firstDifference(g.cells, Bytes(cellCount, noContactLabel)), -1)
                        << "a frame without contacts left an old label";
                }
            }
        }
    }
}

// The last bytes of a force section, where fewer than two bytes are left:
// a one-byte count there is read, the first byte of a two-byte count fails,
// whichever mode the section is in. Grid of 3 x 2 cells, base 16.
TEST(SectionCuts, TheLastByteOfAForceSection)
{
    struct Case {
        const char *name;
        Bytes bytes;
        bool ok;
        size_t used;  // when ok
    };
    const Case cases[] = {
        {"a one-byte value ends the grid", {0x10, 0x05, 0x07}, true, 3},
        {"a one-byte value one cell short", {0x10, 0x04, 0x07}, false, 0},
        {"a two-byte value cut after its first byte", {0x10, 0x05, 0x85}, false, 0},
        {"a two-byte value ends the grid", {0x10, 0x05, 0x85, 0x01}, true, 4},
        {"a 0 as the last byte leaves the grid short", {0x10, 0x04, 0x07, 0x00}, false, 0},
        {"a one-byte zero run ends the grid", {0x10, 0x00, 0x07, 0x00, 0x05}, true, 5},
        {"a two-byte zero run cut after its first byte", {0x10, 0x00, 0x07, 0x00, 0x85}, false, 0},
        {"a two-byte zero run ends the grid", {0x10, 0x00, 0x07, 0x00, 0x85, 0x00}, true, 6},
        {"a two-byte base cut after its first byte", {0x90}, false, 0},
        {"no byte at all", {}, false, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<float> grid(6, forceSentinel), expected(6, forceSentinel);
        BackgroundBlocks blocks;
        tavrel::markAllBlocks(blocks, true);
        DecompressionHandle handle{};
        handle.forceDivisor = 2.0f;
        size_t used = 0, expectedUsed = 0;
        const bool ok =
            tavrel::decodeForceSection(handle, k.bytes.data(), k.bytes.size(), grid.data(), blocks, 3, 2, used);
        ASSERT_EQ(ok, k.ok);
        ASSERT_EQ(plainForces(k.bytes, k.bytes.size(), 2.0f, 6, expected.data(), expectedUsed), k.ok);
        if (ok) {
            EXPECT_EQ(used, k.used);
        }
        EXPECT_EQ(firstDifference(grid, expected), -1);
    }
}

}  // namespace
}  // namespace tavrel_test
