// The frame encoder: written byte sequences, the choice of base value, and
// round trips of many grids through an independent reader of the format and
// through the real library.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "stream_decoder.h"
#include "tavrel_encoder.h"
#include "tools_support.h"

namespace {

using namespace tavrel::tools;
using tools_test::decodeCoarse;
using tools_test::plainEncoding;

// Counts up to 127 take one byte. Larger ones put the low seven bits first with the top bit set,
// then the rest in a full second byte: 261 is 5 + 2 * 128, so 0x85, 0x02. The second byte has no
// flag bit, which is why two bytes reach 127 + 255 * 128 = 32767.
TEST(EncoderCount, WrittenFormsOfCounts)
{
    struct Case {
        uint32_t value;
        Bytes bytes;
    };
    const Case cases[] = {
        {0, {0x00}},          {5, {0x05}},          {127, {0x7F}},         {128, {0x80, 0x01}},
        {261, {0x85, 0x02}},  {255, {0xFF, 0x01}},  {32767, {0xFF, 0xFF}}, {16384, {0x80, 0x80}},
    };
    for (const Case &c : cases) {
        // The byte already in the buffer must survive: appendCount adds to the end and does not
        // start afresh.
        Bytes out{0xEE};
        appendCount(out, c.value);
        Bytes expected{0xEE};
        expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(out, expected) << "value " << c.value;
    }
}

// The two sections of the device's documented 2 x 2 example.
TEST(EncoderSections, DocumentedTwoByTwoFrame)
{
    const std::vector<uint16_t> forces{0, 15, 0, 0};
    Bytes out;
    ASSERT_EQ(encodeForceSection(forces, 5, out), EncodeStatus::ok);
    // Base 5, a zero run of 1, then 15 - 5 = 10 for the coded cell. The 0 ends the coded cells,
    // and a zero run of 2 fills the grid.
    EXPECT_EQ(out, (Bytes{0x05, 0x01, 0x0A, 0x00, 0x02}));

    // With its own base the encoder needs the same five bytes, base 14.
    out.clear();
    ASSERT_EQ(encodeForceSection(forces, out), EncodeStatus::ok);
    // Base 14 is one below the smallest code, so that code is written as 1. It can't be written as
    // 0, because 0 ends a row of coded cells.
    EXPECT_EQ(out, (Bytes{0x0E, 0x01, 0x01, 0x00, 0x02}));

    out.clear();
    const std::vector<uint8_t> labels{255, 3, 3, 5};
    ASSERT_EQ(encodeLabelSection(labels, out), EncodeStatus::ok);
    // A background run of 1, then pairs of run length and label. The top bit in 0x83 says that
    // another labelled run follows directly; 0x05 lacks it, so the reader goes back to background
    // runs.
    EXPECT_EQ(out, (Bytes{0x01, 0x02, 0x83, 0x01, 0x05}));
}

// Both sections start in the empty mode, zero or background, and switch from there. These cases
// fix what is written when a grid begins or ends in the other mode. In {9, 9, 0} the base is 8,
// the empty run 0, each 9 becomes 1, 0 ends the coded cells and 1 is the last zero run.
TEST(EncoderSections, RunsAndModeSwitches)
{
    struct Case {
        const char *what;
        std::vector<uint16_t> forces;  // empty: no force section
        std::vector<uint8_t> labels;   // empty: no label section
        Bytes bytes;
    };
    const Case cases[] = {
        {"a coded first cell starts with an empty zero run", {9, 9, 0}, {}, {0x08, 0x00, 0x01, 0x01, 0x00, 0x01}},
        {"no force at all is one zero run", {0, 0, 0, 0}, {}, {0x00, 0x04}},
        {"a grid ending in values has no closing item", {0, 20, 30}, {}, {0x13, 0x01, 0x01, 0x0B}},
        {"a labelled first cell starts with an empty background run", {}, {7, 255}, {0x00, 0x01, 0x07, 0x01}},
        {"adjacent labels keep labelled mode", {}, {1, 1, 2, 255, 2}, {0x00, 0x02, 0x81, 0x01, 0x02, 0x01, 0x01, 0x02}},
        {"a grid ending in a label has no closing item", {}, {255, 255, 4}, {0x02, 0x01, 0x04}},
    };
    for (const Case &c : cases) {
        // Filled by at most one of the two calls below, as each case leaves one grid empty.
        Bytes out;
        if (!c.forces.empty()) {
            ASSERT_EQ(encodeForceSection(c.forces, out), EncodeStatus::ok) << c.what;
        }
        if (!c.labels.empty()) {
            ASSERT_EQ(encodeLabelSection(c.labels, out), EncodeStatus::ok) << c.what;
        }
        EXPECT_EQ(out, c.bytes) << c.what;
    }
}

// Size of a force section encoded with a given base.
size_t sectionSize(const std::vector<uint16_t> &codes, uint32_t base)
{
    Bytes out;
    // EXPECT is used because ASSERT returns without a value, which a function returning size_t
    // does not allow.
    EXPECT_EQ(encodeForceSection(codes, base, out), EncodeStatus::ok) << "base " << base;
    return out.size();
}

// A base must be below the smallest nonzero code, since a count of 0 ends the coded cells. It must
// also leave the largest code within a count of 32767, and it is a count itself. Among the bases
// that meet this, the choice is one with the fewest bytes in total.
TEST(EncoderBase, ChosenBaseGivesTheShortestSection)
{
    struct Case {
        std::vector<uint16_t> codes;
        std::optional<uint32_t> base;
    };
    // For {1000, 1100}, base 999 costs two bytes but leaves the one-byte counts 1 and 101, where
    // base 127 would leave 873 and 973 at two bytes each. For {65534, 32768} only 32767 is
    // possible: lower leaves a count above 32767, higher is not below 32768.
    const Case cases[] = {
        {{0, 0, 0}, 0u},
        {{5, 0, 6}, 4u},
        {{200, 210}, 127u},        // one-byte base, one-byte counts 73 and 83
        {{1000, 1100}, 999u},      // one-byte counts need the high base
        {{40000, 40010}, 32767u},  // the base itself is at most 32767
        {{65534, 32767 + 1}, 32767u},
        {{2, 32768}, 1u},
        {{1, 32768}, std::nullopt},      // 32768 - 0 does not fit a count
        {{32767, 65534}, std::nullopt},  // 65534 - 32766 does not either
    };
    for (const Case &c : cases) {
        const std::optional<uint32_t> base = chooseBaseValue(c.codes);
        // The message prints the first two codes, so a case needs at least two.
        EXPECT_EQ(base, c.base) << "codes " << c.codes[0] << ", " << c.codes[1];
    }

    // On random grids no valid base gives a shorter section.
    std::mt19937 random(7);
    for (int round = 0; round < 40; ++round) {
        std::vector<uint16_t> codes(12, 0);
        const uint32_t low = 1 + random() % 3000;
        // Odd rounds keep the codes close together, even rounds spread them widely, so both short
        // and long counts come up. The largest possible code is 3000 + 19999 = 22999, which fits a
        // count even with base 0, so a base exists in each round.
        const uint32_t spread = 1 + random() % (round % 2 ? 300 : 20000);
        for (uint16_t &code : codes) {
            if (random() % 3 != 0) {
                code = static_cast<uint16_t>(low + random() % spread);
            }
        }
        const std::optional<uint32_t> base = chooseBaseValue(codes);
        ASSERT_TRUE(base.has_value());
        // Zero means no force and must not win, so the comparison ranks it as 99999, above any
        // 16-bit code. If all cells are zero the result is 0 and the loop below has nothing to
        // try.
        const uint32_t smallest = *std::min_element(codes.begin(), codes.end(), [](uint16_t a, uint16_t b) {
            return (a == 0 ? 99999u : a) < (b == 0 ? 99999u : b);
        });
        const uint32_t largest = *std::max_element(codes.begin(), codes.end());
        const size_t chosen = sectionSize(codes, *base);
        // Goes through the valid bases, from the lowest that lets the largest code fit up to one
        // below the smallest code. Ties are allowed: the chosen base need not be the only shortest
        // one.
        for (uint32_t b = largest > maxCount ? largest - maxCount : 0; b < smallest && b <= maxCount; ++b) {
            ASSERT_LE(chosen, sectionSize(codes, b)) << "base " << b << " beats " << *base;
        }
    }
}

TEST(EncoderFailures, GridsTheFormatCannotCarry)
{
    struct Case {
        const char *what;
        CoarseFrame frame;
        uint8_t mask;
        EncodeStatus status;
    };
    CoarseFrame wideLabel(3, 2);
    // The top bit of a label byte tells whether another labelled run follows, so a label has seven
    // bits and 127 is the highest.
    wideLabel.labels[4] = 128;
    CoarseFrame label254(3, 2);
    // 255 alone means background; 254 is neither background nor a label that fits in seven bits.
    label254.labels[0] = 254;
    CoarseFrame tooLarge(3, 2);
    // One above the highest code. Even with the largest base, 65535 - 32767 = 32768 would not fit
    // a count.
    tooLarge.forces[2] = 65535;
    CoarseFrame wideSpan(3, 2);
    // Code 1 forces base 0, and 40000 does not fit a count from there, although each code could be
    // written without the other.
    wideSpan.forces[0] = 1;
    wideSpan.forces[5] = 40000;
    CoarseFrame mismatch(3, 2);
    // Used with mask 1 below: both grids must have the right size even when the label section is
    // left out.
    mismatch.labels.pop_back();
    CoarseFrame dense(255, 255);
    for (size_t i = 0; i < dense.forces.size(); ++i) {
        // Code 1 again forces base 0, so 2000 takes two bytes. Of the 65025 cells 32513 take one
        // byte and 32512 take two, 97537 bytes in all, above the 65535 a frame may have.
        dense.forces[i] = static_cast<uint16_t>(i % 2 == 0 ? 1 : 2000);  // two-byte counts
    }
    const Case cases[] = {
        {"label 128", wideLabel, 3, EncodeStatus::badLabel},
        {"label 254", label254, 2, EncodeStatus::badLabel},
        {"code 65535", tooLarge, 1, EncodeStatus::forceCodeTooLarge},
        {"codes 1 and 40000", wideSpan, 1, EncodeStatus::forceSpanTooWide},
        {"label grid one cell short", mismatch, 1, EncodeStatus::badGeometry},
        {"empty grid", CoarseFrame(0, 4), 3, EncodeStatus::badGeometry},
        {"dense 255 x 255 forces", dense, 1, EncodeStatus::frameTooLong},
    };
    for (const Case &c : cases) {
        Bytes out;
        EXPECT_EQ(encodeFrame(c.frame, c.mask, out), c.status) << c.what;
    }
    // A section the mask leaves out is not looked at.
    Bytes out;
    EXPECT_EQ(encodeFrame(wideLabel, forceSectionBit, out), EncodeStatus::ok);
    EXPECT_EQ(encodeFrame(tooLarge, labelSectionBit, out), EncodeStatus::ok);
}

// Grids of a given shape: `density` of the cells carry force codes from
// `low` to `high`; labels come in blobs, some touching each other.
CoarseFrame randomGrid(std::mt19937 &random, int cols, int rows, double density, uint32_t low, uint32_t high,
                       int blobs)
{
    CoarseFrame frame(cols, rows);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (uint16_t &code : frame.forces) {
        // The random value lies in [0, 1), so density 0.0 never codes a cell and density 1.0 codes
        // each one.
        if (unit(random) < density) {
            // high is included, hence the + 1. low must be at least 1, or a cell chosen to carry
            // force could come out as 0, which means no force.
            code = static_cast<uint16_t>(low + random() % (high - low + 1));
        }
    }
    for (int b = 0; b < blobs; ++b) {
        // Labels stay within 0 to 127, the range the format can carry.
        const uint8_t label = static_cast<uint8_t>(random() % 128);
        const int r0 = static_cast<int>(random() % static_cast<unsigned>(rows));
        const int c0 = static_cast<int>(random() % static_cast<unsigned>(cols));
        const int size = 1 + static_cast<int>(random() % 6);
        // A blob is a square of 1 to 6 cells a side, cut off at the grid's edge. A later blob
        // overwrites an earlier one where they overlap, which gives neighbouring runs of different
        // labels.
        for (int r = r0; r < std::min(rows, r0 + size); ++r) {
            for (int c = c0; c < std::min(cols, c0 + size); ++c) {
                frame.label(r, c) = label;
            }
        }
    }
    return frame;
}

struct GridCase {
    const char *what;
    int cols, rows;
    double density;
    uint32_t low, high;
    int blobs;
};

// Each range of codes must fit under one base, as both tests expect encodeFrame to succeed. The
// range 32768 to 65534 just does: base 32767 leaves counts from 1 to 32767.
const GridCase gridCases[] = {
    {"smallest grid", 2, 2, 0.5, 1, 40, 1},
    {"sparse small codes", 24, 16, 0.1, 1, 120, 3},
    {"codes around the one-byte limit", 17, 9, 0.6, 100, 400, 4},
    {"dense wide codes", 40, 30, 0.9, 1, 30000, 20},
    {"codes at the top of the range", 12, 12, 0.7, 32768, 65534, 6},
    {"no force, no label", 30, 20, 0.0, 1, 1, 0},
    {"every cell coded", 16, 16, 1.0, 500, 900, 30},
    {"long zero runs and background runs", 255, 255, 0.001, 1, 5000, 2},
};

TEST(EncoderRoundTrip, IndependentReaderSeesTheSameGrids)
{
    // One generator with a fixed seed runs through all cases, so a failure repeats. Adding or
    // reordering a case changes the grids of those after it.
    std::mt19937 random(11);
    for (const GridCase &c : gridCases) {
        for (int round = 0; round < 5; ++round) {
            const CoarseFrame grid = randomGrid(random, c.cols, c.rows, c.density, c.low, c.high, c.blobs);
            // Bit 0 selects the force section and bit 1 the label section, so each is tested alone
            // and then both together.
            for (uint8_t mask : {uint8_t{1}, uint8_t{2}, uint8_t{3}}) {
                Bytes bytes;
                ASSERT_EQ(encodeFrame(grid, mask, bytes), EncodeStatus::ok) << c.what;
                size_t consumed = 0;
                const std::optional<CoarseFrame> back = decodeCoarse(bytes, c.cols, c.rows, mask, consumed);
                ASSERT_TRUE(back.has_value()) << c.what << ", mask " << int{mask};
                // The reader must stop exactly at the end; leftover bytes would mean that the two
                // sides disagree on where a section ends.
                EXPECT_EQ(consumed, bytes.size()) << c.what << ", mask " << int{mask};
                // A section outside the mask was never written, so there is nothing to compare.
                if (mask & 1) {
                    EXPECT_EQ(back->forces, grid.forces) << c.what;
                }
                if (mask & 2) {
                    EXPECT_EQ(back->labels, grid.labels) << c.what;
                }
            }
        }
    }
}

// Whole grids of one kind, where runs exceed the longest count.
TEST(EncoderRoundTrip, RunsLongerThanOneCount)
{
    struct Case {
        const char *what;
        uint16_t code;
        uint8_t label;
        int codedCell;  // -1: none
    };
    // The grid has 65025 cells and a count ends at 32767, so the longest runs need two counts.
    // With the coded cell at index 32767 the cells 0 to 32766 form a run that fits one count
    // exactly; at 32768 one cell is left over. With every cell coded, the force section takes a
    // base, an empty zero run and 65025 one-byte counts: 65027 bytes, still within a frame.
    const Case cases[] = {
        {"all zero, all background", 0, 255, -1},
        {"all one code, all one label", 70, 9, -1},
        {"zero run of exactly one count", 0, 255, 32767},
        {"zero run one cell longer than a count", 0, 255, 32768},
        {"zero run two cells longer than a count", 0, 255, 32769},
        {"one coded cell at the end", 0, 255, 255 * 255 - 1},
    };
    for (const Case &c : cases) {
        CoarseFrame grid(255, 255);
        std::fill(grid.forces.begin(), grid.forces.end(), c.code);
        std::fill(grid.labels.begin(), grid.labels.end(), c.label);
        if (c.codedCell >= 0) {
            ASSERT_LT(static_cast<size_t>(c.codedCell), grid.cells()) << c.what;
            grid.forces[static_cast<size_t>(c.codedCell)] = 300;
            // The cell gets a label as well as a force, so the background run in front of it has
            // the same length as the zero run.
            grid.labels[static_cast<size_t>(c.codedCell)] = 5;
        }
        Bytes bytes;
        ASSERT_EQ(encodeFrame(grid, 3, bytes), EncodeStatus::ok) << c.what;
        size_t consumed = 0;
        const std::optional<CoarseFrame> back = decodeCoarse(bytes, 255, 255, 3, consumed);
        ASSERT_TRUE(back.has_value()) << c.what;
        EXPECT_EQ(consumed, bytes.size()) << c.what;
        EXPECT_EQ(back->forces, grid.forces) << c.what;
        EXPECT_EQ(back->labels, grid.labels) << c.what;

        // The library agrees on where both sections end.
        StreamHeader header{255, 255, 1, 1, 1.0f};
        StreamDecoder decoder;
        ASSERT_TRUE(decoder.open(header));
        int32_t libraryConsumed = -1;
        EXPECT_EQ(decoder.decode(StreamFrame{3, bytes}, libraryConsumed), 0) << c.what;
        EXPECT_EQ(libraryConsumed, static_cast<int32_t>(bytes.size())) << c.what;
    }
}

// Compares bit patterns instead of values, so 0.0 and -0.0 differ and a NaN equals the same NaN. b
// must be at least as long as a; where is written on the first difference and otherwise left
// alone.
bool sameBits(const std::vector<float> &a, const std::vector<float> &b, std::string &where)
{
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::bit_cast<uint32_t>(a[i]) != std::bit_cast<uint32_t>(b[i])) {
            where = "cell " + std::to_string(i) + ": " + std::to_string(a[i]) + " vs " + std::to_string(b[i]);
            return false;
        }
    }
    return true;
}

// Through the real library, the encoder's bytes give bit for bit the images
// of a plain cell-by-cell encoding of the same grids.
TEST(EncoderRoundTrip, LibraryImagesMatchAPlainEncoding)
{
    std::mt19937 random(23);
    struct Geometry {
        int colScale, rowScale;
        float divisor;
    };
    const Geometry geometries[] = {{1, 1, 1.0f}, {4, 3, 1000.0f}, {7, 2, 4095.0f}};
    for (const GridCase &c : gridCases) {
        if (c.cols * c.rows > 5000) {
            continue;  // the plain encoding would pass the frame length limit
        }
        for (const Geometry &g : geometries) {
            const CoarseFrame grid = randomGrid(random, c.cols, c.rows, c.density, c.low, c.high, c.blobs);
            Bytes mine;
            ASSERT_EQ(encodeFrame(grid, 3, mine), EncodeStatus::ok) << c.what;
            // The plain encoding takes the lowest base that lets the largest code fit, for example
            // 65534 - 32767 = 32767, or 0 for codes up to 32767. The encoder often picks another
            // base, so matching images also show that the base does not affect the decoded forces.
            const uint32_t largest = *std::max_element(grid.forces.begin(), grid.forces.end());
            const Bytes plain = plainEncoding(grid, largest > maxCount ? largest - maxCount : 0, 3);
            ASSERT_LE(plain.size(), 65535u) << c.what;

            const StreamHeader header{static_cast<uint8_t>(c.cols), static_cast<uint8_t>(c.rows),
                                      static_cast<uint8_t>(g.colScale), static_cast<uint8_t>(g.rowScale),
                                      g.divisor};
            // Separate decoders keep the images of one encoding from being overwritten by, or
            // mixed with, those of the other.
            StreamDecoder a, b;
            ASSERT_TRUE(a.open(header) && b.open(header));
            int32_t consumedA = -1, consumedB = -1;
            ASSERT_EQ(a.decode(StreamFrame{3, mine}, consumedA), 0) << c.what;
            ASSERT_EQ(b.decode(StreamFrame{3, plain}, consumedB), 0) << c.what;
            EXPECT_EQ(consumedA, static_cast<int32_t>(mine.size())) << c.what;
            EXPECT_EQ(consumedB, static_cast<int32_t>(plain.size())) << c.what;
            std::string where;
            EXPECT_TRUE(sameBits(a.forces(), b.forces(), where)) << c.what << ": " << where;
            EXPECT_EQ(a.labels(), b.labels()) << c.what;
        }
    }
}

// Codes survive the way through forces: code / divisor, back to a code.
TEST(EncoderForceCode, EveryCodeComesBack)
{
    // Dividing and multiplying back can land slightly below the whole number, so forceCode has to
    // round and not cut off. The divisors include fractions and values with no exact reciprocal.
    for (float divisor : {1.0f, 1000.0f, 4095.0f, 0.37f, 60000.0f}) {
        for (uint32_t code = 0; code <= maxForceCode; ++code) {
            const float force = static_cast<float>(code) / divisor;
            // ASSERT ends the test at the first wrong code; with EXPECT one fault could report
            // tens of thousands.
            ASSERT_EQ(forceCode(force, divisor), code) << "divisor " << divisor;
        }
    }
    struct Case {
        float force;
        uint16_t code;
    };
    // With divisor 1000, 0.0004 gives 0.4 and rounds to 0, while 0.0006 gives 0.6 and rounds to 1.
    // Negative and NaN forces become 0, and forces too large for the range, infinity included,
    // stop at maxForceCode.
    const Case limits[] = {
        {-1.0f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), static_cast<uint16_t>(maxForceCode)},
        {1e9f, static_cast<uint16_t>(maxForceCode)},
        {0.0004f, 0},
        {0.0006f, 1},
    };
    for (const Case &c : limits) {
        EXPECT_EQ(forceCode(c.force, 1000.0f), c.code) << c.force;
    }
}

}  // namespace
