// Decoding of compressed frames: counts, force and label sections, the bytes
// consumed, and what the images hold after each kind of failure.
#include "decompress_support.h"

namespace tavrel_test {
namespace {

// Every cell force 1.0 on a 2 x 2 grid: base 0, zero run 0, four values of 1.
const Bytes allOnes2x2 = {0x00, 0x00, 0x01, 0x01, 0x01, 0x01};

// Fills the coarse forces of a scale-1 handle with 1.0 by a frame with forces
// only, so that a later frame with labels only shows its labels against them.
void loadUniformForces(Decoder &d, int cells)
{
    ASSERT_EQ(d.decode(encodeForces(std::vector<uint32_t>(static_cast<size_t>(cells), 1), 0), 0x01), 0);
}

struct DecodeCase {
    const char *name;
    int cols, rows;
    uint8_t contentMask;
    Bytes bytes;
    int32_t consumed;
    std::vector<double> forces;  // expected coarse forces, when the frame has them
    Bytes labels;                // expected coarse labels, when the frame has them
};

class Decoding : public ::testing::TestWithParam<DecodeCase> {};

void PrintTo(const DecodeCase &k, std::ostream *os) { *os << k.name << ": " << hex(k.bytes); }

// Decodes the frame on a scale-1 handle (after uniform forces of 1.0 when it
// has no force section) and compares both images with the model of the
// expected coarse grids.
TEST_P(Decoding, GivesTheWrittenGridsAndLength)
{
    const DecodeCase &k = GetParam();
    SCOPED_TRACE(hex(k.bytes));
    Decoder d;
    ASSERT_EQ(d.init(makeDetail(k.cols, k.rows, 1, 1)), 0);
    const int cells = k.cols * k.rows;
    const bool hasForces = (k.contentMask & 0x01) != 0;
    const bool hasLabels = (k.contentMask & 0x02) != 0;
    if (!hasForces) {
        loadUniformForces(d, cells);
    }
    d.poison();
    ASSERT_EQ(d.decode(k.bytes, k.contentMask), 0);
    EXPECT_EQ(d.consumed, k.consumed);
    EXPECT_TRUE(d.guardsIntact());

    Model model{k.cols, k.rows, 1, 1, {}, {}};
    if (hasForces) {
        ASSERT_EQ(k.forces.size(), static_cast<size_t>(cells));
        model.coarseForces = k.forces;
        EXPECT_EQ(compareForces(d, model), "");
    } else {
        model.coarseForces.assign(static_cast<size_t>(cells), 1.0);
        for (size_t i = 0; i < d.cells(); ++i) {
            ASSERT_EQ(d.forces[i], 0.0f) << "a frame without forces clears the force image";
        }
    }
    if (hasLabels) {
        ASSERT_EQ(k.labels.size(), static_cast<size_t>(cells));
        model.coarseLabels = k.labels;
        int undecided = 0;
        EXPECT_EQ(compareLabels(d, model, undecided), "");
        EXPECT_EQ(undecided, 0) << "the case's grids must decide every cell";
    } else {
        for (size_t i = 0; i < d.cells(); ++i) {
            ASSERT_EQ(d.labels[i], noContactLabel) << "a frame without labels clears the label image";
        }
    }
}

std::vector<double> repeat(double value, size_t count) { return std::vector<double>(count, value); }

std::vector<double> withCell(std::vector<double> grid, size_t at, double value)
{
    grid[at] = value;
    return grid;
}

Bytes withLabel(Bytes grid, size_t at, uint8_t value)
{
    grid[at] = value;
    return grid;
}

INSTANTIATE_TEST_SUITE_P(
    Frames, Decoding,
    ::testing::Values(
        // Base 5; one zero cell; value 10 gives 15; 00 switches back to zero
        // runs; two zero cells.
        DecodeCase{"ForceSection", 2, 2, 0x01, {0x05, 0x01, 0x0A, 0x00, 0x02}, 5, {0, 15, 0, 0}, {}},
        DecodeCase{"TrailingBytesNotCounted", 2, 2, 0x01, {0x05, 0x01, 0x0A, 0x00, 0x02, 0xFF, 0x7F, 0x00}, 5,
                   {0, 15, 0, 0}, {}},
        // One background cell; two cells of label 3 staying labelled (83);
        // one cell of label 5.
        DecodeCase{"BothSections", 2, 2, 0x03,
                   {0x05, 0x01, 0x0A, 0x00, 0x02, 0x01, 0x02, 0x83, 0x01, 0x05}, 10, {0, 15, 0, 0},
                   {255, 3, 3, 5}},
        DecodeCase{"LabelSection", 2, 2, 0x02, {0x01, 0x02, 0x83, 0x01, 0x05}, 5, {}, {255, 3, 3, 5}},
        DecodeCase{"OtherMaskBitsIgnored", 2, 2, 0xFE, {0x01, 0x02, 0x83, 0x01, 0x05, 0x09}, 5, {},
                   {255, 3, 3, 5}},
        // Two-byte counts as base value: 85 02 = 261, 80 01 = 128, and the
        // non-minimal 85 00 = 5; every cell is base + 1.
        DecodeCase{"BaseValue261", 2, 2, 0x01, {0x85, 0x02, 0x00, 0x01, 0x01, 0x01, 0x01}, 7, repeat(262, 4), {}},
        DecodeCase{"BaseValue128", 2, 2, 0x01, {0x80, 0x01, 0x00, 0x01, 0x01, 0x01, 0x01}, 7, repeat(129, 4), {}},
        DecodeCase{"BaseValueNonMinimal5", 2, 2, 0x01, {0x85, 0x00, 0x00, 0x01, 0x01, 0x01, 0x01}, 7,
                   repeat(6, 4), {}},
        DecodeCase{"TwoByteValue", 2, 2, 0x01, {0x00, 0x01, 0xFF, 0xFF, 0x00, 0x02}, 6,
                   {0, 32767, 0, 0}, {}},
        // A first zero run of 0 puts a coded value straight into cell 0.
        DecodeCase{"FirstZeroRunEmpty", 2, 2, 0x01, {0x00, 0x00, 0x07, 0x00, 0x03}, 5, {7, 0, 0, 0}, {}},
        // A first background run of 0 puts a label straight into cell 0.
        DecodeCase{"FirstBackgroundRunEmpty", 2, 2, 0x02, {0x00, 0x04, 0x06}, 3, {}, {6, 6, 6, 6}},
        // Label byte 03: label 3, then background mode again.
        DecodeCase{"LabelByteReturnsToBackground", 2, 2, 0x02, {0x00, 0x01, 0x03, 0x01, 0x01, 0x01, 0x01}, 7, {},
                   {3, 255, 1, 255}},
        // A labelled run of 0 still carries its label byte and its bit 7.
        DecodeCase{"EmptyLabelledRunKeepsItsByte", 2, 2, 0x02, {0x00, 0x00, 0x81, 0x04, 0x02}, 5, {},
                   {2, 2, 2, 2}},
        // An empty labelled run with bit 7 clear: background mode again.
        DecodeCase{"EmptyLabelledRunBackToBackground", 2, 2, 0x02, {0x01, 0x00, 0x01, 0x02, 0x01, 0x04}, 6,
                   {}, {255, 255, 255, 4}},
        // Two-byte counts as runs on a 17 x 16 grid: 85 02 = 261 cells.
        DecodeCase{"TwoByteZeroRun", 17, 16, 0x01, {0x00, 0x85, 0x02, 0x01, 0x00, 0x0A}, 6,
                   withCell(repeat(0, 272), 261, 1), {}},
        DecodeCase{"TwoByteBackgroundRun", 17, 16, 0x02, {0x85, 0x02, 0x01, 0x09, 0x0A}, 5, {},
                   withLabel(Bytes(272, 255), 261, 9)}),
    [](const auto &info) { return std::string(info.param.name); });

// What a failed frame leaves behind.
enum class Leaves {
    ImagesUntouched,        // a force section failed, or the call was refused
    ForcesOfThisFrame,      // the label section after a good force section failed
    ClearedImages,          // the label section of a frame without forces failed
};

struct FailureCase {
    std::string name;
    uint8_t contentMask;
    Bytes bytes;
    int32_t consumed;
    Leaves leaves;
};

class Failure : public ::testing::TestWithParam<FailureCase> {};

void PrintTo(const FailureCase &k, std::ostream *os) { *os << k.name << ": " << hex(k.bytes); }

TEST_P(Failure, ReportsAndLeavesTheImagesAsDocumented)
{
    const FailureCase &k = GetParam();
    SCOPED_TRACE(hex(k.bytes));
    Decoder d;
    ASSERT_EQ(d.init(makeDetail(2, 2, 1, 1)), 0);
    loadUniformForces(d, 4);
    d.poison();
    EXPECT_EQ(d.decode(k.bytes, k.contentMask), -1);
    EXPECT_EQ(d.consumed, k.consumed);
    EXPECT_TRUE(d.guardsIntact());
    switch (k.leaves) {
    case Leaves::ImagesUntouched:
        EXPECT_TRUE(d.imagesUntouched());
        break;
    case Leaves::ForcesOfThisFrame: {
        // The frames below all start with the force section 05 01 0A 00 02.
        Model model{2, 2, 1, 1, {0, 15, 0, 0}, {}};
        EXPECT_EQ(compareForces(d, model), "");
        for (size_t i = 0; i < d.cells(); ++i) {
            EXPECT_EQ(d.labels[i], labelSentinel) << "label image must be untouched";
        }
        break;
    }
    case Leaves::ClearedImages:
        for (size_t i = 0; i < d.cells(); ++i) {
            EXPECT_EQ(d.forces[i], 0.0f);
            EXPECT_EQ(d.labels[i], noContactLabel);
        }
        break;
    }
}

// Label sections that fail on a 2 x 2 grid, each tried alone and after a good
// force section.
struct BadLabels {
    const char *name;
    Bytes bytes;
};

const BadLabels badLabelSections[] = {
    {"NoLabelBytes", {}},
    {"LabelByteMissing", {0x00, 0x04}},
    {"CountSecondByteMissing", {0x81}},
    {"LabelledRunOvershoots", {0x00, 0x05, 0x01}},
    {"BackgroundRunOvershoots", {0x05}},
    {"LastRunOvershootsByOne", {0x01, 0x04, 0x01}},
    {"OneCellShort", {0x01, 0x02, 0x83}},
};

std::vector<FailureCase> failureCases()
{
    std::vector<FailureCase> cases = {
        {"ForceNoBytes", 0x01, {}, 0, Leaves::ImagesUntouched},
        {"ForceBaseSecondByteMissing", 0x01, {0x85}, 0, Leaves::ImagesUntouched},
        // The single byte is the base value, not a zero run over all four cells.
        {"ForceBaseOnly", 0x01, {0x04}, 0, Leaves::ImagesUntouched},
        {"ForceCountSecondByteMissing", 0x01, {0x00, 0x01, 0x85}, 0, Leaves::ImagesUntouched},
        {"ForceOneCellShort", 0x01, {0x00, 0x00, 0x01, 0x01, 0x01}, 0, Leaves::ImagesUntouched},
        {"ForceZeroRunOvershoots", 0x01, {0x00, 0x01, 0x00, 0x05}, 0, Leaves::ImagesUntouched},
        {"ForceFirstZeroRunOvershoots", 0x01, {0x00, 0x05}, 0, Leaves::ImagesUntouched},
        {"ForceEndsAfterSwitch", 0x01, {0x05, 0x01, 0x0A, 0x00}, 0, Leaves::ImagesUntouched},
        {"ForceFailsBeforeLabels", 0x03, {0x00, 0x01, 0x00, 0x05, 0x00, 0x04, 0x01}, 0, Leaves::ImagesUntouched},
    };
    const Bytes goodForces = {0x05, 0x01, 0x0A, 0x00, 0x02};
    for (const BadLabels &bad : badLabelSections) {
        cases.push_back({std::string("LabelsAlone") + bad.name, 0x02, bad.bytes, 0, Leaves::ClearedImages});
        cases.push_back({std::string("LabelsAfterForces") + bad.name, 0x03, concat(goodForces, bad.bytes), 5,
                         Leaves::ForcesOfThisFrame});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Frames, Failure, ::testing::ValuesIn(failureCases()),
                         [](const auto &info) { return info.param.name; });

// A force section that fails keeps the cells it decoded before the failure,
// and the run that would pass the last cell writes none of its cells. A later
// frame with labels only shows the coarse forces: on a 2 x 2 grid holding 1.0
// everywhere, the frame 00 00 05 00 05 sets cell 0 to 5.0 and then fails on
// a zero run of 5 with three cells left, so the grid holds 5, 1, 1, 1.
TEST(FailedForceSection, KeepsOnlyTheCellsDecodedBeforeIt)
{
    Decoder d;
    ASSERT_EQ(d.init(makeDetail(2, 2, 1, 1)), 0);
    ASSERT_EQ(d.decode(allOnes2x2, 0x01), 0);
    ASSERT_EQ(d.decode({0x00, 0x00, 0x05, 0x00, 0x05}, 0x01), -1);
    ASSERT_EQ(d.decode(encodeLabels({0, 1, 2, 3}), 0x02), 0);

    Model model{2, 2, 1, 1, {5, 1, 1, 1}, {0, 1, 2, 3}};
    int undecided = 0;
    EXPECT_EQ(compareLabels(d, model, undecided), "");
    EXPECT_EQ(undecided, 0);
    // The two grids that a wrong failure would leave differ from this one.
    for (const std::vector<double> &wrong : {std::vector<double>{1, 1, 1, 1}, std::vector<double>{5, 0, 0, 0}}) {
        Model other = model;
        other.coarseForces = wrong;
        int undecidedOther = 0;
        EXPECT_NE(compareLabels(d, other, undecidedOther), "");
    }
}

// A frame without a force section gives every cell of the force image +0.0
// (not -0.0), writing no cell past the image; contentMask 0 also reads
// nothing and clears the label image. The output sizes take the image fill
// through each of its strides: whole groups of sixteen cells, groups of four
// and single cells (4, 35 = 2 x 16 + 3, 36 = 2 x 16 + 4, 45 = 2 x 16 + 3 x 4
// + 1 and 63 = 3 x 16 + 3 x 4 + 3 cells), and with labels the images are
// poisoned after an earlier frame with forces, so that no cell keeps an old
// value by chance.
TEST(ContentMask, WithoutForcesClearsTheForceImage)
{
    struct Grid {
        int cols, rows, colScale, rowScale;
    };
    for (const Grid g : {Grid{2, 2, 1, 1}, Grid{7, 5, 1, 1}, Grid{3, 3, 2, 2}, Grid{5, 3, 3, 1}, Grid{7, 3, 1, 3}}) {
        for (uint8_t mask : {uint8_t{0x00}, uint8_t{0xFC}, uint8_t{0x02}}) {
            SCOPED_TRACE(::testing::Message() << g.cols << " x " << g.rows << " by " << g.colScale << " x "
                                              << g.rowScale << ", mask " << int{mask});
            Decoder d;
            ASSERT_EQ(d.init(makeDetail(g.cols, g.rows, g.colScale, g.rowScale)), 0);
            const size_t coarse = static_cast<size_t>(g.cols) * static_cast<size_t>(g.rows);
            ASSERT_EQ(d.decode(encodeForces(std::vector<uint32_t>(coarse, 7), 0), 0x01), 0);
            d.poison();
            Bytes bytes = {0x05, 0x01, 0x0A, 0x00, 0x02};
            if (mask == 0x02) {
                std::vector<uint8_t> labels(coarse, noContactLabel);
                labels[coarse / 2] = 4;
                bytes = encodeLabels(labels);
            }
            ASSERT_EQ(d.decode(bytes, mask), 0);
            EXPECT_EQ(d.consumed, mask == 0x02 ? static_cast<int32_t>(bytes.size()) : 0);
            EXPECT_TRUE(d.guardsIntact());
            for (size_t i = 0; i < d.cells(); ++i) {
                ASSERT_EQ(std::bit_cast<uint32_t>(d.forces[i]), 0u) << "cell " << i;
                if (mask != 0x02) {
                    ASSERT_EQ(d.labels[i], noContactLabel) << "cell " << i;
                }
            }
        }
    }
}

}  // namespace
}  // namespace tavrel_test
