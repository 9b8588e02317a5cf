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

#include "vector_kernels.h"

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
};

}  // namespace

void expandForcesAvx2(const UpsampleGeometry &geometry, const ExpansionWorkspace &workspace,
                      const float *coarseForces, float *forceImage)
{
    expandForcesWith<Avx2Lanes>(geometry, workspace, coarseForces, forceImage);
}

void expandLabelsAvx2(const UpsampleGeometry &geometry, const ExpansionWorkspace &workspace,
                      const float *coarseForces, const uint8_t *coarseLabels, const float *forceImage,
                      uint8_t *labelImage)
{
    expandLabelsWith<Avx2Lanes>(geometry, workspace, coarseForces, coarseLabels, forceImage, labelImage);
}

}  // namespace tavrel

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
