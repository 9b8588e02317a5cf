// Run-length decoding of a compressed frame into the coarse grids, followed by
// the expansion to the caller's images.
//
// A frame is the force section (when bit 0 of the content mask is set) and
// then the label section (bit 1), back to back, with no header. Both sections
// describe every coarse cell in row-major order and end as soon as the last
// cell is produced; bytes after that are not read. Counts take one byte
// (0..127) or two bytes (second byte * 128 + first byte's low seven bits).
#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#  include <emmintrin.h>
#endif

#include "decompression_state.h"

namespace tavrel {

namespace {

// Sixteen-byte stores and four divisions at once: SSE2 on x86-64, and
// elsewhere the compiler's own vector types, which it lowers to the
// processor's 16-byte registers (Advanced SIMD on AArch64) or to plain
// code. Both give the same bytes: the stores copy, and each lane is one
// conversion of an exact integer and one IEEE division.
#if defined(__SSE2__)
using Zero16 = __m128;
using Fill16 = __m128i;
[[gnu::always_inline]] inline Zero16 zero16() { return _mm_setzero_ps(); }
[[gnu::always_inline]] inline void storeZero16(float *to, Zero16 zero) { _mm_storeu_ps(to, zero); }
[[gnu::always_inline]] inline void storeZero8(float *to, Zero16 zero)
{
    _mm_storel_pi(reinterpret_cast<__m64 *>(to), zero);
}
[[gnu::always_inline]] inline Fill16 fill16(uint8_t value) { return _mm_set1_epi8(static_cast<char>(value)); }
[[gnu::always_inline]] inline void storeFill16(uint8_t *to, Fill16 bytes)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to), bytes);
}

// (base + v) / divisor for the four one-byte counts v in `four` (first in
// the low byte).
struct FourQuotients {
    FourQuotients(uint32_t baseValue, float forceDivisor)
        : zero(_mm_setzero_si128()), base(_mm_set1_epi32(static_cast<int32_t>(baseValue))),
          divisor(_mm_set1_ps(forceDivisor))
    {
    }
    [[gnu::always_inline]] void store(float *to, uint32_t four) const
    {
        const __m128i counts =
            _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(four)), zero), zero);
        _mm_storeu_ps(to, _mm_div_ps(_mm_cvtepi32_ps(_mm_add_epi32(base, counts)), divisor));
    }
    __m128i zero, base;
    __m128 divisor;
};
#else
using Zero16 = uint8_t __attribute__((vector_size(16)));
using Fill16 = uint8_t __attribute__((vector_size(16)));
[[gnu::always_inline]] inline Zero16 zero16() { return Zero16{}; }
[[gnu::always_inline]] inline void storeZero16(float *to, Zero16 zero) { std::memcpy(to, &zero, 16); }
[[gnu::always_inline]] inline void storeZero8(float *to, Zero16 zero) { std::memcpy(to, &zero, 8); }
[[gnu::always_inline]] inline Fill16 fill16(uint8_t value) { return Fill16{} + value; }
[[gnu::always_inline]] inline void storeFill16(uint8_t *to, Fill16 bytes) { std::memcpy(to, &bytes, 16); }

struct FourQuotients {
    using Ints4 = int32_t __attribute__((vector_size(16)));
    using Floats4 = float __attribute__((vector_size(16)));
    // The divisor is set lane by lane: a broadcast by adding it to zeros
    // would turn a divisor of -0.0 into +0.0.
    FourQuotients(uint32_t baseValue, float forceDivisor)
        : base(Ints4{} + static_cast<int32_t>(baseValue)),
          divisor(Floats4{forceDivisor, forceDivisor, forceDivisor, forceDivisor})
    {
    }
    [[gnu::always_inline]] void store(float *to, uint32_t four) const
    {
        const Ints4 counts = {static_cast<int32_t>(four & 0xFFu), static_cast<int32_t>((four >> 8) & 0xFFu),
                              static_cast<int32_t>((four >> 16) & 0xFFu), static_cast<int32_t>(four >> 24)};
        const Floats4 values = __builtin_convertvector(base + counts, Floats4) / divisor;
        std::memcpy(to, &values, 16);
    }
    Ints4 base;
    Floats4 divisor;
};
#endif

constexpr uint8_t forceSectionBit = 0x01;
constexpr uint8_t labelSectionBit = 0x02;

// Reads one count at `at`, of the bytes before `end`; false when its bytes
// lie beyond them. `pairEnd` is `end` - 1 (or `end` without any byte): before
// it two bytes or more are left, and a count of either length can be read.
[[gnu::always_inline]] inline bool readCount(const uint8_t *&at, const uint8_t *end, const uint8_t *pairEnd,
                                             uint32_t &value)
{
    if (at < pairEnd) [[likely]] {
        const uint32_t first = at[0];
        if (first < 128) {
            value = first;
            at += 1;
        } else {
            value = static_cast<uint32_t>(at[1]) * 128u + (first & 0x7Fu);
            at += 2;
        }
        return true;
    }
    if (at < end && at[0] < 128) {
        value = at[0];
        at += 1;
        return true;
    }
    return false;
}

// The position before which two bytes or more are left, of the bytes
// [data, data + length).
inline const uint8_t *pairEndOf(const uint8_t *data, size_t length)
{
    return length > 0 ? data + length - 1 : data;
}

// Writes `count` force cells of 0.0 (the all-zero bit pattern): 16-byte
// stores, the last ones overlapping the earlier ones, and below four cells
// two overlapping stores of two cells or one of one. Every length takes a
// fixed handful of stores after one or two decisions on its size; the runs
// the block flags let through are short or medium, and a library block fill
// would cost more to start than these stores take.
[[gnu::always_inline]] inline void fillZeroForces(float *to, uint32_t count)
{
    const Zero16 zero = zero16();
    if (count >= 16) {
        for (uint32_t i = 0; i + 16 <= count; i += 16) {
            storeZero16(to + i, zero);
            storeZero16(to + i + 4, zero);
            storeZero16(to + i + 8, zero);
            storeZero16(to + i + 12, zero);
        }
        storeZero16(to + count - 16, zero);
        storeZero16(to + count - 12, zero);
        storeZero16(to + count - 8, zero);
        storeZero16(to + count - 4, zero);
        return;
    }
    if (count >= 8) {
        storeZero16(to, zero);
        storeZero16(to + 4, zero);
        storeZero16(to + count - 8, zero);
        storeZero16(to + count - 4, zero);
        return;
    }
    if (count >= 4) {
        storeZero16(to, zero);
        storeZero16(to + count - 4, zero);
        return;
    }
    if (count >= 2) {
        storeZero8(to, zero);
        storeZero8(to + count - 2, zero);
        return;
    }
    if (count == 1) {
        to[0] = 0.0f;
    }
}

// Writes `count` label cells of `value`, the same way.
[[gnu::always_inline]] inline void fillLabels(uint8_t *to, uint8_t value, uint32_t count)
{
    if (count >= 16) {
        const Fill16 bytes = fill16(value);
        for (uint32_t i = 0; i + 16 <= count; i += 16) {
            storeFill16(to + i, bytes);
        }
        storeFill16(to + count - 16, bytes);
        return;
    }
    const uint64_t bytes = uint64_t{value} * 0x0101010101010101u;
    if (count >= 8) {
        std::memcpy(to, &bytes, 8);
        std::memcpy(to + count - 8, &bytes, 8);
        return;
    }
    if (count >= 4) {
        std::memcpy(to, &bytes, 4);
        std::memcpy(to + count - 4, &bytes, 4);
        return;
    }
    if (count >= 2) {
        std::memcpy(to, &bytes, 2);
        std::memcpy(to + count - 2, &bytes, 2);
        return;
    }
    if (count == 1) {
        to[0] = value;
    }
}

constexpr uint32_t blockCells = BackgroundBlocks::blockCells;
// Runs shorter than these are written without looking at the blocks.
constexpr uint32_t forceShortRun = 128;
constexpr uint32_t labelShortRun = 128;

// The block bits of one grid while a section is decoded. One word of them
// is kept here rather than in the grid's bits, so that the next change to it
// does not wait for the last one to be stored and read back: on the large
// grid the runs and stretches of several rows fall in one word, and each of
// them used to read the word the one before had just written. Asking for
// another word stores the kept one and takes up the other, in any order; a
// section writes its cells in order, so its changes reach each word once.
// The kept word is stored when the section returns (on destruction),
// success or failure.
class BlockBits {
public:
    explicit BlockBits(BackgroundBlocks &blocks) : words_(blocks.mayDiffer), index_(0), value_(words_[0]) {}
    ~BlockBits() { words_[index_] = value_; }
    BlockBits(const BlockBits &) = delete;
    BlockBits &operator=(const BlockBits &) = delete;

    // Word `w` of the bits, to read or change.
    [[gnu::always_inline]] uint64_t &word(uint32_t w)
    {
        if (w != index_) {
            words_[index_] = value_;
            index_ = w;
            value_ = words_[w];
        }
        return value_;
    }
    // A word other than the kept one, read and written where it lies: the
    // words strictly between the first and the last word of a change.
    [[gnu::always_inline]] uint64_t &between(uint32_t w) { return words_[w]; }

private:
    uint64_t *words_;
    uint32_t index_;
    uint64_t value_;
};

// Sets bits [from, to) of the block bits; from < to.
[[gnu::always_inline]] inline void setBits(BlockBits &bits, uint32_t from, uint32_t to)
{
    const uint32_t firstWord = from / 64, lastWord = (to - 1) / 64;
    const uint64_t firstMask = ~uint64_t{0} << (from % 64);
    const uint64_t lastMask = ~uint64_t{0} >> (63 - (to - 1) % 64);
    if (firstWord == lastWord) {
        bits.word(firstWord) |= firstMask & lastMask;
        return;
    }
    bits.word(firstWord) |= firstMask;
    for (uint32_t w = firstWord + 1; w < lastWord; ++w) {
        bits.between(w) = ~uint64_t{0};
    }
    bits.word(lastWord) |= lastMask;
}

// The cells before `cells` have been decoded: the blocks from `dirtyFrom`
// (the first block after the last long background run) up to the one that
// holds the last of them may differ from the background now.
[[gnu::always_inline]] inline void markDecoded(BlockBits &bits, uint32_t dirtyFrom, uint32_t cells)
{
    const uint32_t to = (cells + blockCells - 1) / blockCells;
    if (dirtyFrom < to) {
        setBits(bits, dirtyFrom, to);
    }
}

// The background fills: `(to, count)` writes `count` cells, `block(to)` the
// `blockCells` cells of one block.
struct FillZeroForces {
    void operator()(float *to, uint32_t count) const { fillZeroForces(to, count); }
    void block(float *to) const
    {
        static_assert(blockCells == 16);
        const Zero16 zero = zero16();
        storeZero16(to, zero);
        storeZero16(to + 4, zero);
        storeZero16(to + 8, zero);
        storeZero16(to + 12, zero);
    }
};
struct FillBackgroundLabels {
    void operator()(uint8_t *to, uint32_t count) const { fillLabels(to, noContactLabel, count); }
    void block(uint8_t *to) const
    {
        static_assert(blockCells == 16);
        storeFill16(to, fill16(noContactLabel));
    }
};

// Rewrites the blocks of word `word` whose bits are set in `mayDiffer` and
// lie before block `wholeTo` (the grid's last, shorter block is never
// rewritten here: the run's last piece has written it).
template <class Cell, class Fill>
[[gnu::always_inline]] inline void rewriteBlocks(Cell *grid, uint32_t word, uint64_t mayDiffer, uint32_t wholeTo,
                                                 Fill fill)
{
    while (mayDiffer != 0) {
        const uint32_t block = word * 64 + static_cast<uint32_t>(__builtin_ctzll(mayDiffer));
        mayDiffer &= mayDiffer - 1;
        if (block < wholeTo) {
            fill.block(grid + static_cast<size_t>(block) * blockCells);
        }
    }
}

// Gives cells [start, start + count) the background value, of a grid of
// `cellCount` cells. A run shorter than `shortRun` cells is written whole:
// that costs less than looking at its blocks, and leaves their bits to the
// mark of everything decoded since the last long run. A longer run writes
// its first and its last `blockCells` cells whatever their blocks hold (a
// fixed number of stores, no branch on where the run starts or ends within a
// block), and of the blocks between them only those that may differ from the
// background; every block it covers completely is then marked clean, and
// the blocks from `dirtyFrom` up to its first covered block, which hold what
// was decoded since the long run before it, are marked as possibly
// different; `dirtyFrom` moves past its covered blocks.
template <uint32_t shortRun, class Cell, class Fill>
[[gnu::always_inline]] inline void fillBackground(Cell *grid, BlockBits &bits, uint32_t &dirtyFrom, uint32_t start,
                                                  uint32_t count, uint32_t cellCount, Fill fill)
{
    static_assert(shortRun >= 3 * blockCells, "a long run covers a block between its first and last pieces");
    if (count < shortRun) {
        fill(grid + start, count);
        return;
    }
    const uint32_t end = start + count;
    fill.block(grid + start);
    fill.block(grid + end - blockCells);
    // dirtyFrom <= coveredFrom < wholeTo: the long run before this one ended
    // at or before `start`.
    const uint32_t coveredFrom = (start + blockCells - 1) / blockCells;
    const uint32_t wholeTo = end / blockCells;
    const uint32_t word = dirtyFrom / 64;
    if (end != cellCount && (wholeTo - 1) / 64 == word) {
        // The common case, a run between the contacts of two rows: the
        // blocks decoded since the last long run and the ones this run
        // covers lie in one word of bits, changed in one step.
        const uint64_t fromDirty = ~uint64_t{0} << (dirtyFrom % 64);
        const uint64_t fromCovered = ~uint64_t{0} << (coveredFrom % 64);
        const uint64_t covered = fromCovered & (~uint64_t{0} >> ((0u - wholeTo) % 64));
        uint64_t &bitsWord = bits.word(word);
        uint64_t mayDiffer = bitsWord & covered;
        bitsWord = (bitsWord | (fromDirty & ~fromCovered)) & ~covered;
        dirtyFrom = wholeTo;
        Cell *wordCells = grid + static_cast<size_t>(word) * 64 * blockCells;
        while (mayDiffer != 0) {
            const uint32_t block = static_cast<uint32_t>(__builtin_ctzll(mayDiffer));
            mayDiffer &= mayDiffer - 1;
            fill.block(wordCells + static_cast<size_t>(block) * blockCells);
        }
        return;
    }
    if (dirtyFrom < coveredFrom) {
        setBits(bits, dirtyFrom, coveredFrom);
    }
    // The grid's last block, which may be shorter, counts as covered when
    // the run reaches the last cell (the last piece above has written it).
    const uint32_t coveredTo = end == cellCount ? (end + blockCells - 1) / blockCells : wholeTo;
    dirtyFrom = coveredTo;
    // Each word of bits is read once: the blocks it holds that may differ
    // are rewritten and its covered bits cleared in the same step; the words
    // between the first and the last are covered whole, and mostly clean
    // already, so only the ones with a bit set are written.
    const uint32_t firstWord = coveredFrom / 64, lastWord = (coveredTo - 1) / 64;
    const uint64_t firstMask = ~uint64_t{0} << (coveredFrom % 64);
    const uint64_t lastMask = ~uint64_t{0} >> (63 - (coveredTo - 1) % 64);
    if (firstWord == lastWord) {
        const uint64_t mask = firstMask & lastMask;
        uint64_t &bitsWord = bits.word(firstWord);
        const uint64_t mayDiffer = bitsWord & mask;
        bitsWord &= ~mask;
        rewriteBlocks(grid, firstWord, mayDiffer, wholeTo, fill);
        return;
    }
    uint64_t &first = bits.word(firstWord);
    const uint64_t firstMayDiffer = first & firstMask;
    first &= ~firstMask;
    rewriteBlocks(grid, firstWord, firstMayDiffer, wholeTo, fill);
    for (uint32_t w = firstWord + 1; w < lastWord; ++w) {
        uint64_t &between = bits.between(w);
        const uint64_t mayDiffer = between;
        if (mayDiffer != 0) {
            between = 0;
            rewriteBlocks(grid, w, mayDiffer, wholeTo, fill);
        }
    }
    uint64_t &last = bits.word(lastWord);
    const uint64_t lastMayDiffer = last & lastMask;
    last &= ~lastMask;
    rewriteBlocks(grid, lastWord, lastMayDiffer, wholeTo, fill);
}

// Whether both bytes of a little-endian pair are one-byte counts 1..127:
// a byte of 0 turns into 0xFF when 1 is taken from it (no lower byte
// borrows, being at least 1), and one of 128 or more shows bit 7 already.
[[gnu::always_inline]] inline bool bothShortValues(uint16_t pair)
{
    return ((pair | static_cast<uint16_t>(pair - 0x0101u)) & 0x8080u) == 0;
}

// The same for the upper three bytes of a little-endian word; the lowest
// byte neither counts nor borrows.
[[gnu::always_inline]] inline bool upperThreeShortValues(uint32_t word)
{
    return ((word | (word - 0x01010100u)) & 0x80808000u) == 0;
}

// In value mode, with this many cells left or more, the first three bytes
// of an item belong to the section. A one-byte value leaves 127 cells or
// more to an item after it, whose first byte and the one after it belong; a
// switch to zero runs is followed by a run of two bytes, or of one byte,
// which covers at most 127 cells and leaves an item after it; a two-byte
// count, whatever its value, leaves cells to an item after it.
constexpr uint32_t threeBytesAheadCells = 128;

// In value mode: the values of the one-byte counts 1..127 that follow at
// `at`, four at a time. Each is (baseValue + v) / forceDivisor exactly as
// one at a time: an exact integer sum, converted exactly (below 2^24), one
// IEEE division per lane. Stops before a group of four that holds a byte
// that is 0 or has bit 7 set; the counts of that group are left to the
// caller's loop. The caller has just taken four one-byte values, the last
// at `at` - 1.
//
// Bytes after the last section are never read, whatever the frame's length
// says, so no byte is read before it is known to belong to the section, and
// only the bytes of the item at hand and the next few are. While the cells
// left are many, each look takes three bytes (with the value before them,
// one word), each only once the three before have been seen to be values;
// twelve seen give three groups of four. Near the grid's last cell the
// bytes are looked at two by two.
[[gnu::always_inline]] inline void decodeShortValues(const uint8_t *&at, const uint8_t *end, float *&out,
                                                     float *outEnd, uint32_t baseValue, float forceDivisor)
{
    const FourQuotients quotients(baseValue, forceDivisor);
    // Twelve bytes and cells a step, both moving together: as many steps
    // as the bytes allow and as leave the step's last look, nine values
    // on, threeBytesAheadCells cells or more.
    const ptrdiff_t cellsLeft = outEnd - out;
    if (cellsLeft >= threeBytesAheadCells + 9) {
        const ptrdiff_t steps = std::min((end - at) / 12, (cellsLeft - threeBytesAheadCells - 9) / 12 + 1);
        for (ptrdiff_t step = 0; step < steps; ++step) {
            uint32_t word, four;
            std::memcpy(&word, at - 1, 4);
            if (!upperThreeShortValues(word)) {
                return;
            }
            std::memcpy(&word, at + 2, 4);
            if (!upperThreeShortValues(word)) {
                return;
            }
            std::memcpy(&word, at + 5, 4);
            std::memcpy(&four, at, 4);
            if (!upperThreeShortValues(word)) {
                quotients.store(out, four);
                at += 4;
                out += 4;
                return;
            }
            std::memcpy(&word, at + 8, 4);
            quotients.store(out, four);
            std::memcpy(&four, at + 4, 4);
            quotients.store(out + 4, four);
            if (!upperThreeShortValues(word)) {
                at += 8;
                out += 8;
                return;
            }
            std::memcpy(&four, at + 8, 4);
            quotients.store(out + 8, four);
            at += 12;
            out += 12;
        }
    }
    // At an item's start with two cells left or more, its first byte and
    // the one after it belong to the section.
    while (end - at >= 4 && outEnd - out >= 4) {
        uint16_t low, high;
        std::memcpy(&low, at, 2);
        if (!bothShortValues(low)) {
            return;
        }
        std::memcpy(&high, at + 2, 2);
        if (!bothShortValues(high)) {
            return;
        }
        quotients.store(out, low | static_cast<uint32_t>(high) << 16);
        at += 4;
        out += 4;
    }
}

}  // namespace

void markAllBlocks(BackgroundBlocks &blocks, bool mayDiffer)
{
    std::memset(blocks.mayDiffer, mayDiffer ? 0xFF : 0x00, sizeof blocks.mayDiffer);
}

// Force section: a base value, then items alternating between zero runs and
// coded values. A zero run of Z cells switches to value mode; in value mode a
// non-zero v gives the next cell (baseValue + v) / forceDivisor and stays, a
// zero switches back to zero runs. A run that would pass the last cell fails
// before writing anything of itself.
//
// Both section decoders start on a 64-byte boundary, so that their loops lie
// the same way in the shared library and in the programs linked with the
// static archive, whatever comes before them: the decoding figures moved by
// several percent with the placement alone.
[[gnu::aligned(64)]] bool decodeForceSection(const DecompressionHandle &handle, const uint8_t *data,
                                             size_t length, float *coarseForces, BackgroundBlocks &blocks,
                                             int32_t numCols, int32_t numRows, size_t &consumed)
{
    const uint32_t cellCount = static_cast<uint32_t>(numCols) * static_cast<uint32_t>(numRows);
    const uint8_t *at = data;
    const uint8_t *const end = data + length;
    const uint8_t *const pairEnd = pairEndOf(data, length);
    uint32_t baseValue = 0;
    if (length > 0 && !readCount(at, end, pairEnd, baseValue)) {
        return false;
    }
    const float forceDivisor = handle.forceDivisor;
    BlockBits bits(blocks);
    // The first block that may hold something written since the last long
    // zero run; marked when the next long run comes or the section returns.
    uint32_t dirtyFrom = 0;
    // The next cell to write, and the end of the grid.
    float *out = coarseForces;
    float *const outEnd = coarseForces + cellCount;
    while (out < outEnd) {
        // Zero-run mode: one count.
        const uint32_t cells = static_cast<uint32_t>(out - coarseForces);
        uint32_t count = 0;
        if (!readCount(at, end, pairEnd, count) || count > cellCount - cells) {
            markDecoded(bits, dirtyFrom, cells);
            return false;
        }
        fillBackground<forceShortRun>(coarseForces, bits, dirtyFrom, cells, count, cellCount, FillZeroForces{});
        out += count;
        // Value mode until a count of 0 or the last cell.
        uint32_t plainInARow = 0;
        while (out < outEnd) {
            if (at >= pairEnd) [[unlikely]] {
                // The last byte: a one-byte count, or the bytes run out.
                if (at == end || at[0] >= 128) {
                    markDecoded(bits, dirtyFrom, static_cast<uint32_t>(out - coarseForces));
                    return false;
                }
                const uint32_t last = at[0];
                at += 1;
                if (last == 0) {
                    break;
                }
                *out++ = static_cast<float>(baseValue + last) / forceDivisor;
                continue;
            }
            const uint32_t first = at[0];
            if (first < 128) {
                at += 1;
                if (first == 0) {
                    break;
                }
                *out++ = static_cast<float>(baseValue + first) / forceDivisor;
                // Four one-byte counts in a row: a stretch of them may
                // follow; take it four at a time. Rare in the device's
                // frames, and once a stretch in dense ones: kept out of the
                // way of the loop's common paths.
                if (++plainInARow >= 4) [[unlikely]] {
                    plainInARow = 0;
                    decodeShortValues(at, end, out, outEnd, baseValue, forceDivisor);
                }
                continue;
            }
            count = static_cast<uint32_t>(at[1]) * 128u + (first & 0x7Fu);
            at += 2;
            if (count == 0) {
                break;
            }
            // At most 2 * 32767, so the sum is exact in single precision.
            *out++ = static_cast<float>(baseValue + count) / forceDivisor;
            plainInARow = 0;
        }
    }
    markDecoded(bits, dirtyFrom, cellCount);
    consumed = static_cast<size_t>(at - data);
    return true;
}

// Label section: items alternating between background runs (N cells of
// noContactLabel, then labelled mode) and labelled runs (a count N and a label
// byte L; N cells get L's low seven bits, and bit 7 of L keeps labelled mode,
// otherwise background mode follows). The label byte is present even for
// N = 0. A run that would pass the last cell fails before writing anything.
[[gnu::aligned(64)]] bool decodeLabelSection(const uint8_t *data, size_t length, uint8_t *coarseLabels,
                                             BackgroundBlocks &blocks, int32_t numCols, int32_t numRows,
                                             size_t &consumed)
{
    const uint32_t cellCount = static_cast<uint32_t>(numCols) * static_cast<uint32_t>(numRows);
    BlockBits bits(blocks);
    // The first block that may hold something written since the last long
    // background run; marked when the next long run comes or the section
    // returns.
    uint32_t dirtyFrom = 0;
    const uint8_t *at = data;
    const uint8_t *const end = data + length;
    const uint8_t *const pairEnd = pairEndOf(data, length);
    uint32_t cells = 0;
    while (cells < cellCount) {
        // Background mode: one run.
        uint32_t count = 0;
        if (!readCount(at, end, pairEnd, count) || count > cellCount - cells) {
            markDecoded(bits, dirtyFrom, cells);
            return false;
        }
        fillBackground<labelShortRun>(coarseLabels, bits, dirtyFrom, cells, count, cellCount,
                                      FillBackgroundLabels{});
        cells += count;
        // Labelled mode: runs until a label byte without bit 7.
        while (cells < cellCount) {
            uint8_t labelByte = 0;
            if (end - at >= 3) [[likely]] {
                // A count of either length and its label byte fit.
                const uint32_t first = at[0];
                if (first < 128) {
                    count = first;
                    labelByte = at[1];
                    at += 2;
                } else {
                    count = static_cast<uint32_t>(at[1]) * 128u + (first & 0x7Fu);
                    labelByte = at[2];
                    at += 3;
                }
            } else {
                if (!readCount(at, end, pairEnd, count) || at == end) {
                    markDecoded(bits, dirtyFrom, cells);
                    return false;
                }
                labelByte = at[0];
                at += 1;
            }
            if (count > cellCount - cells) {
                markDecoded(bits, dirtyFrom, cells);
                return false;
            }
            fillLabels(coarseLabels + cells, static_cast<uint8_t>(labelByte & 0x7Fu), count);
            cells += count;
            if ((labelByte & 0x80u) == 0) {
                break;
            }
        }
    }
    markDecoded(bits, dirtyFrom, cells);
    consumed = static_cast<size_t>(at - data);
    return true;
}

namespace {

// Gives every cell of a force image 0.0 (the all-zero bit pattern), for a
// frame without a force section, with the 16-byte stores of the runs'
// fill. GCC leaves a plain loop of single stores as it is, which costs
// about a tenth of a small grid's frame with labels only.
void fillZeroForceImage(float *image, size_t cells)
{
    constexpr size_t piece = size_t{1} << 30;
    for (size_t done = 0; done < cells; done += piece) {
        fillZeroForces(image + done, static_cast<uint32_t>(std::min(piece, cells - done)));
    }
}

}  // namespace

}  // namespace tavrel

extern "C" TAVREL_API int32_t tavrelDecompressFrame(DecompressionHandle *handle,
                                                    const uint8_t *data,
                                                    uint16_t length,
                                                    uint8_t contentMask,
                                                    DecompressedFrame *frame,
                                                    int32_t *bytesConsumed)
{
    using namespace tavrel;

    if (bytesConsumed != nullptr) {
        *bytesConsumed = 0;
    }
    // Refused calls write nothing: not the images and not the coarse grids.
    if (handle == nullptr || handle->state == nullptr || frame == nullptr ||
        frame->forceImage == nullptr || frame->labelImage == nullptr || bytesConsumed == nullptr ||
        (data == nullptr && length != 0)) {
        return -1;
    }
    DecompressionState &state = *handle->state;
    if (!state.configured) {
        return -1;
    }
    const UpsampleGeometry &geometry = state.geometry;
    const size_t cells = outputCells(geometry);

    size_t position = 0;
    if ((contentMask & forceSectionBit) != 0) {
        size_t used = 0;
        if (!decodeForcesByPath(*handle, state, data, length, used)) {
            return -1;
        }
        position = used;
        *bytesConsumed = static_cast<int32_t>(used);
        expandForcesBy(state.path, state, frame->forceImage);
    } else {
        // The label image is all noContactLabel after a frame without
        // forces, whatever follows: the label expansion writes every cell of
        // it, and the other endings fill it below.
        fillZeroForceImage(frame->forceImage, cells);
    }

    if ((contentMask & labelSectionBit) != 0) {
        const uint8_t *rest = data == nullptr ? nullptr : data + position;
        size_t used = 0;
        if (!decodeLabelsByPath(state, rest, length - position, used)) {
            if ((contentMask & forceSectionBit) == 0) {
                std::memset(frame->labelImage, noContactLabel, cells);
            }
            return -1;
        }
        *bytesConsumed += static_cast<int32_t>(used);
        // The vector paths may read this frame's force image back, unless
        // the caller's two images overlap and the labels overwrite it.
        const uintptr_t forcesStart = reinterpret_cast<uintptr_t>(frame->forceImage);
        const uintptr_t labelsStart = reinterpret_cast<uintptr_t>(frame->labelImage);
        const bool apart = forcesStart + cells * sizeof(float) <= labelsStart || labelsStart + cells <= forcesStart;
        expandLabelsBy(state.path, state,
                       (contentMask & forceSectionBit) != 0 && apart ? frame->forceImage : nullptr,
                       frame->labelImage);
        return 0;
    }

    std::memset(frame->labelImage, noContactLabel, cells);
    return 0;
}
