// The section decoders against a plain decoder that takes one item at a time,
// bit for bit: the result, the bytes consumed and every cell of the coarse
// grid, also for frames cut short or overshooting the grid (cells the decoder
// does not reach must keep what they held). The frames are made item by item
// so that they hold what the decoders treat specially: long stretches of
// one-byte values, two-byte and non-minimal counts among them, value bytes
// of 0, and runs of every length from 0 to a few hundred cells.
#include <bit>
#include <cfenv>
#include <limits>
#include <random>

#if defined(__SSE2__)
#  include <xmmintrin.h>
#endif

#include "decompress_support.h"
#include "decompression_state.h"
#include "guarded_page.h"
#include "plain_sections.h"

namespace tavrel_test {
namespace {

// A count, sometimes in the two-byte form even when it is below 128.
void putAnyCount(Bytes &out, uint32_t value, std::mt19937 &random)
{
    if (value < 128 && random() % 8 == 0) {
        out.push_back(static_cast<uint8_t>(0x80u | value));
        out.push_back(0);
        return;
    }
    putCount(out, value);
}

// A run length: mostly short, sometimes long, now and then past the cells
// left (the section then fails).
uint32_t runLength(uint32_t left, std::mt19937 &random)
{
    const uint32_t kind = random() % 16;
    const uint32_t length = kind < 8 ? random() % 20 : kind < 14 ? random() % 300 : random() % 2000;
    return kind == 15 ? length : std::min(length, left);
}

Bytes forceSection(uint32_t cellCount, uint32_t base, std::mt19937 &random)
{
    Bytes out;
    putCount(out, base);
    uint32_t cells = 0;
    while (cells < cellCount) {
        const uint32_t zeros = runLength(cellCount - cells, random);
        putAnyCount(out, zeros, random);
        cells += zeros;
        // A stretch of values, mostly one-byte counts, ended by a 0; the last
        // one often runs up to the last cell.
        const uint32_t left = cellCount - cells;
        const uint32_t values = left <= 64 && random() % 2 == 0 ? left
                                : random() % 4 == 0        ? random() % 5
                                                           : random() % 60;
        for (uint32_t v = 0; v < values && cells < cellCount; ++v, ++cells) {
            const uint32_t kind = random() % 24;
            if (values == left) {
                putCount(out, 1 + random() % 127);
            } else {
                putAnyCount(out, kind == 0 ? 128 + random() % 32640 : 1 + random() % 127, random);
            }
        }
        if (cells < cellCount) {
            out.push_back(0);
        }
    }
    return out;
}

Bytes labelSection(uint32_t cellCount, std::mt19937 &random)
{
    Bytes out;
    uint32_t cells = 0;
    bool background = true;
    while (cells < cellCount) {
        const uint32_t run = runLength(cellCount - cells, random);
        putAnyCount(out, run, random);
        cells += run;
        if (!background) {
            const bool stays = random() % 3 != 0;
            out.push_back(static_cast<uint8_t>((random() % 128) | (stays ? 0x80u : 0u)));
            background = !stays;
        } else {
            background = false;
        }
    }
    return out;
}

// Decodes `length` bytes of a force section both ways and compares.
void expectSameForces(const Bytes &bytes, size_t length, int32_t cols, int32_t rows, float divisor)
{
    const uint32_t cellCount = static_cast<uint32_t>(cols * rows);
    DecompressionHandle handle{};
    handle.forceDivisor = divisor;
    std::vector<float> expected(cellCount, forceSentinel), actual(cellCount, forceSentinel);
    size_t expectedUsed = 0, used = 0;
    const bool expectedOk = plainForces(bytes, length, divisor, cellCount, expected.data(), expectedUsed);
    BackgroundBlocks blocks;
    tavrel::markAllBlocks(blocks, true);
    const bool ok =
        tavrel::decodeForceSection(handle, bytes.data(), length, actual.data(), blocks, cols, rows, used);
    ASSERT_EQ(ok, expectedOk);
    if (ok) {
        EXPECT_EQ(used, expectedUsed);
    }
    for (uint32_t i = 0; i < cellCount; ++i) {
        ASSERT_EQ(std::bit_cast<uint32_t>(actual[i]), std::bit_cast<uint32_t>(expected[i])) << "cell " << i;
    }
}

void expectSameLabels(const Bytes &bytes, size_t length, int32_t cols, int32_t rows)
{
    const uint32_t cellCount = static_cast<uint32_t>(cols * rows);
    Bytes expected(cellCount, labelSentinel), actual(cellCount, labelSentinel);
    size_t expectedUsed = 0, used = 0;
    const bool expectedOk = plainLabels(bytes, length, cellCount, expected.data(), expectedUsed);
    BackgroundBlocks blocks;
    tavrel::markAllBlocks(blocks, true);
    const bool ok = tavrel::decodeLabelSection(bytes.data(), length, actual.data(), blocks, cols, rows, used);
    ASSERT_EQ(ok, expectedOk);
    if (ok) {
        EXPECT_EQ(used, expectedUsed);
    }
    ASSERT_EQ(actual, expected);
}

TEST(SectionDecoders, AgreeWithOneItemAtATime)
{
    std::mt19937 random(4242);
    for (int round = 0; round < 400; ++round) {
        const int32_t cols = 2 + static_cast<int32_t>(random() % (round % 3 == 0 ? 254 : 40));
        const int32_t rows = 2 + static_cast<int32_t>(random() % (round % 3 == 0 ? 30 : 40));
        const uint32_t cellCount = static_cast<uint32_t>(cols * rows);
        const uint32_t base = random() % 2 == 0 ? random() % 128 : random() % 32768;
        const float divisor = round % 5 == 0 ? 3.0f : 1000.0f;
        const bool forces = round % 2 == 0;
        Bytes bytes = forces ? forceSection(cellCount, base, random) : labelSection(cellCount, random);
        // Cut short, exact, or with bytes after the section.
        size_t length = bytes.size();
        const uint32_t ending = random() % 4;
        if (ending == 0) {
            length = random() % (bytes.size() + 1);
        } else if (ending == 1) {
            for (int i = 0; i < 20; ++i) {
                bytes.push_back(static_cast<uint8_t>(random()));
            }
            length = bytes.size();
        }
        SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(cols) + "x" + std::to_string(rows) +
                     (forces ? " forces" : " labels") + ", " + std::to_string(length) + " of " +
                     std::to_string(bytes.size()) + " bytes");

        if (forces) {
            expectSameForces(bytes, length, cols, rows, divisor);
        } else {
            expectSameLabels(bytes, length, cols, rows);
        }
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
}

// Sections whose last cells are a stretch of one-byte values, of lengths
// around the groups of four the decoder converts at once, ending at the last
// byte or followed by more bytes (which must be neither read nor counted).
TEST(SectionDecoders, ValueStretchesUpToTheLastCell)
{
    for (int32_t values : {3, 4, 15, 16, 17, 31, 32, 33, 48, 64}) {
        for (bool trailing : {false, true}) {
            SCOPED_TRACE(std::to_string(values) + " values" + (trailing ? ", bytes after them" : ""));
            Bytes bytes{0x10, 0x00};  // base 16, no zero run
            for (int32_t v = 0; v < values; ++v) {
                bytes.push_back(static_cast<uint8_t>(1 + (v * 37) % 127));
            }
            if (trailing) {
                bytes.insert(bytes.end(), {0x07, 0x07, 0x00, 0x85, 0x01});
            }
            expectSameForces(bytes, bytes.size(), values, 1, 1000.0f);
            // A grid of one cell more lacks its last value.
            expectSameForces(bytes, bytes.size() - (trailing ? 5 : 0), values + 1, 1, 1000.0f);
        }
    }
}

// Force sections whose one-byte values run into the last few hundred cells
// of the grid, where the decoder looks ahead by a fixed number of bytes
// while enough cells are left and by fewer near the end. After the values
// the section ends at once: on the last value, or with a switch to zero
// runs and one run of one byte (up to 127 cells) or of two bytes, or with
// one two-byte value; the cells left after the values take every number
// around the point where the look-ahead shrinks, so the end falls at every
// offset within a look. Each section lies against an unreadable page with
// 64 bytes more claimed than it has: the decoder reads nothing after it and
// agrees with the plain one.
TEST(SectionDecoders, ValuesEndingNearTheLastCellsReadNothingAfterThem)
{
    GuardedPage page;
    ASSERT_TRUE(page.ready());
    constexpr int32_t cols = 20, rows = 10;
    constexpr uint32_t cellCount = cols * rows;
    DecompressionHandle handle{};
    handle.forceDivisor = 1000.0f;
    for (uint32_t values = 1; values <= 40; ++values) {
        for (uint32_t after = 0; values + after <= cellCount && after <= 170; ++after) {
            for (bool twoByteValue : {false, true}) {
                if (twoByteValue && after != 1) {
                    continue;
                }
                Bytes bytes{0x10};  // base 16
                putCount(bytes, cellCount - values - after);
                for (uint32_t v = 0; v < values; ++v) {
                    bytes.push_back(static_cast<uint8_t>(1 + (v * 37) % 127));
                }
                if (twoByteValue) {
                    bytes.insert(bytes.end(), {0x85, 0x01});
                } else if (after > 0) {
                    bytes.push_back(0x00);
                    putCount(bytes, after);
                }
                SCOPED_TRACE(std::to_string(values) + " values, " + std::to_string(after) + " cells after them" +
                             (twoByteValue ? " (a two-byte value)" : ""));
                std::vector<float> expected(cellCount, forceSentinel), actual(cellCount, forceSentinel);
                size_t expectedUsed = 0, used = 0;
                ASSERT_TRUE(plainForces(bytes, bytes.size(), 1000.0f, cellCount, expected.data(), expectedUsed));
                ASSERT_EQ(expectedUsed, bytes.size());
                BackgroundBlocks blocks;
                tavrel::markAllBlocks(blocks, true);
                ASSERT_TRUE(tavrel::decodeForceSection(handle, page.place(bytes), bytes.size() + 64, actual.data(),
                                                       blocks, cols, rows, used));
                EXPECT_EQ(used, expectedUsed);
                for (uint32_t i = 0; i < cellCount; ++i) {
                    ASSERT_EQ(std::bit_cast<uint32_t>(actual[i]), std::bit_cast<uint32_t>(expected[i])) << "cell " << i;
                }
            }
        }
    }
}

// Two force sections that together hold every sum of base and count,
// 1..65534: base 0 and base 32767, each followed by the counts 1..32767 in
// order (1..127 as one-byte counts, taken four at a time, the others as
// two-byte counts), on a grid of 255 x 129 cells whose last cells are zeros.
constexpr int32_t allSumsCols = 255, allSumsRows = 129;

Bytes allSumsSection(uint32_t base)
{
    Bytes out;
    putCount(out, base);
    putCount(out, 0);  // no zero run: value mode from the first cell
    for (uint32_t v = 1; v <= 32767; ++v) {
        putCount(out, v);
    }
    out.push_back(0);
    putCount(out, allSumsCols * allSumsRows - 32767);
    return out;
}

void expectEverySumAsDivided(float divisor)
{
    static const Bytes low = allSumsSection(0), high = allSumsSection(32767);
    for (const Bytes *bytes : {&low, &high}) {
        expectSameForces(*bytes, bytes->size(), allSumsCols, allSumsRows, divisor);
    }
}

float floatOf(uint32_t bits)
{
    return std::bit_cast<float>(bits);
}

// Every sum, for divisors whose quotients a shortcut for the division could
// get wrong, against plain division bit for bit: ordinary ones, the ends of
// the normal and subnormal ranges (quotients that overflow to infinity or
// round to subnormals and zero), both zeros, both infinities, NaNs with
// payloads and both signs, a signalling NaN.
TEST(ForceValues, EverySumAsDividedForSpecialDivisors)
{
    const float divisors[] = {
        1000.0f,
        3.0f,
        -7.0f,
        0.1f,
        1.0f,
        std::numeric_limits<float>::min(),
        -std::numeric_limits<float>::min(),
        std::numeric_limits<float>::denorm_min(),
        floatOf(0x00400001u),  // a subnormal with bits at both ends
        std::numeric_limits<float>::max(),
        -std::numeric_limits<float>::max(),
        floatOf(0x7E800000u),  // 2^126
        0.0f,
        -0.0f,
        std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(),
        std::numeric_limits<float>::quiet_NaN(),
        floatOf(0x7FC12345u),
        floatOf(0xFFC00001u),
        floatOf(0x7F800001u),  // signalling
    };
    for (const float divisor : divisors) {
        SCOPED_TRACE("divisor bits " + std::to_string(std::bit_cast<uint32_t>(divisor)));
        expectEverySumAsDivided(divisor);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
}

// Every sum for random divisors over the whole range of bits.
TEST(ForceValues, EverySumAsDividedForRandomDivisors)
{
    std::mt19937 random(99);
    for (int round = 0; round < 40; ++round) {
        const float divisor = floatOf(static_cast<uint32_t>(random()));
        SCOPED_TRACE("divisor bits " + std::to_string(std::bit_cast<uint32_t>(divisor)));
        expectEverySumAsDivided(divisor);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
}

// The processor's flushing of subnormal results and inputs to zero: the
// FTZ and DAZ bits of MXCSR on x86-64, the FZ bit of FPCR on AArch64.
// Elsewhere the test leaves flushing alone.
#if defined(__SSE2__)
constexpr bool canFlush = true;
unsigned floatControl() { return _mm_getcsr(); }
void setFloatControl(unsigned control) { _mm_setcsr(control); }
unsigned withFlush(unsigned control, bool flush) { return (control & ~0x8040u) | (flush ? 0x8040u : 0u); }
#elif defined(__aarch64__)
constexpr bool canFlush = true;
unsigned floatControl() { return __builtin_aarch64_get_fpcr(); }
void setFloatControl(unsigned control) { __builtin_aarch64_set_fpcr(control); }
unsigned withFlush(unsigned control, bool flush) { return (control & ~(1u << 24)) | (flush ? 1u << 24 : 0u); }
#else
constexpr bool canFlush = false;
unsigned floatControl() { return 0; }
void setFloatControl(unsigned) {}
unsigned withFlush(unsigned control, bool) { return control; }
#endif

// The values follow the caller's rounding mode and flushing of subnormals
// as a division does: a shortcut that multiplies by a reciprocal, or a table
// of quotients made under another setting, would not. Each setting in turn,
// every sum, against plain division under the same setting.
TEST(ForceValues, FollowTheRoundingModeAndSubnormalFlushing)
{
    struct Setting {
        const char *name;
        int rounding;
        bool flush;  // subnormal results and inputs flushed to zero
    };
    const Setting settings[] = {
        {"to nearest", FE_TONEAREST, false}, {"toward zero", FE_TOWARDZERO, false}, {"upward", FE_UPWARD, false},
        {"downward", FE_DOWNWARD, false},    {"flush", FE_TONEAREST, true},
    };
    const unsigned saved = floatControl();
    for (const float divisor : {3.0f, std::numeric_limits<float>::max(), std::numeric_limits<float>::min(),
                                floatOf(0x00400001u)}) {
        for (const Setting &setting : settings) {
            if (setting.flush && !canFlush) {
                continue;
            }
            SCOPED_TRACE(std::string(setting.name) + ", divisor bits " +
                         std::to_string(std::bit_cast<uint32_t>(divisor)));
            std::fesetround(setting.rounding);
            setFloatControl(withFlush(floatControl(), setting.flush));
            expectEverySumAsDivided(divisor);
            setFloatControl(saved);
            if (::testing::Test::HasFatalFailure()) {
                return;
            }
        }
    }
}

}  // namespace
}  // namespace tavrel_test
