// Expansion of the coarse grids to the force and label images.
#include <random>

#include "decompress_support.h"

namespace tavrel_test {
namespace {

// A handle whose coarse grid is set by a frame of per-cell codes, each force
// being code / divisor, with a label section when labels are given.
class Expansion : public ::testing::Test {
protected:
    void load(int cols, int rows, int scale, const std::vector<uint32_t> &codes, float divisor,
              const Bytes &labels = {})
    {
        ASSERT_EQ(d.init(makeDetail(cols, rows, scale, scale), divisor), 0);
        Bytes bytes = encodeForces(codes, 0);
        uint8_t mask = 0x01;
        if (!labels.empty()) {
            bytes = concat(bytes, encodeLabels(labels));
            mask = 0x03;
        }
        ASSERT_EQ(d.decode(bytes, mask), 0);
        ASSERT_EQ(d.consumed, static_cast<int32_t>(bytes.size()));
    }

    // A 5 x 5 grid with one code on the centre cell, optionally labelled.
    void loadImpulse(uint32_t code, float divisor, uint8_t centreLabel = noContactLabel)
    {
        std::vector<uint32_t> codes(25, 0);
        codes[12] = code;
        Bytes labels;
        if (centreLabel != noContactLabel) {
            labels.assign(25, noContactLabel);
            labels[12] = centreLabel;
        }
        load(5, 5, 1, codes, divisor, labels);
    }

    Decoder d;
};

TEST_F(Expansion, AllOnesFallOffAtTheBorder)
{
    load(4, 4, 1, std::vector<uint32_t>(16, 1), 1.0f);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            const int borders = (r == 0 || r == 3) + (c == 0 || c == 3);
            const double expected = borders == 0 ? 1.0 : borders == 1 ? 0.84375 : 0.7119;
            const double tolerance = borders == 2 ? 1e-4 : 1e-5;
            EXPECT_NEAR(d.force(r, c), expected, tolerance) << "cell (" << r << ", " << c << ")";
        }
    }
}

TEST_F(Expansion, ImpulseSpreadsOverItsEightNeighboursOnly)
{
    loadImpulse(1, 1.0f);
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 5; ++c) {
            const int dr = std::abs(r - 2), dc = std::abs(c - 2);
            SCOPED_TRACE("cell (" + std::to_string(r) + ", " + std::to_string(c) + ")");
            if (dr > 1 || dc > 1) {
                EXPECT_EQ(d.force(r, c), 0.0f);
            } else {
                const double expected = dr + dc == 0 ? 0.472655 : dr + dc == 1 ? 0.107422 : 0.024414;
                EXPECT_NEAR(d.force(r, c), expected, 1e-6);
            }
        }
    }
}

// Label 7 on the centre cell of the impulse grid: which output cells it
// claims depends on whether its interpolated force reaches the threshold.
struct CoverageCase {
    const char *name;
    uint32_t code;
    float divisor;
    int reach;  // -1: no cell, 0: the centre only, 1: centre and 8 neighbours
};

class LabelCoverage : public Expansion, public ::testing::WithParamInterface<CoverageCase> {};

void PrintTo(const CoverageCase &k, std::ostream *os) { *os << k.code << " / " << k.divisor; }

TEST_P(LabelCoverage, ClaimsExactlyTheCellsAboveThreshold)
{
    const CoverageCase &k = GetParam();
    loadImpulse(k.code, k.divisor, 7);
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 5; ++c) {
            const int distance = std::max(std::abs(r - 2), std::abs(c - 2));
            const uint8_t expected = distance <= k.reach ? 7 : noContactLabel;
            EXPECT_EQ(d.label(r, c), expected) << "cell (" << r << ", " << c << ")";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(CentreForces, LabelCoverage,
                         ::testing::Values(CoverageCase{"Force1", 1, 1.0f, 1},
                                           CoverageCase{"Force0_005", 5, 1000.0f, -1},
                                           CoverageCase{"Force0_0052", 52, 10000.0f, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// Two labels with equal forces on the left and right neighbours of output
// cell (2, 2): the +1 tap weighs slightly more than the -1 tap, so the right
// one wins whichever label it carries, although the left one is listed first.
struct PairCase {
    uint8_t first, second;
};

class RightNeighbourWins : public Expansion, public ::testing::WithParamInterface<PairCase> {};

void PrintTo(const PairCase &k, std::ostream *os) { *os << "labels " << int(k.first) << ", " << int(k.second); }

TEST_P(RightNeighbourWins, OnEqualForces)
{
    const auto [left, right] = GetParam();
    std::vector<uint32_t> codes(25, 0);
    Bytes labels(25, noContactLabel);
    codes[2 * 5 + 1] = codes[2 * 5 + 3] = 1;
    labels[2 * 5 + 1] = left;
    labels[2 * 5 + 3] = right;
    load(5, 5, 1, codes, 1.0f, labels);
    EXPECT_EQ(d.label(2, 2), right);
    EXPECT_EQ(d.label(2, 1), left);
    EXPECT_EQ(d.label(2, 3), right);
}

INSTANTIATE_TEST_SUITE_P(Labels, RightNeighbourWins,
                         ::testing::Values(PairCase{1, 2}, PairCase{2, 1}, PairCase{0, 127}));

// An exact tie: equal forces on coarse (1, 2) and (2, 1) reach output (2, 2)
// through the same two weights in swapped roles, so both values are the same
// single-precision product. The label met first in the row-major scan, the
// one on (1, 2), keeps the cell whichever label that is.
class FirstListedWinsTie : public Expansion, public ::testing::WithParamInterface<PairCase> {};

TEST_P(FirstListedWinsTie, OnExactlyEqualValues)
{
    const auto [upper, lower] = GetParam();
    std::vector<uint32_t> codes(25, 0);
    Bytes labels(25, noContactLabel);
    codes[1 * 5 + 2] = codes[2 * 5 + 1] = 1;
    labels[1 * 5 + 2] = upper;
    labels[2 * 5 + 1] = lower;
    load(5, 5, 1, codes, 1.0f, labels);
    EXPECT_EQ(d.label(2, 2), upper);
    EXPECT_EQ(d.label(1, 2), upper);
    EXPECT_EQ(d.label(2, 1), lower);
}

INSTANTIATE_TEST_SUITE_P(Labels, FirstListedWinsTie,
                         ::testing::Values(PairCase{4, 9}, PairCase{9, 4}));

// A segment whose neighbourhood has no label stays background however strong
// its forces are: only label 3 on coarse (0, 0) of an 8 x 8 grid at scale 2,
// every force 50. Segments (y, x) with y >= 2 or x >= 2 never see it.
TEST_F(Expansion, SegmentsWithoutLabelStayBackground)
{
    Bytes labels(64, noContactLabel);
    labels[0] = 3;
    load(8, 8, 2, std::vector<uint32_t>(64, 50), 1.0f, labels);
    for (int r = 0; r < d.outRows; ++r) {
        for (int c = 0; c < d.outCols; ++c) {
            if (r >= 4 || c >= 4) {
                ASSERT_EQ(d.label(r, c), noContactLabel) << "cell (" << r << ", " << c << ")";
            }
        }
    }
    EXPECT_EQ(d.label(0, 0), 3);
    EXPECT_EQ(d.label(3, 3), 3);
}

// Where every cell of the grid carries one label, the label's interpolated
// force is the force image's value, computed the same way: a cell is labelled
// exactly when its force reaches the threshold. Forces around the threshold
// make the comparison sharp.
TEST_F(Expansion, SingleLabelFollowsTheForceImageBitForBit)
{
    std::mt19937 random(20240611);
    for (int scale : {1, 3, 4}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        std::vector<uint32_t> codes(9 * 7);
        for (auto &code : codes) {
            code = random() % 3 == 0 ? 0 : 1 + random() % 40;
        }
        Decoder fresh;
        ASSERT_EQ(fresh.init(makeDetail(9, 7, scale, scale), 4095.0f), 0);
        const Bytes bytes = concat(encodeForces(codes, 0), encodeLabels(Bytes(codes.size(), 5)));
        ASSERT_EQ(fresh.decode(bytes, 0x03), 0);
        int labelled = 0, background = 0;
        for (size_t i = 0; i < fresh.cells(); ++i) {
            const uint8_t expected = fresh.forces[i] >= labelThreshold ? 5 : noContactLabel;
            ASSERT_EQ(fresh.labels[i], expected) << "cell " << i << " force " << fresh.forces[i];
            (expected == 5 ? labelled : background) += 1;
        }
        // The grid must exercise both outcomes for the comparison to mean anything.
        EXPECT_GT(labelled, 0);
        EXPECT_GT(background, 0);
    }
}

TEST_F(Expansion, ScaleTwoGivesNineByNineWithLastLinesCovered)
{
    load(5, 5, 2, std::vector<uint32_t>(25, 1), 1.0f, Bytes(25, 1));
    ASSERT_EQ(d.outCols, 9);
    ASSERT_EQ(d.outRows, 9);
    EXPECT_TRUE(d.guardsIntact());
    for (auto [r, c] : {std::pair{0, 0}, {0, 8}, {8, 0}, {8, 8}}) {
        EXPECT_NEAR(d.force(r, c), 0.7119, 1e-4) << "corner (" << r << ", " << c << ")";
    }
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(d.force(8, i), d.force(i, 8), 1e-6) << "last row against last column " << i;
        EXPECT_EQ(d.label(8, i), 1);
        EXPECT_EQ(d.label(i, 8), 1);
    }
    EXPECT_NEAR(d.force(4, 4), 1.0, 1e-5);
}

// The whole force image against the model built from the written weights.
TEST_F(Expansion, ForceImageMatchesWrittenWeights)
{
    std::mt19937 random(7);
    struct Shape {
        int cols, rows, colScale, rowScale;
    };
    for (const Shape s : {Shape{6, 5, 1, 1}, Shape{5, 6, 4, 4}, Shape{7, 4, 4, 1}, Shape{4, 7, 1, 4}}) {
        SCOPED_TRACE(std::to_string(s.cols) + "x" + std::to_string(s.rows) + " scales " +
                     std::to_string(s.colScale) + "," + std::to_string(s.rowScale));
        Model model{s.cols, s.rows, s.colScale, s.rowScale, {}, {}};
        std::vector<uint32_t> codes(static_cast<size_t>(s.cols * s.rows));
        for (auto &code : codes) {
            code = random() % 4 == 0 ? 0 : random() % 1000;
            model.coarseForces.push_back(code == 0 ? 0.0 : (17.0 + code) / 8.0);
        }
        Decoder fresh;
        ASSERT_EQ(fresh.init(makeDetail(s.cols, s.rows, s.colScale, s.rowScale), 8.0f), 0);
        ASSERT_EQ(fresh.decode(encodeForces(codes, 17), 0x01), 0);
        EXPECT_EQ(compareForces(fresh, model), "");
    }
}

// Negative forces (from a negative divisor) are clamped to 0.0, but only what
// compares less than 0.0 is replaced.
TEST(ForceClamp, NegativeBecomesPositiveZero)
{
    Decoder d;
    ASSERT_EQ(d.init(makeDetail(5, 5, 1, 1), -1.0f), 0);
    std::vector<uint32_t> codes(25, 0);
    codes[12] = 1;
    ASSERT_EQ(d.decode(encodeForces(codes, 0), 0x01), 0);
    for (size_t i = 0; i < d.cells(); ++i) {
        EXPECT_EQ(d.forces[i], 0.0f) << "cell " << i;
    }
    EXPECT_FALSE(std::signbit(d.force(2, 2)));
}

// A divisor of -infinity makes every coded force -0.0. Where all sixteen taps
// lie inside the grid, every term is -0.0 and so is the sum; it is not less
// than 0.0 and stays -0.0. Near the border the outside taps add +0.0.
TEST(ForceClamp, NegativeZeroPassesThrough)
{
    Decoder d;
    ASSERT_EQ(d.init(makeDetail(5, 5, 1, 1), -INFINITY), 0);
    ASSERT_EQ(d.decode(encodeForces(std::vector<uint32_t>(25, 1), 0), 0x01), 0);
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 5; ++c) {
            const bool inner = r >= 1 && r <= 2 && c >= 1 && c <= 2;
            EXPECT_EQ(d.force(r, c), 0.0f);
            EXPECT_EQ(std::signbit(d.force(r, c)), inner) << "cell (" << r << ", " << c << ")";
        }
    }
}

// A divisor of 0 makes every coded force +infinity; each output cell then
// mixes an infinite tap with a zero weight somewhere (NaN) or sums infinities.
// Nothing is refused and NaN is not clamped away.
TEST(ForceClamp, DivisorZeroGivesWhatDivisionGives)
{
    Decoder d;
    ASSERT_EQ(d.init(makeDetail(4, 4, 1, 1), 0.0f), 0);
    ASSERT_EQ(d.decode(encodeForces(std::vector<uint32_t>(16, 1), 0), 0x01), 0);
    for (size_t i = 0; i < d.cells(); ++i) {
        EXPECT_FALSE(std::isfinite(d.forces[i])) << "cell " << i;
    }
    EXPECT_TRUE(std::isnan(d.force(0, 0)));
}

}  // namespace
}  // namespace tavrel_test
