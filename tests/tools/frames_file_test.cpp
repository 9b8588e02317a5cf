// The .frames container: its byte layout, round trips in memory and on
// disk, and refusal of damaged files without reading past their end.
#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <random>

#include "frames_file.h"
#include "tools_support.h"

namespace {

using namespace tavrel::tools;

// Four frames that cover the edges of a record: an ordinary body, an empty one, the longest that a
// 16-bit length can describe, and a single byte. The mask 0xFE shows that the container keeps mask
// bits as they are. Tests below depend on the order and on the first body having 3 bytes.
FrameStream sampleStream()
{
    FrameStream stream;
    stream.header = StreamHeader{24, 16, 4, 3, 1000.0f};
    stream.frames.push_back(StreamFrame{3, {0x01, 0x02, 0x03}});
    stream.frames.push_back(StreamFrame{0, {}});
    stream.frames.push_back(StreamFrame{0xFE, std::vector<uint8_t>(65535, 0x5A)});
    stream.frames.push_back(StreamFrame{1, {0xFF}});
    return stream;
}

void expectSame(const FrameStream &a, const FrameStream &b)
{
    EXPECT_EQ(a.header.numCols, b.header.numCols);
    EXPECT_EQ(a.header.numRows, b.header.numRows);
    EXPECT_EQ(a.header.colScale, b.header.colScale);
    EXPECT_EQ(a.header.rowScale, b.header.rowScale);
    // Compared by bits, so the divisor has to come through exactly.
    EXPECT_EQ(std::bit_cast<uint32_t>(a.header.forceDivisor), std::bit_cast<uint32_t>(b.header.forceDivisor));
    // ASSERT protects the indexing below. It leaves this helper only; the calling test goes on.
    ASSERT_EQ(a.frames.size(), b.frames.size());
    for (size_t i = 0; i < a.frames.size(); ++i) {
        EXPECT_EQ(a.frames[i].contentMask, b.frames[i].contentMask) << "frame " << i;
        EXPECT_EQ(a.frames[i].bytes, b.frames[i].bytes) << "frame " << i;
    }
}

TEST(FramesFile, DocumentedLayout)
{
    FrameStream stream;
    stream.header = StreamHeader{10, 8, 4, 3, 2.5f};  // 2.5f is 0x40200000
    stream.frames.push_back(StreamFrame{3, {0xAA, 0xBB}});
    stream.frames.push_back(StreamFrame{1, std::vector<uint8_t>(300, 0x11)});
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(serializeStream(stream, bytes, error)) << error;
    // The 20-byte header holds the magic, the version, columns, rows, the two scales, three
    // reserved zeros and the divisor, low byte first. A record is the mask, a two-byte length, low
    // byte first, and the body: 300 is 0x012C, so 0x2C, 0x01.
    const std::vector<uint8_t> head{'T', 'A', 'V', 'F', 'R', 'A', 'M', 'E', 1, 10, 8, 4, 3, 0, 0, 0,
                                    0x00, 0x00, 0x20, 0x40,
                                    3, 2, 0, 0xAA, 0xBB,
                                    1, 0x2C, 0x01};
    // Checked first because std::equal below reads head.size() bytes from bytes without knowing
    // where it ends. The total is 28 + 300 = 328.
    ASSERT_EQ(bytes.size(), head.size() + 300);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
}

TEST(FramesFile, RoundTripInMemoryAndOnDisk)
{
    const FrameStream stream = sampleStream();
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(serializeStream(stream, bytes, error)) << error;
    FrameStream back;
    ASSERT_TRUE(parseStream(bytes, back, error)) << error;
    expectSame(stream, back);

    tools_test::ScratchDir dir;
    const std::string path = dir / "round.frames";
    ASSERT_TRUE(writeStreamFile(path, stream, error)) << error;
    FrameStream fromDisk;
    ASSERT_TRUE(readStreamFile(path, fromDisk, error)) << error;
    expectSame(stream, fromDisk);

    // A stream without frames is a header alone.
    FrameStream empty;
    empty.header = stream.header;
    ASSERT_TRUE(serializeStream(empty, bytes, error));
    // bytes still held the sample stream, so this also shows that serializeStream replaces the old
    // content.
    EXPECT_EQ(bytes.size(), framesHeaderBytes);
    ASSERT_TRUE(parseStream(bytes, back, error)) << error;
    // back held four frames from the first parse; parseStream must drop them even when the new
    // stream has none.
    EXPECT_TRUE(back.frames.empty());
}

TEST(FramesFile, WriterRefusesWhatReadersCouldNotUse)
{
    struct Case {
        const char *what;
        FrameStream stream;
    };
    FrameStream tooLong = sampleStream();
    // One byte more than the 16-bit length field can express.
    tooLong.frames[1].bytes.assign(65536, 0);
    FrameStream narrow = sampleStream();
    narrow.header.numCols = 1;
    FrameStream noScale = sampleStream();
    noScale.header.rowScale = 0;
    FrameStream zeroDivisor = sampleStream();
    zeroDivisor.header.forceDivisor = 0.0f;
    const Case cases[] = {
        {"frame of 65536 bytes", tooLong},
        {"one column", narrow},
        {"row scale 0", noScale},
        {"divisor 0", zeroDivisor},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> bytes;
        std::string error;
        EXPECT_FALSE(serializeStream(c.stream, bytes, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST(FramesFile, DamagedStreamsAreRefused)
{
    std::vector<uint8_t> good;
    std::string error;
    ASSERT_TRUE(serializeStream(sampleStream(), good, error));
    // The three helpers each damage a fresh copy of the good bytes, so a case has exactly one
    // fault.
    auto changed = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> bytes = good;
        bytes[at] = value;
        return bytes;
    };
    auto cut = [&](size_t length) { return std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(length)); };
    auto withDivisor = [&](float divisor) {
        std::vector<uint8_t> bytes = good;
        const uint32_t bits = std::bit_cast<uint32_t>(divisor);
        for (int i = 0; i < 4; ++i) {
            // The divisor sits at offset 16, low byte first, and is written here by hand because
            // serializeStream refuses such values.
            bytes[16 + static_cast<size_t>(i)] = static_cast<uint8_t>(bits >> (8 * i));
        }
        return bytes;
    };
    const size_t firstRecord = framesHeaderBytes;
    // The first record has 3 header bytes and 3 body bytes, so the second begins at 20 + 6 = 26.
    const size_t secondRecord = firstRecord + 3 + 3;
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        const char *message;   // part of the error text
        size_t framesBefore;  // frames read before the fault
    };
    // The cuts fall on either side of the format's boundaries: 19 bytes is one short of the
    // header, 21 and 22 end inside the first record's header, 25 is one short of its body, and 28
    // leaves two of the three header bytes of the second.
    const Case cases[] = {
        {"empty file", {}, "not a frame stream", 0},
        {"header cut short", cut(19), "not a frame stream", 0},
        {"wrong magic", changed(0, 'X'), "not a frame stream", 0},
        {"version 2", changed(8, 2), "version 2", 0},
        {"one coarse row", changed(10, 1), "at least 2", 0},
        {"column scale 0", changed(11, 0), "scales", 0},
        {"divisor NaN", withDivisor(std::numeric_limits<float>::quiet_NaN()), "divisor", 0},
        {"divisor -1", withDivisor(-1.0f), "divisor", 0},
        {"divisor infinite", withDivisor(std::numeric_limits<float>::infinity()), "divisor", 0},
        {"record header of one byte", cut(firstRecord + 1), "frame 0 is truncated", 0},
        {"record header of two bytes", cut(firstRecord + 2), "frame 0 is truncated", 0},
        {"body one byte short", cut(secondRecord - 1), "frame 0 is truncated", 0},
        {"second record cut", cut(secondRecord + 2), "frame 1 is truncated", 1},
        {"last body one byte short", cut(good.size() - 1), "frame 3 is truncated", 3},
    };
    for (const Case &c : cases) {
        FrameStream stream;
        std::string message;
        EXPECT_FALSE(parseStream(c.bytes, stream, message)) << c.what;
        EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
        // Frames read before the fault stay in the stream although parseStream returns false, so a
        // caller can still use them.
        EXPECT_EQ(stream.frames.size(), c.framesBefore) << c.what;
    }
}

// Random damage never makes the reader fail badly: it refuses the stream or
// reads one that writes back to the same bytes (reserved bytes cleared).
TEST(FramesFile, RandomDamage)
{
    std::vector<uint8_t> good;
    std::string error;
    FrameStream small = sampleStream();
    // Brings the stream down to 76 bytes. With the 65535-byte body nearly all the edits would land
    // in it and rarely touch a header or a length.
    small.frames[2].bytes.resize(40);
    ASSERT_TRUE(serializeStream(small, good, error));
    std::mt19937 random(5);
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> bytes = good;
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) {
            // The same position may be hit twice, so the number of changed bytes can be lower than
            // edits.
            bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
        }
        if (random() % 3 == 0) {
            // Cuts to any length from 0 to the full size. It comes after the edits, which need a
            // non-empty vector for the remainder.
            bytes.resize(random() % (bytes.size() + 1));
        }
        FrameStream stream;
        if (parseStream(bytes, stream, error)) {
            std::vector<uint8_t> again;
            ASSERT_TRUE(serializeStream(stream, again, error)) << error;
            // The reader accepts any reserved bytes but the writer puts zeros there, so they are
            // cleared before comparing. A stream that parsed has a full header, so these indexes
            // exist.
            bytes[13] = bytes[14] = bytes[15] = 0;
            ASSERT_EQ(again, bytes) << "round " << round;
        } else {
            ASSERT_FALSE(error.empty());
        }
    }
}

TEST(FramesFile, FileErrorsNameTheFile)
{
    tools_test::ScratchDir dir;
    FrameStream stream;
    std::string error;
    const std::string missing = dir / "missing.frames";
    EXPECT_FALSE(readStreamFile(missing, stream, error));
    EXPECT_NE(error.find(missing), std::string::npos) << error;

    const std::string garbage = dir / "garbage.frames";
    // The text is 30 bytes, longer than a header, so it is refused for its content and not for its
    // length. The temporary closes the file before it is read.
    std::ofstream(garbage) << "this is not a stream of frames";
    EXPECT_FALSE(readStreamFile(garbage, stream, error));
    EXPECT_NE(error.find(garbage), std::string::npos) << error;
    EXPECT_NE(error.find("not a frame stream"), std::string::npos) << error;

    // The parent directory doesn't exist and the writer is expected to fail, not to create it.
    const std::string unwritable = dir / "no-such-dir/out.frames";
    EXPECT_FALSE(writeStreamFile(unwritable, sampleStream(), error));
    EXPECT_NE(error.find(unwritable), std::string::npos) << error;
}

}  // namespace
