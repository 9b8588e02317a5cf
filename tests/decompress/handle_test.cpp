// Handle lifecycle, refused arguments, and what survives from frame to frame.
#include "decompress_support.h"

namespace tavrel_test {
namespace {

// 5 x 5 grid, force 1.0 only on the centre cell.
Bytes impulseForces()
{
    std::vector<uint32_t> codes(25, 0);
    codes[12] = 1;
    return encodeForces(codes, 0);
}

// 5 x 5 grid, label 7 only on the centre cell.
Bytes centreLabel()
{
    Bytes labels(25, noContactLabel);
    labels[12] = 7;
    return encodeLabels(labels);
}

// Label 7 covers the centre and its eight neighbours when the centre force
// is 1.0, and nothing when there is no force.
void expectCentreBlock(const Decoder &d, bool present)
{
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 5; ++c) {
            const bool inBlock = present && std::abs(r - 2) <= 1 && std::abs(c - 2) <= 1;
            EXPECT_EQ(d.label(r, c), inBlock ? 7 : noContactLabel) << "cell (" << r << ", " << c << ")";
        }
    }
}

// Details that describe no segment or divide by zero are refused.
const DecompressionDetail unusableDetails[] = {
    makeDetail(1, 5, 1, 1), makeDetail(5, 1, 1, 1), makeDetail(0, 0, 1, 1),
    makeDetail(5, 5, 0, 1), makeDetail(5, 5, 1, 0), makeDetail(2, 2, 0, 0),
};

TEST(Init, RefusesUnusableDetailWithoutAttachingState)
{
    for (const DecompressionDetail &detail : unusableDetails) {
        DecompressionHandle handle;
        std::memset(&handle, 0x5A, sizeof handle);
        handle.state = nullptr;
        DecompressionHandle before = handle;
        EXPECT_EQ(tavrelInitDecompressionHandle(&handle, &detail), -1)
            << int(detail.numCols) << "x" << int(detail.numRows) << " scales " << int(detail.colScale)
            << "," << int(detail.rowScale);
        EXPECT_EQ(std::memcmp(&handle, &before, sizeof handle), 0) << "the handle must stay as it was";
    }
}

TEST(DetailChange, RefusedDetailKeepsTheHandleWorkingAsBefore)
{
    Decoder d;
    ASSERT_EQ(d.init(makeDetail(5, 5, 1, 1)), 0);
    const Bytes frame = concat(impulseForces(), centreLabel());
    ASSERT_EQ(d.decode(frame, 0x03), 0);
    const std::vector<float> forces = d.forces;
    const Bytes labels = d.labels;
    DecompressionState *const state = d.handle.state;

    for (const DecompressionDetail &detail : unusableDetails) {
        EXPECT_EQ(tavrelDecompressionTriggerDetailChange(&d.handle, &detail), -1);
        EXPECT_EQ(d.handle.state, state);
        // Only the label section: it shows that the coarse forces survived.
        d.poison();
        ASSERT_EQ(d.decode(centreLabel(), 0x02), 0);
        expectCentreBlock(d, true);
        d.poison();
        ASSERT_EQ(d.decode(frame, 0x03), 0);
        EXPECT_EQ(d.consumed, static_cast<int32_t>(frame.size()));
        EXPECT_EQ(d.forces, forces);
        EXPECT_EQ(d.labels, labels);
    }
}

TEST(NullArguments, LifecycleCallsAnswerWithoutTouchingAnything)
{
    const DecompressionDetail detail = makeDetail(3, 3, 1, 1);
    EXPECT_EQ(tavrelInitDecompressionHandle(nullptr, &detail), -1);

    DecompressionHandle handle{};
    EXPECT_EQ(tavrelInitDecompressionHandle(&handle, nullptr), -1);
    EXPECT_EQ(handle.state, nullptr);

    EXPECT_EQ(tavrelDecompressionTriggerDetailChange(nullptr, &detail), -1);
    EXPECT_EQ(tavrelDecompressionTriggerDetailChange(&handle, &detail), -1) << "no state attached yet";
    EXPECT_EQ(handle.state, nullptr);

    ASSERT_EQ(tavrelInitDecompressionHandle(&handle, &detail), 0);
    ASSERT_NE(handle.state, nullptr);
    DecompressionState *const state = handle.state;
    EXPECT_EQ(tavrelDecompressionTriggerDetailChange(&handle, nullptr), -1);
    EXPECT_EQ(handle.state, state);

    EXPECT_EQ(tavrelFreeDecompressionHandle(nullptr), 0);
    EXPECT_EQ(tavrelFreeDecompressionHandle(&handle), 0);
    EXPECT_EQ(handle.state, nullptr);
}

// A frame call refused for a missing pointer writes nothing: not the images,
// not the coarse grids. The coarse forces are checked afterwards with a
// frame carrying only labels, against a handle that never saw the refused call.
enum class Missing { Handle, State, Frame, ForceImage, LabelImage, Data, BytesConsumed };

struct NullCase {
    const char *name;
    Missing missing;
};

class RefusedFrame : public ::testing::TestWithParam<NullCase> {};

void PrintTo(const NullCase &k, std::ostream *os) { *os << "no " << k.name; }

TEST_P(RefusedFrame, WritesNothing)
{
    const Missing missing = GetParam().missing;
    Decoder d;
    ASSERT_EQ(d.init(makeDetail(5, 5, 1, 1)), 0);
    ASSERT_EQ(d.decode(impulseForces(), 0x01), 0);
    d.poison();

    // A frame that would replace the coarse forces with zeros.
    const Bytes zeros = {0x00, 0x19};
    DecompressionHandle stateless{};
    DecompressionHandle *handle = &d.handle;
    const uint8_t *data = zeros.data();
    DecompressedFrame frame{};
    frame.forceImage = d.forces.data();
    frame.labelImage = d.labels.data();
    DecompressedFrame *framePointer = &frame;
    int32_t consumed = -5;
    int32_t *consumedPointer = &consumed;
    switch (missing) {
    case Missing::Handle: handle = nullptr; break;
    case Missing::State: handle = &stateless; break;
    case Missing::Frame: framePointer = nullptr; break;
    case Missing::ForceImage: frame.forceImage = nullptr; break;
    case Missing::LabelImage: frame.labelImage = nullptr; break;
    case Missing::Data: data = nullptr; break;
    case Missing::BytesConsumed: consumedPointer = nullptr; break;
    }
    EXPECT_EQ(tavrelDecompressFrame(handle, data, static_cast<uint16_t>(zeros.size()), 0x03, framePointer,
                                    consumedPointer),
              -1);
    if (consumedPointer != nullptr) {
        EXPECT_EQ(consumed, 0);
    }
    EXPECT_TRUE(d.imagesUntouched());

    ASSERT_EQ(d.decode(centreLabel(), 0x02), 0);
    expectCentreBlock(d, true);
}

INSTANTIATE_TEST_SUITE_P(
    Pointers, RefusedFrame,
    ::testing::Values(NullCase{"Handle", Missing::Handle}, NullCase{"State", Missing::State},
                      NullCase{"Frame", Missing::Frame}, NullCase{"ForceImage", Missing::ForceImage},
                      NullCase{"LabelImage", Missing::LabelImage}, NullCase{"DataWithLength", Missing::Data},
                      NullCase{"BytesConsumed", Missing::BytesConsumed}),
    [](const auto &info) { return std::string(info.param.name); });

// No data pointer is fine when there are no bytes: nothing to read.
TEST(NullData, AcceptedWithLengthZero)
{
    Decoder d;
    ASSERT_EQ(d.init(makeDetail(3, 3, 1, 1)), 0);
    int32_t consumed = -5;
    d.frame.forceImage = d.forces.data();
    d.frame.labelImage = d.labels.data();
    EXPECT_EQ(tavrelDecompressFrame(&d.handle, nullptr, 0, 0x00, &d.frame, &consumed), 0);
    EXPECT_EQ(consumed, 0);
    EXPECT_EQ(d.forces[0], 0.0f);
    EXPECT_EQ(d.labels[0], noContactLabel);
    // A section needs bytes, so these fail, still without reading anything.
    for (uint8_t mask : {uint8_t{0x01}, uint8_t{0x02}, uint8_t{0x03}}) {
        EXPECT_EQ(tavrelDecompressFrame(&d.handle, nullptr, 0, mask, &d.frame, &consumed), -1);
        EXPECT_EQ(consumed, 0);
    }
}

TEST(Free, TwiceIsHarmlessAndTheHandleCanBeInitialisedAgain)
{
    Decoder d;
    ASSERT_EQ(d.init(makeDetail(4, 4, 2, 2)), 0);
    EXPECT_EQ(tavrelFreeDecompressionHandle(&d.handle), 0);
    EXPECT_EQ(d.handle.state, nullptr);
    EXPECT_EQ(tavrelFreeDecompressionHandle(&d.handle), 0);
    EXPECT_EQ(d.handle.state, nullptr);
    EXPECT_EQ(d.decode(impulseForces(), 0x01), -1) << "no frames on a freed handle";

    ASSERT_EQ(d.init(makeDetail(5, 5, 1, 1)), 0);
    ASSERT_EQ(d.decode(concat(impulseForces(), centreLabel()), 0x03), 0);
    EXPECT_NEAR(d.force(2, 2), 0.472655, 1e-6);
    expectCentreBlock(d, true);
}

// A fresh handle's coarse forces are 0.0, so labels alone find no force.
TEST(FreshHandle, LabelsAloneSeeNoForce)
{
    Decoder d;
    ASSERT_EQ(d.init(makeDetail(5, 5, 1, 1)), 0);
    ASSERT_EQ(d.decode(centreLabel(), 0x02), 0);
    expectCentreBlock(d, false);
    for (size_t i = 0; i < d.cells(); ++i) {
        EXPECT_EQ(d.forces[i], 0.0f);
    }
}

// Labels alone are expanded against the forces of the last frame that had
// forces; the force image of that frame is cleared.
TEST(FrameSequence, LabelsAloneUseTheLastForces)
{
    Decoder d;
    ASSERT_EQ(d.init(makeDetail(5, 5, 1, 1)), 0);
    ASSERT_EQ(d.decode(impulseForces(), 0x01), 0);
    for (size_t i = 0; i < d.cells(); ++i) {
        ASSERT_EQ(d.labels[i], noContactLabel) << "a frame without labels clears the label image";
    }
    ASSERT_EQ(d.decode(centreLabel(), 0x02), 0);
    expectCentreBlock(d, true);
    for (size_t i = 0; i < d.cells(); ++i) {
        EXPECT_EQ(d.forces[i], 0.0f);
    }
    // Still there for the next frame without forces.
    ASSERT_EQ(d.decode(centreLabel(), 0x02), 0);
    expectCentreBlock(d, true);
}

// A detail change rebuilds everything even for an identical detail: the coarse
// forces start over at 0.0. Detail bytes 0 and 1 change nothing.
TEST(DetailChange, IdenticalDetailStartsTheGridsOver)
{
    Decoder d;
    DecompressionDetail detail = makeDetail(5, 5, 1, 1);
    ASSERT_EQ(d.init(detail), 0);
    ASSERT_EQ(d.decode(concat(impulseForces(), centreLabel()), 0x03), 0);
    const std::vector<float> forces = d.forces;
    const Bytes labels = d.labels;

    detail.reserved[0] = 0xEE;
    detail.reserved[1] = 0x11;
    ASSERT_EQ(d.changeDetail(detail), 0);
    ASSERT_EQ(d.decode(centreLabel(), 0x02), 0);
    expectCentreBlock(d, false);

    ASSERT_EQ(d.decode(concat(impulseForces(), centreLabel()), 0x03), 0);
    EXPECT_EQ(d.forces, forces);
    EXPECT_EQ(d.labels, labels);
}

// A detail change to another geometry resizes the grids and tables: a 3 x 3
// grid at scale 4 becomes the 5 x 5 grid at scale 1 of the impulse figures.
TEST(DetailChange, NewGeometryTakesEffect)
{
    Decoder d;
    ASSERT_EQ(d.init(makeDetail(3, 3, 4, 4)), 0);
    ASSERT_EQ(d.decode(encodeForces(std::vector<uint32_t>(9, 3), 0), 0x01), 0);
    ASSERT_EQ(d.changeDetail(makeDetail(5, 5, 1, 1)), 0);
    ASSERT_EQ(d.decode(concat(impulseForces(), centreLabel()), 0x03), 0);
    EXPECT_EQ(d.consumed, static_cast<int32_t>(concat(impulseForces(), centreLabel()).size()));
    EXPECT_TRUE(d.guardsIntact());
    EXPECT_NEAR(d.force(2, 2), 0.472655, 1e-6);
    EXPECT_NEAR(d.force(1, 2), 0.107422, 1e-6);
    expectCentreBlock(d, true);
}

// forceDivisor is read for every frame: the same bytes with a divisor four
// times larger give exactly a quarter of each force (a power of two scales
// every product and sum exactly).
TEST(ForceDivisor, ChangeBetweenFramesScalesTheNextFrame)
{
    Decoder d;
    ASSERT_EQ(d.init(makeDetail(6, 5, 4, 3), 2.0f), 0);
    std::vector<uint32_t> codes(30);
    for (size_t i = 0; i < codes.size(); ++i) {
        codes[i] = (i * 37) % 11;
    }
    const Bytes frame = encodeForces(codes, 20);
    ASSERT_EQ(d.decode(frame, 0x01), 0);
    const std::vector<float> first = d.forces;
    d.handle.forceDivisor = 8.0f;
    ASSERT_EQ(d.decode(frame, 0x01), 0);
    int nonZero = 0;
    for (size_t i = 0; i < d.cells(); ++i) {
        ASSERT_EQ(d.forces[i], first[i] / 4.0f) << "cell " << i;
        nonZero += first[i] != 0.0f;
    }
    EXPECT_GT(nonZero, 0);
}

// Handles are independent: two handles with different geometries, used in
// turn, each keep their own grids.
TEST(Handles, AreIndependent)
{
    Decoder a, b;
    ASSERT_EQ(a.init(makeDetail(5, 5, 1, 1)), 0);
    ASSERT_EQ(b.init(makeDetail(5, 5, 1, 1)), 0);
    ASSERT_EQ(a.decode(impulseForces(), 0x01), 0);
    ASSERT_EQ(b.decode(encodeForces(std::vector<uint32_t>(25, 0), 0), 0x01), 0);
    ASSERT_EQ(a.decode(centreLabel(), 0x02), 0);
    ASSERT_EQ(b.decode(centreLabel(), 0x02), 0);
    expectCentreBlock(a, true);
    expectCentreBlock(b, false);
}

}  // namespace
}  // namespace tavrel_test
