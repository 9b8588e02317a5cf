// The AVX2 expansion path: eight output cells at a time. Only the functions
// of this file are compiled for AVX2 (and not for fused multiply-add, which
// would change the sums); they run only after the processor was found to
// support AVX2.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>
#include <immintrin.h>

#include "decompression_state.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "expand/label_passes.h"

namespace tavrel {

namespace {

struct Avx2Lanes {
    using Float = __m256;
    using Mask = __m256;
    static constexpr int32_t lanes = 8;

    static Float load(const float *from) { return _mm256_loadu_ps(from); }
    static void store(float *to, Float value) { _mm256_storeu_ps(to, value); }
    static Float broadcast(float value) { return _mm256_set1_ps(value); }
    // Lane i holds from[i / Spread].
    template <int Spread>
    static Float spread(const float *from)
    {
        if constexpr (Spread == 1) {
            return _mm256_loadu_ps(from);
        } else if constexpr (Spread == 2) {
            return _mm256_permutevar8x32_ps(_mm256_loadu_ps(from), _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
        } else {
            static_assert(Spread == 4);
            return _mm256_permutevar8x32_ps(_mm256_loadu_ps(from), _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1));
        }
    }
    // Lane i holds lane i + Shift of the sixteen lanes of `low` followed by
    // `high` (0 < Shift < 4): the values one to three columns on, made from
    // two vectors already in registers.
    template <int Shift>
    static Float shiftIn(Float low, Float high)
    {
        static_assert(Shift > 0 && Shift < 4);
        const __m256i middle = _mm256_castps_si256(_mm256_permute2f128_ps(low, high, 0x21));
        return _mm256_castsi256_ps(_mm256_alignr_epi8(middle, _mm256_castps_si256(low), 4 * Shift));
    }
    // The four values in each half: lane i holds values[i mod 4].
    static Float quad(__m128 values) { return _mm256_insertf128_ps(_mm256_castps128_ps256(values), values, 1); }
    static Float quadAt(const float *from) { return _mm256_broadcast_ps(reinterpret_cast<const __m128 *>(from)); }
    // The four bytes of `bytes` (lowest first) as words, in each half.
    static __m256i quadWords(uint32_t bytes)
    {
        return _mm256_cvtepu8_epi32(_mm_set1_epi32(static_cast<int>(bytes)));
    }
    // Lane i holds lane 4 * (i / 4) + Tap: each half's value at Tap.
    template <int Tap>
    static Float quadTap(Float value)
    {
        return _mm256_permute_ps(value, _MM_SHUFFLE(Tap, Tap, Tap, Tap));
    }
    static Float mul(Float a, Float b) { return _mm256_mul_ps(a, b); }
    static Float add(Float a, Float b) { return _mm256_add_ps(a, b); }
    // Lanes below zero become +0.0; -0.0 and NaN compare false and stay.
    static Float keepNonNegative(Float value)
    {
        return _mm256_andnot_ps(_mm256_cmp_ps(value, _mm256_setzero_ps(), _CMP_LT_OQ), value);
    }
    static Mask atLeast(Float a, Float b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
    // Lanes other than +0.0 and -0.0, NaN included.
    static Mask nonZero(Float a) { return _mm256_cmp_ps(a, _mm256_setzero_ps(), _CMP_NEQ_UQ); }
    // |a|: the sign bit cleared (NaN stays NaN).
    static Float magnitude(Float a) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), a); }
    static Mask greater(Float a, Float b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
    static Mask equal(Float a, Float b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
    static Mask both(Mask a, Mask b) { return _mm256_and_ps(a, b); }
    // Lanes 0 .. count - 1.
    static Mask firstLanes(int32_t count)
    {
        return _mm256_castsi256_ps(
            _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
    }
    static Mask either(Mask a, Mask b) { return _mm256_or_ps(a, b); }
    static Mask butNot(Mask a, Mask b) { return _mm256_andnot_ps(b, a); }
    static unsigned bits(Mask mask) { return static_cast<unsigned>(_mm256_movemask_ps(mask)); }
    static Float select(Mask mask, Float ifSet, Float otherwise) { return _mm256_blendv_ps(otherwise, ifSet, mask); }
    // Label bytes looked at by labelledBytes at once; one bit per byte that
    // is not noContactLabel.
    static constexpr int32_t byteLanes = 32;
    static uint32_t labelledBytes(const uint8_t *labels)
    {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(labels));
        const __m256i background = _mm256_set1_epi8(static_cast<char>(noContactLabel));
        return ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, background)));
    }
    // Lanes whose label byte is `label`.
    static Mask labelIs(const uint8_t *labels, uint8_t label)
    {
        const __m256i spread = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(labels)));
        return _mm256_castsi256_ps(_mm256_cmpeq_epi32(spread, _mm256_set1_epi32(label)));
    }
    static Mask noContact(const uint8_t *labels)
    {
        const __m256i spread = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(labels)));
        return _mm256_castsi256_ps(_mm256_cmpeq_epi32(spread, _mm256_set1_epi32(noContactLabel)));
    }

    // Byte vectors of byteLanes label bytes (or byte masks), and label bytes
    // widened to one 32-bit word per float lane.
    using Bytes = __m256i;
    static Bytes loadBytes(const uint8_t *from) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from)); }
    static void storeBytes(uint8_t *to, Bytes value) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(to), value); }
    static Bytes splatBytes(uint8_t value) { return _mm256_set1_epi8(static_cast<char>(value)); }
    static Bytes minBytes(Bytes a, Bytes b) { return _mm256_min_epu8(a, b); }
    static Bytes maxBytes(Bytes a, Bytes b) { return _mm256_max_epu8(a, b); }
    static Bytes addBytes(Bytes a, Bytes b) { return _mm256_add_epi8(a, b); }
    static Bytes orBytes(Bytes a, Bytes b) { return _mm256_or_si256(a, b); }
    static Bytes andBytes(Bytes a, Bytes b) { return _mm256_and_si256(a, b); }
    // a & ~b
    static Bytes butNotBytes(Bytes a, Bytes b) { return _mm256_andnot_si256(b, a); }
    static Bytes equalBytes(Bytes a, Bytes b) { return _mm256_cmpeq_epi8(a, b); }
    static Bytes selectBytes(Bytes mask, Bytes ifSet, Bytes otherwise) { return _mm256_blendv_epi8(otherwise, ifSet, mask); }
    static uint32_t byteBits(Bytes mask) { return static_cast<uint32_t>(_mm256_movemask_epi8(mask)); }
    // The lane masks of byteLanes consecutive cells (byteLanes / lanes
    // masks, in order) as one byte mask. The packs work within each 128-bit
    // half, so the 4-byte groups come out as 0a 1a 2a 3a 0b 1b 2b 3b and are
    // put back in order.
    static Bytes packMasks(const Mask *masks)
    {
        const __m256i low = _mm256_packs_epi32(_mm256_castps_si256(masks[0]), _mm256_castps_si256(masks[1]));
        const __m256i high = _mm256_packs_epi32(_mm256_castps_si256(masks[2]), _mm256_castps_si256(masks[3]));
        return _mm256_permutevar8x32_epi32(_mm256_packs_epi16(low, high), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    }
    static Bytes labelWords(const uint8_t *labels)
    {
        return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(labels)));
    }
    static Mask wordsEqual(Bytes a, Bytes b) { return _mm256_castsi256_ps(_mm256_cmpeq_epi32(a, b)); }
    static Mask wordsGreater(Bytes a, Bytes b) { return _mm256_castsi256_ps(_mm256_cmpgt_epi32(a, b)); }
    static Bytes splatWords(int32_t value) { return _mm256_set1_epi32(value); }
    static Bytes selectWords(Mask mask, Bytes ifSet, Bytes otherwise)
    {
        return _mm256_blendv_epi8(otherwise, ifSet, _mm256_castps_si256(mask));
    }
    // Chunk c of a byte vector: the bytes of float lanes' cells c * lanes ..
    // c * lanes + lanes - 1, in the low bytes of the result.
    static uint64_t chunk(Bytes bytes, int32_t c)
    {
        switch (c) {
        case 0:
            return static_cast<uint64_t>(_mm256_extract_epi64(bytes, 0));
        case 1:
            return static_cast<uint64_t>(_mm256_extract_epi64(bytes, 1));
        case 2:
            return static_cast<uint64_t>(_mm256_extract_epi64(bytes, 2));
        default:
            return static_cast<uint64_t>(_mm256_extract_epi64(bytes, 3));
        }
    }
    static Bytes withChunk(Bytes bytes, int32_t c, uint64_t value)
    {
        const long long word = static_cast<long long>(value);
        switch (c) {
        case 0:
            return _mm256_insert_epi64(bytes, word, 0);
        case 1:
            return _mm256_insert_epi64(bytes, word, 1);
        case 2:
            return _mm256_insert_epi64(bytes, word, 2);
        default:
            return _mm256_insert_epi64(bytes, word, 3);
        }
    }
    // The lanes' words (0 .. 255) as bytes, lane i in byte i.
    static uint64_t wordBytes(Bytes words)
    {
        const __m256i narrow = _mm256_packus_epi16(_mm256_packs_epi32(words, words), _mm256_setzero_si256());
        const __m256i joined = _mm256_permutevar8x32_epi32(narrow, _mm256_setr_epi32(0, 4, 1, 1, 1, 1, 1, 1));
        return static_cast<uint64_t>(_mm_cvtsi128_si64(_mm256_castsi256_si128(joined)));
    }
};

}  // namespace

// On a 64-byte boundary: its loops lie the same way whatever the code before
// it in the library weighs. Sixteen bytes past a boundary, scale 8 took a
// third longer.
[[gnu::aligned(64)]] void expandForcesAvx2(const UpsampleGeometry &geometry, const ExpansionWorkspace &workspace,
                                           const float *coarseForces, float *forceImage)
{
    expandForcesWith<Avx2Lanes>(geometry, workspace, coarseForces, forceImage);
}

void expandLabelsAvx2(LabelPass pass, const UpsampleGeometry &geometry, const ExpansionWorkspace &workspace,
                      const float *coarseForces, const uint8_t *coarseLabels, const float *forceImage,
                      uint8_t *labelImage)
{
    runLabelPass<Avx2Lanes>(pass, geometry, workspace, coarseForces, coarseLabels, forceImage, labelImage);
}

bool planLabelBoxesAvx2(const UpsampleGeometry &geometry, const ExpansionWorkspace &workspace,
                        const uint8_t *coarseLabels)
{
    return planLabelBoxes<Avx2Lanes>(geometry, workspace, coarseLabels);
}

}  // namespace tavrel

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
