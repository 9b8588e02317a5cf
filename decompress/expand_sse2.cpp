// The SSE2 expansion path: four output cells at a time. SSE2 is part of every
// x86-64 processor, so this path needs no check before it runs.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

#include "decompression_state.h"
#include "expand/label_passes.h"

namespace tavrel {

namespace {

struct Sse2Lanes {
    using Float = __m128;
    using Mask = __m128;
    static constexpr int32_t lanes = 4;

    static Float load(const float *from) { return _mm_loadu_ps(from); }
    static void store(float *to, Float value) { _mm_storeu_ps(to, value); }
    static Float broadcast(float value) { return _mm_set1_ps(value); }
    // Lane i holds from[i / Spread].
    template <int Spread>
    static Float spread(const float *from)
    {
        if constexpr (Spread == 1) {
            return _mm_loadu_ps(from);
        } else {
            static_assert(Spread == 2);
            const __m128 window = _mm_loadu_ps(from);
            return _mm_shuffle_ps(window, window, _MM_SHUFFLE(1, 1, 0, 0));
        }
    }
    // Lane i holds lane i + Shift of the eight lanes of `low` followed by
    // `high` (0 < Shift < 4).
    template <int Shift>
    static Float shiftIn(Float low, Float high)
    {
        static_assert(Shift > 0 && Shift < 4);
        if constexpr (Shift == 2) {
            return _mm_shuffle_ps(low, high, _MM_SHUFFLE(1, 0, 3, 2));
        } else {
            // low3 low3 high0 high0
            const __m128 joint = _mm_shuffle_ps(low, high, _MM_SHUFFLE(0, 0, 3, 3));
            if constexpr (Shift == 1) {
                return _mm_shuffle_ps(low, joint, _MM_SHUFFLE(2, 0, 2, 1));
            } else {
                return _mm_shuffle_ps(joint, high, _MM_SHUFFLE(2, 1, 2, 0));
            }
        }
    }
    // The four values.
    static Float quad(__m128 values) { return values; }
    static Float quadAt(const float *from) { return _mm_loadu_ps(from); }
    // The four bytes of `bytes` (lowest first) as words.
    static __m128i quadWords(uint32_t bytes)
    {
        const __m128i zero = _mm_setzero_si128();
        return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(bytes)), zero), zero);
    }
    // Every lane holds lane Tap.
    template <int Tap>
    static Float quadTap(Float value)
    {
        return _mm_shuffle_ps(value, value, _MM_SHUFFLE(Tap, Tap, Tap, Tap));
    }
    static Float mul(Float a, Float b) { return _mm_mul_ps(a, b); }
    static Float add(Float a, Float b) { return _mm_add_ps(a, b); }
    // Lanes below zero become +0.0; -0.0 and NaN compare false and stay.
    static Float keepNonNegative(Float value)
    {
        return _mm_andnot_ps(_mm_cmplt_ps(value, _mm_setzero_ps()), value);
    }
    static Mask atLeast(Float a, Float b) { return _mm_cmpge_ps(a, b); }
    // Lanes other than +0.0 and -0.0, NaN included.
    static Mask nonZero(Float a) { return _mm_cmpneq_ps(a, _mm_setzero_ps()); }
    // |a|: the sign bit cleared (NaN stays NaN).
    static Float magnitude(Float a) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), a); }
    static Mask greater(Float a, Float b) { return _mm_cmpgt_ps(a, b); }
    static Mask equal(Float a, Float b) { return _mm_cmpeq_ps(a, b); }
    static Mask both(Mask a, Mask b) { return _mm_and_ps(a, b); }
    // Lanes 0 .. count - 1.
    static Mask firstLanes(int32_t count)
    {
        return _mm_castsi128_ps(_mm_cmpgt_epi32(_mm_set1_epi32(count), _mm_setr_epi32(0, 1, 2, 3)));
    }
    static Mask either(Mask a, Mask b) { return _mm_or_ps(a, b); }
    static Mask butNot(Mask a, Mask b) { return _mm_andnot_ps(b, a); }
    static unsigned bits(Mask mask) { return static_cast<unsigned>(_mm_movemask_ps(mask)); }
    static Float select(Mask mask, Float ifSet, Float otherwise)
    {
        return _mm_or_ps(_mm_and_ps(mask, ifSet), _mm_andnot_ps(mask, otherwise));
    }
    // Label bytes looked at by labelledBytes at once; one bit per byte that
    // is not noContactLabel.
    static constexpr int32_t byteLanes = 16;
    static uint32_t labelledBytes(const uint8_t *labels)
    {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(labels));
        const __m128i background = _mm_set1_epi8(static_cast<char>(noContactLabel));
        return ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, background))) & 0xFFFFu;
    }
    // Lanes whose label byte is `label`.
    static Mask labelIs(const uint8_t *labels, uint8_t label)
    {
        int32_t four = 0;
        std::memcpy(&four, labels, sizeof four);
        __m128i spread = _mm_cvtsi32_si128(four);
        spread = _mm_unpacklo_epi8(spread, spread);
        spread = _mm_unpacklo_epi16(spread, spread);
        return _mm_castsi128_ps(_mm_cmpeq_epi32(spread, _mm_set1_epi32(static_cast<int32_t>(label * 0x01010101u))));
    }
    static Mask noContact(const uint8_t *labels)
    {
        int32_t four = 0;
        std::memcpy(&four, labels, sizeof four);
        __m128i spread = _mm_cvtsi32_si128(four);
        spread = _mm_unpacklo_epi8(spread, spread);
        spread = _mm_unpacklo_epi16(spread, spread);
        return _mm_castsi128_ps(_mm_cmpeq_epi32(spread, _mm_set1_epi32(-1)));
    }

    // Byte vectors of byteLanes label bytes (or byte masks), and label bytes
    // widened to one 32-bit word per float lane.
    using Bytes = __m128i;
    static Bytes loadBytes(const uint8_t *from) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(from)); }
    static void storeBytes(uint8_t *to, Bytes value) { _mm_storeu_si128(reinterpret_cast<__m128i *>(to), value); }
    static Bytes splatBytes(uint8_t value) { return _mm_set1_epi8(static_cast<char>(value)); }
    static Bytes minBytes(Bytes a, Bytes b) { return _mm_min_epu8(a, b); }
    static Bytes maxBytes(Bytes a, Bytes b) { return _mm_max_epu8(a, b); }
    static Bytes addBytes(Bytes a, Bytes b) { return _mm_add_epi8(a, b); }
    static Bytes orBytes(Bytes a, Bytes b) { return _mm_or_si128(a, b); }
    static Bytes andBytes(Bytes a, Bytes b) { return _mm_and_si128(a, b); }
    // a & ~b
    static Bytes butNotBytes(Bytes a, Bytes b) { return _mm_andnot_si128(b, a); }
    static Bytes equalBytes(Bytes a, Bytes b) { return _mm_cmpeq_epi8(a, b); }
    static Bytes selectBytes(Bytes mask, Bytes ifSet, Bytes otherwise)
    {
        return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, otherwise));
    }
    static uint32_t byteBits(Bytes mask) { return static_cast<uint32_t>(_mm_movemask_epi8(mask)); }
    // The lane masks of byteLanes consecutive cells (byteLanes / lanes
    // masks, in order) as one byte mask.
    static Bytes packMasks(const Mask *masks)
    {
        const __m128i low = _mm_packs_epi32(_mm_castps_si128(masks[0]), _mm_castps_si128(masks[1]));
        const __m128i high = _mm_packs_epi32(_mm_castps_si128(masks[2]), _mm_castps_si128(masks[3]));
        return _mm_packs_epi16(low, high);
    }
    static Bytes labelWords(const uint8_t *labels)
    {
        int32_t four = 0;
        std::memcpy(&four, labels, sizeof four);
        const __m128i zero = _mm_setzero_si128();
        return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero), zero);
    }
    static Mask wordsEqual(Bytes a, Bytes b) { return _mm_castsi128_ps(_mm_cmpeq_epi32(a, b)); }
    static Mask wordsGreater(Bytes a, Bytes b) { return _mm_castsi128_ps(_mm_cmpgt_epi32(a, b)); }
    static Bytes splatWords(int32_t value) { return _mm_set1_epi32(value); }
    static Bytes selectWords(Mask mask, Bytes ifSet, Bytes otherwise)
    {
        const __m128i m = _mm_castps_si128(mask);
        return _mm_or_si128(_mm_and_si128(m, ifSet), _mm_andnot_si128(m, otherwise));
    }
    // Chunk c of a byte vector: the bytes of float lanes' cells c * lanes ..
    // c * lanes + lanes - 1, in the low bytes of the result.
    static uint64_t chunk(Bytes bytes, int32_t c)
    {
        switch (c) {
        case 0:
            return static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
        case 1:
            return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 4)));
        case 2:
            return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8)));
        default:
            return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 12)));
        }
    }
    static Bytes withChunk(Bytes bytes, int32_t c, uint64_t value)
    {
        const int low = static_cast<int>(value & 0xFFFFu);
        const int high = static_cast<int>((value >> 16) & 0xFFFFu);
        switch (c) {
        case 0:
            return _mm_insert_epi16(_mm_insert_epi16(bytes, low, 0), high, 1);
        case 1:
            return _mm_insert_epi16(_mm_insert_epi16(bytes, low, 2), high, 3);
        case 2:
            return _mm_insert_epi16(_mm_insert_epi16(bytes, low, 4), high, 5);
        default:
            return _mm_insert_epi16(_mm_insert_epi16(bytes, low, 6), high, 7);
        }
    }
    // The lanes' words (0 .. 255) as bytes, lane i in byte i.
    static uint64_t wordBytes(Bytes words)
    {
        const __m128i narrow = _mm_packus_epi16(_mm_packs_epi32(words, words), _mm_setzero_si128());
        return static_cast<uint32_t>(_mm_cvtsi128_si32(narrow));
    }
};

}  // namespace

void expandForcesSse2(const UpsampleGeometry &geometry, const ExpansionWorkspace &workspace,
                      const float *coarseForces, float *forceImage)
{
    expandForcesWith<Sse2Lanes>(geometry, workspace, coarseForces, forceImage);
}

void expandLabelsSse2(LabelPass pass, const UpsampleGeometry &geometry, const ExpansionWorkspace &workspace,
                      const float *coarseForces, const uint8_t *coarseLabels, const float *forceImage,
                      uint8_t *labelImage)
{
    runLabelPass<Sse2Lanes>(pass, geometry, workspace, coarseForces, coarseLabels, forceImage, labelImage);
}

bool planLabelBoxesSse2(const UpsampleGeometry &geometry, const ExpansionWorkspace &workspace,
                        const uint8_t *coarseLabels)
{
    return planLabelBoxes<Sse2Lanes>(geometry, workspace, coarseLabels);
}

}  // namespace tavrel
