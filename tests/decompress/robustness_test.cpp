// Generated frames: valid ones decode to the grids they were made from, and
// arbitrary bytes never make the library read or write out of bounds (run
// this under the sanitizer build to see stray reads).
#include <algorithm>
#include <cstring>
#include <random>

#include "decompress_support.h"
#include "guarded_page.h"

namespace tavrel_test {
namespace {

// A random valid frame with its coarse grids.
struct Generated {
    int cols, rows, scale;
    uint8_t mask;
    std::vector<double> forces;
    Bytes labels;
    Bytes bytes;
};

Generated generate(std::mt19937 &random)
{
    Generated g;
    g.cols = 2 + static_cast<int>(random() % 14);
    g.rows = 2 + static_cast<int>(random() % 14);
    g.scale = random() % 2 == 0 ? 1 : 4;
    g.mask = static_cast<uint8_t>(1 + random() % 3);
    const size_t cells = static_cast<size_t>(g.cols * g.rows);
    const uint32_t base = random() % 3 == 0 ? 0 : random() % 400;
    std::vector<uint32_t> codes(cells);
    g.labels.assign(cells, noContactLabel);
    // Blobs of force with a few labels, on a background of zeros.
    for (size_t i = 0; i < cells; ++i) {
        if (random() % 3 == 0) {
            codes[i] = 1 + random() % (random() % 4 == 0 ? 32767 : 120);
            if (random() % 2 == 0) {
                g.labels[i] = static_cast<uint8_t>(random() % 4 == 0 ? random() % 128 : random() % 3);
            }
        }
        g.forces.push_back(codes[i] == 0 ? 0.0 : (base + codes[i]) / 64.0);
    }
    if ((g.mask & 0x01) != 0) {
        g.bytes = encodeForces(codes, base);
    }
    if ((g.mask & 0x02) != 0) {
        g.bytes = concat(g.bytes, encodeLabels(g.labels));
    }
    return g;
}

// Names a generated frame in a failure message.
std::string describe(int round, const Generated &g)
{
    return "round " + std::to_string(round) + ": " + std::to_string(g.cols) + "x" + std::to_string(g.rows) +
           " scale " + std::to_string(g.scale) + " mask " + std::to_string(g.mask);
}

TEST(GeneratedFrames, DecodeToTheirGridsWhateverFollows)
{
    std::mt19937 random(1234);
    for (int round = 0; round < 150; ++round) {
        const Generated g = generate(random);
        SCOPED_TRACE(describe(round, g));
        Decoder d;
        ASSERT_EQ(d.init(makeDetail(g.cols, g.rows, g.scale, g.scale), 64.0f), 0);
        const Bytes preload = encodeForces(std::vector<uint32_t>(g.forces.size(), 64), 0);
        ASSERT_EQ(d.decode(preload, 0x01), 0);

        // Trailing bytes are neither read nor counted.
        Bytes padded = g.bytes;
        for (int i = 0; i < static_cast<int>(random() % 5); ++i) {
            padded.push_back(static_cast<uint8_t>(random()));
        }
        d.poison();
        ASSERT_EQ(d.decode(padded, g.mask), 0);
        EXPECT_EQ(d.consumed, static_cast<int32_t>(g.bytes.size()));
        EXPECT_TRUE(d.guardsIntact());

        Model model{g.cols, g.rows, g.scale, g.scale, g.forces, g.labels};
        if ((g.mask & 0x01) != 0) {
            EXPECT_EQ(compareForces(d, model), "");
        } else {
            model.coarseForces.assign(g.forces.size(), 1.0);
        }
        if ((g.mask & 0x02) != 0) {
            int undecided = 0;
            EXPECT_EQ(compareLabels(d, model, undecided), "");
        }

        // One byte fewer: the last item is incomplete, so the frame fails.
        Bytes cut(g.bytes.begin(), g.bytes.end() - 1);
        EXPECT_EQ(d.decode(cut, g.mask), -1);
        EXPECT_TRUE(d.guardsIntact());
    }
}

// Images of exactly outCols x outRows cells, on the heap: the vector paths
// read and write whole vectors near the ends of the rows and must stay within
// the images (the sanitizer build sees any stray read). They end holding what
// images with guard cells after them hold.
TEST(GeneratedFrames, ExactlySizedImagesHoldWhatGuardedOnesDo)
{
    std::mt19937 random(4321);
    for (int round = 0; round < 150; ++round) {
        const Generated g = generate(random);
        SCOPED_TRACE(describe(round, g));
        const Bytes preload = encodeForces(std::vector<uint32_t>(g.forces.size(), 64), 0);
        Decoder guarded, exact;
        for (Decoder *d : {&guarded, &exact}) {
            ASSERT_EQ(d->init(makeDetail(g.cols, g.rows, g.scale, g.scale), 64.0f), 0);
            ASSERT_EQ(d->decode(preload, 0x01), 0);
        }
        ASSERT_EQ(guarded.decode(g.bytes, g.mask), 0);

        std::vector<float> forces(exact.cells());
        Bytes labels(exact.cells());
        DecompressedFrame frame{};
        frame.forceImage = forces.data();
        frame.labelImage = labels.data();
        int32_t consumed = 0;
        ASSERT_EQ(tavrelDecompressFrame(&exact.handle, g.bytes.data(), static_cast<uint16_t>(g.bytes.size()),
                                        g.mask, &frame, &consumed),
                  0);
        EXPECT_EQ(consumed, guarded.consumed);
        EXPECT_EQ(std::memcmp(forces.data(), guarded.forces.data(), forces.size() * sizeof(float)), 0);
        EXPECT_TRUE(std::equal(labels.begin(), labels.end(), guarded.labels.begin()));
    }
}

// Arbitrary bytes on arbitrary geometries, including the largest scales: the
// result is 0 or -1, the count stays within the frame, nothing is written
// past the images, and a success decodes the same from exactly its bytes.
TEST(ArbitraryBytes, StayWithinTheFrameAndTheImages)
{
    std::mt19937 random(99);
    for (int round = 0; round < 400; ++round) {
        const int colScale = random() % 8 == 0 ? 255 - static_cast<int>(random() % 3) : 1 + static_cast<int>(random() % 6);
        const int rowScale = random() % 8 == 0 ? 255 : 1 + static_cast<int>(random() % 6);
        // Few coarse lines along an axis of a large scale keep the images small.
        const int cols = 2 + static_cast<int>(random() % (colScale > 100 ? 3 : 10));
        const int rows = 2 + static_cast<int>(random() % (rowScale > 100 ? 3 : 10));
        const uint8_t mask = static_cast<uint8_t>(random());
        // Mostly small bytes, so that runs often fit and decoding gets far.
        Bytes bytes(random() % 200);
        for (auto &b : bytes) {
            const uint32_t kind = random() % 10;
            b = static_cast<uint8_t>(kind < 6 ? random() % 8 : kind < 8 ? 0x80 | (random() % 8) : random());
        }
        SCOPED_TRACE("round " + std::to_string(round) + " mask " + std::to_string(mask) + ": " + hex(bytes));
        Decoder d;
        ASSERT_EQ(d.init(makeDetail(cols, rows, colScale, rowScale), 3.0f), 0);
        const int32_t result = d.decode(bytes, mask);
        ASSERT_TRUE(result == 0 || result == -1);
        ASSERT_GE(d.consumed, 0);
        ASSERT_LE(d.consumed, static_cast<int32_t>(bytes.size()));
        ASSERT_TRUE(d.guardsIntact());
        if (result != 0) {
            continue;
        }
        for (size_t i = 0; i < d.cells(); ++i) {
            ASSERT_TRUE(std::isfinite(d.forces[i]) && d.forces[i] >= 0.0f) << "cell " << i;
            ASSERT_TRUE(d.labels[i] < 128 || d.labels[i] == noContactLabel) << "cell " << i;
        }
        const std::vector<float> forces = d.forces;
        const Bytes labels = d.labels;
        Bytes exact(bytes.begin(), bytes.begin() + d.consumed);
        d.poison();
        ASSERT_EQ(d.decode(exact, mask), 0);
        EXPECT_EQ(d.forces, forces);
        EXPECT_EQ(d.labels, labels);
    }
}

// Bytes after the last section are never read, whatever the length says:
// each frame ends at the last readable byte, and the length claims up to 64
// bytes more, which lie in the unreadable page. The fixed frames are the
// shapes that invite a look ahead: stretches of one-byte values followed by
// a section that ends in a few bytes (a switch and one zero run), on a grid
// with cells to spare; the generated ones add every kind of section end.
TEST(GuardedFrames, NothingAfterTheLastSectionIsRead)
{
    GuardedPage page;
    ASSERT_TRUE(page.ready());
    struct Fixed {
        const char *name;
        int cols, rows;
        uint8_t mask;
        Bytes bytes;
    };
    // 8 x 4 grid, 32 cells.
    const Bytes forcesThenRun = {0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x00, 0x1C};
    std::vector<uint32_t> stretch(32, 0);
    for (uint32_t i = 0; i < 18; ++i) {
        stretch[i] = 5 + i;
    }
    const Bytes longStretch = encodeForces(stretch, 3);
    std::vector<uint8_t> labelCells(32, noContactLabel);
    labelCells[3] = 1;
    const Bytes labels = encodeLabels(labelCells);
    const Fixed fixed[] = {
        {"ForcesEndInAZeroRun", 8, 4, 0x01, forcesThenRun},
        {"LongStretchThenZeroRun", 8, 4, 0x01, longStretch},
        {"LabelsAfterForces", 8, 4, 0x03, concat(forcesThenRun, labels)},
        {"LabelsAlone", 8, 4, 0x02, labels},
        {"ForcesWithALabelMaskBitUnset", 8, 4, 0xFD, longStretch},
    };
    std::mt19937 random(2024);
    for (const Fixed &f : fixed) {
        for (size_t extra : {size_t{1}, size_t{15}, size_t{64}}) {
            SCOPED_TRACE(std::string(f.name) + " + " + std::to_string(extra) + ": " + hex(f.bytes));
            Decoder d;
            ASSERT_EQ(d.init(makeDetail(f.cols, f.rows, 1, 1)), 0);
            DecompressedFrame frame{};
            frame.forceImage = d.forces.data();
            frame.labelImage = d.labels.data();
            int32_t consumed = 0;
            const uint8_t *data = page.place(f.bytes);
            ASSERT_EQ(tavrelDecompressFrame(&d.handle, data, static_cast<uint16_t>(f.bytes.size() + extra), f.mask,
                                            &frame, &consumed),
                      0);
            EXPECT_EQ(consumed, static_cast<int32_t>(f.bytes.size()));
        }
    }
    for (int round = 0; round < 300; ++round) {
        const Generated g = generate(random);
        SCOPED_TRACE(describe(round, g));
        Decoder d;
        ASSERT_EQ(d.init(makeDetail(g.cols, g.rows, g.scale, g.scale), 64.0f), 0);
        DecompressedFrame frame{};
        frame.forceImage = d.forces.data();
        frame.labelImage = d.labels.data();
        int32_t consumed = 0;
        const uint8_t *data = page.place(g.bytes);
        const size_t extra = 1 + random() % 64;
        ASSERT_EQ(tavrelDecompressFrame(&d.handle, data, static_cast<uint16_t>(g.bytes.size() + extra), g.mask,
                                        &frame, &consumed),
                  0);
        EXPECT_EQ(consumed, static_cast<int32_t>(g.bytes.size()));
    }
}

}  // namespace
}  // namespace tavrel_test
