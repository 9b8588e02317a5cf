// Interpolation weights and output geometry, observed through the force image.
#include "decompress_support.h"

namespace tavrel_test {
namespace {

// Along one axis of scale 4, a full line of forces 1.0 on coarse line `line`
// shows each weight of that axis's table directly: across the line the other
// axis sums its own four weights (1 up to rounding), so the output value at
// entry k of segment x is the weight of the tap at offset line - x.
struct AxisCase {
    const char *name;
    bool alongColumns;  // true: the column table (scale 4 across columns)
};

class WrittenWeightRows : public ::testing::TestWithParam<AxisCase> {};

void PrintTo(const AxisCase &k, std::ostream *os) { *os << k.name; }

TEST_P(WrittenWeightRows, EveryVisibleWeightMatchesToSixDecimals)
{
    const bool alongColumns = GetParam().alongColumns;
    // Five coarse lines at scale 4 along the tested axis, four at scale 1 across
    // it; cross line 1 sees all four of its taps inside the grid.
    constexpr int lines = 5;
    constexpr int across = 4;
    constexpr int crossLine = 1;
    // Half a unit of the sixth decimal, plus the rounding of the cross sum.
    constexpr double tolerance = 5e-7 + 2e-7;

    for (int onLine = 0; onLine < lines; ++onLine) {
        SCOPED_TRACE("forces on coarse line " + std::to_string(onLine));
        Decoder d;
        const auto detail = alongColumns ? makeDetail(lines, across, 4, 1) : makeDetail(across, lines, 1, 4);
        ASSERT_EQ(d.init(detail), 0);
        std::vector<uint32_t> codes(lines * across, 0);
        for (int i = 0; i < across; ++i) {
            const int r = alongColumns ? i : onLine;
            const int c = alongColumns ? onLine : i;
            codes[static_cast<size_t>(r * detail.numCols + c)] = 1;
        }
        ASSERT_EQ(d.decode(encodeForces(codes, 0), 0x01), 0);

        for (int x = 0; x < lines - 1; ++x) {
            const int entries = x == lines - 2 ? 5 : 4;
            const int tap = onLine - x + 1;
            if (tap < 0 || tap > 3) {
                continue;
            }
            for (int k = 0; k < entries; ++k) {
                const int out = x * 4 + k;
                const float actual = alongColumns ? d.force(crossLine, out) : d.force(out, crossLine);
                EXPECT_NEAR(actual, writtenRowsScale4[k][tap], tolerance)
                    << "entry " << k << " tap " << tap - 1;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Axes, WrittenWeightRows,
                         ::testing::Values(AxisCase{"Columns", true}, AxisCase{"Rows", false}),
                         [](const auto &info) { return std::string(info.param.name); });

// The two h = 0 weights of the outer taps differ in the eighth decimal, and the
// h = 1 row is not the mirror of the h = 0 row: both come from single-precision
// sampling and must survive. A 3-column grid with forces 1.0 only on column 0,
// then only on column 2, at scale 1: output column 1 sees the -1 tap, then the
// +1 tap, and output column 2 sees h = 1 weights.
TEST(WeightAsymmetry, OuterTapsAndEndRowDifferAsWritten)
{
    auto columnImage = [](int column, Decoder &d) {
        std::vector<uint32_t> codes(3 * 4, 0);
        for (int r = 0; r < 4; ++r) {
            codes[static_cast<size_t>(r * 3 + column)] = 1;
        }
        ASSERT_EQ(d.init(makeDetail(3, 4, 1, 1)), 0);
        ASSERT_EQ(d.decode(encodeForces(codes, 0), 0x01), 0);
    };
    Decoder left, right;
    columnImage(0, left);
    columnImage(2, right);
    // Same vertical sum on both sides, so only the horizontal weights differ.
    const float minusOneTap = left.force(1, 1);
    const float plusOneTap = right.force(1, 1);
    EXPECT_LT(minusOneTap, plusOneTap);
    EXPECT_NEAR(plusOneTap - minusOneTap, 0.15625054 - 0.15625051, 1.5e-8);
    // Output column 2 is h = 1 of the last segment: the 0 tap (column 1) has
    // weight 0.156254, the +1 tap 0.687500; the h = 0 row has 0.156251 there.
    Decoder middle;
    std::vector<uint32_t> codes(3 * 4, 0);
    for (int r = 0; r < 4; ++r) {
        codes[static_cast<size_t>(r * 3 + 1)] = 1;
    }
    ASSERT_EQ(middle.init(makeDetail(3, 4, 1, 1)), 0);
    ASSERT_EQ(middle.decode(encodeForces(codes, 0), 0x01), 0);
    EXPECT_NEAR(middle.force(1, 2), 0.156254, 7e-7);
    EXPECT_NEAR(middle.force(1, 0), 0.156251, 7e-7);
}

// Output sizes: (numCols - 1) * colScale + 1 by (numRows - 1) * rowScale + 1.
// Exactly that many cells are written, and a single coarse force lands at its
// coarse position times the scales in an image of that width.
struct SizeCase {
    int cols, rows, colScale, rowScale;
    int outCols, outRows;
    int peakRow, peakCol;  // coarse cell carrying the only force
};

class OutputGeometry : public ::testing::TestWithParam<SizeCase> {};

void PrintTo(const SizeCase &k, std::ostream *os)
{
    *os << k.cols << "x" << k.rows << " scales " << k.colScale << "," << k.rowScale;
}

TEST_P(OutputGeometry, WritesExactlyTheOutputCellsWithPeakInPlace)
{
    const SizeCase &s = GetParam();
    Decoder d;
    ASSERT_EQ(d.init(makeDetail(s.cols, s.rows, s.colScale, s.rowScale)), 0);
    ASSERT_EQ(d.outCols, s.outCols);
    ASSERT_EQ(d.outRows, s.outRows);
    std::vector<uint32_t> codes(static_cast<size_t>(s.cols * s.rows), 0);
    codes[static_cast<size_t>(s.peakRow * s.cols + s.peakCol)] = 1;
    Bytes labels(static_cast<size_t>(s.cols * s.rows), noContactLabel);
    labels[static_cast<size_t>(s.peakRow * s.cols + s.peakCol)] = 9;
    ASSERT_EQ(d.decode(concat(encodeForces(codes, 0), encodeLabels(labels)), 0x03), 0);

    EXPECT_TRUE(d.guardsIntact());
    size_t peak = 0;
    for (size_t i = 0; i < d.cells(); ++i) {
        ASSERT_NE(d.forces[i], forceSentinel) << "cell " << i << " not written";
        ASSERT_NE(d.labels[i], labelSentinel) << "cell " << i << " not written";
        if (d.forces[i] > d.forces[peak]) {
            peak = i;
        }
    }
    const int expectedRow = s.peakRow * s.rowScale;
    const int expectedCol = s.peakCol * s.colScale;
    EXPECT_EQ(peak, static_cast<size_t>(expectedRow * s.outCols + expectedCol));
    EXPECT_EQ(d.label(expectedRow, expectedCol), 9);
}

INSTANTIATE_TEST_SUITE_P(Sizes, OutputGeometry,
                         ::testing::Values(SizeCase{10, 8, 4, 3, 37, 22, 3, 5},
                                           SizeCase{5, 5, 2, 2, 9, 9, 2, 2},
                                           SizeCase{5, 5, 1, 1, 5, 5, 1, 3},
                                           SizeCase{2, 2, 1, 1, 2, 2, 0, 1},
                                           SizeCase{3, 7, 255, 1, 511, 7, 3, 1}));

}  // namespace
}  // namespace tavrel_test
