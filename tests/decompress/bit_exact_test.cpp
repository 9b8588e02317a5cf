// Bit-exact images: the order of every single-precision operation is part of
// the result, so the library's images must equal, bit for bit, those of the
// documented procedure carried out step by step.
#include <cstdio>
#include <random>

#include "decompress_support.h"
#include "exact_reference.h"

namespace tavrel_test {
namespace {

std::string sixDecimals(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

// The step-by-step procedure is itself held to the written figures: the
// scale 4 table prints as the written rows, the h = 0 outer taps as the
// written eight-decimal values, and the kernel takes 3000 samples.
TEST(ExactReference, ReproducesTheWrittenFigures)
{
    const std::vector<float> rows = exact::table(4);
    for (int i = 0; i < 5; ++i) {
        for (int t = 0; t < 4; ++t) {
            EXPECT_EQ(sixDecimals(rows[static_cast<size_t>(4 * i + t)]), sixDecimals(writtenRowsScale4[i][t]))
                << "entry " << i << " tap " << t - 1;
        }
    }
    char minus[32], plus[32];
    std::snprintf(minus, sizeof minus, "%.8f", rows[0]);
    std::snprintf(plus, sizeof plus, "%.8f", rows[2]);
    EXPECT_STREQ(minus, "0.15625051");
    EXPECT_STREQ(plus, "0.15625054");
    int samples = 0;
    exact::kernel(0, 0.5f, &samples);
    EXPECT_EQ(samples, 3000);
}

struct ExactCase {
    const char *name;
    int cols, rows, colScale, rowScale;
    float divisor;
    uint32_t maxCode;     // codes 1..maxCode, plus zeros
    int distinctLabels;   // labels 0..distinctLabels-1, plus background
    bool equalForces;     // one code everywhere: many exactly equal values
};

void PrintTo(const ExactCase &k, std::ostream *os) { *os << k.name; }

class BitExact : public ::testing::TestWithParam<ExactCase> {};

TEST_P(BitExact, ImagesEqualTheStepByStepProcedure)
{
    const ExactCase &k = GetParam();
    std::mt19937 random(static_cast<uint32_t>(k.cols * 1000 + k.rows * 10 + k.colScale));
    const size_t cells = static_cast<size_t>(k.cols * k.rows);
    const uint32_t base = 3;
    std::vector<uint32_t> codes(cells);
    exact::Grid grid{k.cols, k.rows, k.colScale, k.rowScale, {}, Bytes(cells, noContactLabel)};
    for (size_t i = 0; i < cells; ++i) {
        codes[i] = k.equalForces ? k.maxCode : random() % 4 == 0 ? 0 : 1 + random() % k.maxCode;
        grid.forces.push_back(codes[i] == 0 ? 0.0f : static_cast<float>(base + codes[i]) / k.divisor);
        if (random() % 5 != 0) {
            grid.labels[i] = static_cast<uint8_t>(random() % static_cast<uint32_t>(k.distinctLabels));
        }
    }

    Decoder d;
    ASSERT_EQ(d.init(makeDetail(k.cols, k.rows, k.colScale, k.rowScale), k.divisor), 0);
    ASSERT_EQ(d.decode(concat(encodeForces(codes, base), encodeLabels(grid.labels)), 0x03), 0);

    const std::vector<float> forces = exact::forceImage(grid);
    const Bytes labels = exact::labelImage(grid);
    ASSERT_EQ(forces.size(), d.cells());
    size_t forceMismatches = 0, labelMismatches = 0, firstForce = 0, firstLabel = 0;
    for (size_t i = 0; i < d.cells(); ++i) {
        if (std::bit_cast<uint32_t>(d.forces[i]) != std::bit_cast<uint32_t>(forces[i]) && forceMismatches++ == 0) {
            firstForce = i;
        }
        if (d.labels[i] != labels[i] && labelMismatches++ == 0) {
            firstLabel = i;
        }
    }
    EXPECT_EQ(forceMismatches, 0u) << "first at cell " << firstForce << ": " << d.forces[firstForce]
                                   << " instead of " << forces[firstForce];
    EXPECT_EQ(labelMismatches, 0u) << "first at cell " << firstLabel << ": " << int(d.labels[firstLabel])
                                   << " instead of " << int(labels[firstLabel]);
}

INSTANTIATE_TEST_SUITE_P(
    Grids, BitExact,
    ::testing::Values(
        ExactCase{"Smallest", 2, 2, 1, 1, 1.0f, 50, 3, false},
        ExactCase{"ScaleOne", 8, 6, 1, 1, 7.0f, 300, 4, false},
        ExactCase{"MixedScales", 9, 7, 3, 4, 13.0f, 1000, 6, false},
        ExactCase{"ScaleFour", 16, 12, 4, 4, 1.0f, 32767, 8, false},
        ExactCase{"OddScales", 7, 9, 7, 5, 0.3f, 20, 3, false},
        ExactCase{"NearThreshold", 12, 10, 2, 3, 4095.0f, 25, 5, false},
        ExactCase{"ManyLabelsPerSegment", 10, 10, 3, 3, 9.0f, 200, 40, false},
        ExactCase{"EqualForcesManyTies", 10, 8, 2, 2, 1.0f, 7, 4, true},
        ExactCase{"EqualForcesScaleOne", 9, 9, 1, 1, 1.0f, 1, 3, true},
        ExactCase{"WideScale", 3, 3, 255, 255, 2.0f, 500, 3, false},
        ExactCase{"TallNarrow", 2, 9, 1, 255, 3.0f, 100, 2, false},
        ExactCase{"LargeGrid", 64, 48, 4, 4, 16.0f, 600, 5, false}),
    [](const auto &info) { return std::string(info.param.name); });

// A label claims a cell when its value reaches the threshold, and where one
// label covers the whole grid its value is the force image's value computed
// the same way. Cells landing exactly on the threshold (or one step below)
// are found by stepping the divisor one unit in the last place at a time; at
// those cells any other order of the label sums, or a strict comparison,
// shows. Interior cells of scale 3 have all sixteen taps weighted.
TEST(LabelThreshold, CellsExactlyAtTheThresholdFollowTheForceImage)
{
    constexpr int cols = 6, rows = 6;
    std::vector<uint32_t> pattern(cols * rows);
    for (size_t i = 0; i < pattern.size(); ++i) {
        pattern[i] = 1 + static_cast<uint32_t>((i * 17) % 23);
    }
    const Bytes labels = encodeLabels(Bytes(pattern.size(), 2));
    const float below = std::nextafter(labelThreshold, 0.0f);
    Decoder d;
    ASSERT_EQ(d.init(makeDetail(cols, rows, 3, 3)), 0);
    int atThreshold = 0, justBelow = 0;
    for (uint32_t multiple = 1; multiple <= 40; ++multiple) {
        std::vector<uint32_t> codes(pattern);
        for (auto &code : codes) {
            code *= multiple;
        }
        const Bytes frame = concat(encodeForces(codes, 0), labels);
        // With divisor 1, pick a cell and the divisor that brings it near the threshold.
        d.handle.forceDivisor = 1.0f;
        ASSERT_EQ(d.decode(frame, 0x03), 0);
        const size_t probe = (multiple * 7919u) % d.cells();
        const float divisor = d.forces[probe] / labelThreshold;
        for (int step = -8; step <= 8; ++step) {
            float stepped = divisor;
            for (int i = 0; i < std::abs(step); ++i) {
                stepped = std::nextafter(stepped, step < 0 ? 0.0f : INFINITY);
            }
            d.handle.forceDivisor = stepped;
            ASSERT_EQ(d.decode(frame, 0x03), 0);
            for (size_t i = 0; i < d.cells(); ++i) {
                const uint8_t expected = d.forces[i] >= labelThreshold ? 2 : noContactLabel;
                ASSERT_EQ(d.labels[i], expected) << "cell " << i << " force " << d.forces[i];
                atThreshold += d.forces[i] == labelThreshold;
                justBelow += d.forces[i] == below;
            }
        }
    }
    // The search must have met both kinds of cells for the check to bite.
    EXPECT_GE(atThreshold, 3);
    EXPECT_GE(justBelow, 3);
}

}  // namespace
}  // namespace tavrel_test
