// The Advanced SIMD expansion path of AArch64: four output cells at a time.
// Every AArch64 processor has these instructions, so this path needs no
// check before it runs. Products and sums are separate instructions (vmulq,
// then vaddq), never the fused multiply-adds vfmaq or vmlaq, so every lane
// rounds as the scalar reference does.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <arm_neon.h>

#include "decompression_state.h"
#include "expand/label_passes.h"

namespace tavrel {

namespace {

struct NeonLanes {
    // Masks are kept in float vectors, as the kernels mix them with values
    // (a mask ANDed with forces keeps the forces of the set lanes).
    using Float = float32x4_t;
    using Mask = float32x4_t;
    static constexpr int32_t lanes = 4;

    static uint32x4_t asWords(Float value) { return vreinterpretq_u32_f32(value); }
    static Float asFloat(uint32x4_t words) { return vreinterpretq_f32_u32(words); }

    static Float load(const float *from) { return vld1q_f32(from); }
    static void store(float *to, Float value) { vst1q_f32(to, value); }
    static Float broadcast(float value) { return vdupq_n_f32(value); }
    // Lane i holds from[i / Spread].
    template <int Spread>
    static Float spread(const float *from)
    {
        if constexpr (Spread == 1) {
            return vld1q_f32(from);
        } else {
            static_assert(Spread == 2);
            const float32x4_t window = vld1q_f32(from);
            return vzip1q_f32(window, window);
        }
    }
    // Lane i holds lane i + Shift of the eight lanes of `low` followed by
    // `high` (0 < Shift < 4).
    template <int Shift>
    static Float shiftIn(Float low, Float high)
    {
        static_assert(Shift > 0 && Shift < 4);
        return vextq_f32(low, high, Shift);
    }
    static Float quadAt(const float *from) { return vld1q_f32(from); }
    // The four bytes of `bytes` (lowest first) as words.
    static uint8x16_t quadWords(uint32_t bytes)
    {
        const uint16x8_t halves = vmovl_u8(vcreate_u8(bytes));
        return vreinterpretq_u8_u32(vmovl_u16(vget_low_u16(halves)));
    }
    // Every lane holds lane Tap.
    template <int Tap>
    static Float quadTap(Float value)
    {
        return vdupq_laneq_f32(value, Tap);
    }
    static Float mul(Float a, Float b) { return vmulq_f32(a, b); }
    static Float add(Float a, Float b) { return vaddq_f32(a, b); }
    // Lanes below zero become +0.0; -0.0 and NaN compare false and stay.
    static Float keepNonNegative(Float value)
    {
        return asFloat(vbicq_u32(asWords(value), vcltq_f32(value, vdupq_n_f32(0.0f))));
    }
    static Mask atLeast(Float a, Float b) { return asFloat(vcgeq_f32(a, b)); }
    // Lanes other than +0.0 and -0.0, NaN included.
    static Mask nonZero(Float a) { return asFloat(vmvnq_u32(vceqq_f32(a, vdupq_n_f32(0.0f)))); }
    // |a|: the sign bit cleared (NaN stays NaN).
    static Float magnitude(Float a) { return asFloat(vbicq_u32(asWords(a), vdupq_n_u32(0x80000000u))); }
    static Mask greater(Float a, Float b) { return asFloat(vcgtq_f32(a, b)); }
    static Mask equal(Float a, Float b) { return asFloat(vceqq_f32(a, b)); }
    static Mask both(Mask a, Mask b) { return asFloat(vandq_u32(asWords(a), asWords(b))); }
    // Lanes 0 .. count - 1.
    static Mask firstLanes(int32_t count)
    {
        static const int32_t index[4] = {0, 1, 2, 3};
        return asFloat(vcgtq_s32(vdupq_n_s32(count), vld1q_s32(index)));
    }
    static Mask either(Mask a, Mask b) { return asFloat(vorrq_u32(asWords(a), asWords(b))); }
    static Mask butNot(Mask a, Mask b) { return asFloat(vbicq_u32(asWords(a), asWords(b))); }
    // The top bit of each lane, lane i in bit i.
    static unsigned bits(Mask mask)
    {
        static const int32_t place[4] = {0, 1, 2, 3};
        const uint32x4_t top = vshrq_n_u32(asWords(mask), 31);
        return vaddvq_u32(vshlq_u32(top, vld1q_s32(place)));
    }
    static Float select(Mask mask, Float ifSet, Float otherwise) { return vbslq_f32(asWords(mask), ifSet, otherwise); }

    // Byte vectors of byteLanes label bytes (or byte masks), and label bytes
    // widened to one 32-bit word per float lane.
    using Bytes = uint8x16_t;
    static constexpr int32_t byteLanes = 16;
    // The top bit of each byte, byte i in bit i.
    static uint32_t byteBits(Bytes mask)
    {
        static const int8_t place[16] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7};
        const uint8x16_t top = vshlq_u8(vshrq_n_u8(mask, 7), vld1q_s8(place));
        return static_cast<uint32_t>(vaddv_u8(vget_low_u8(top))) |
               static_cast<uint32_t>(vaddv_u8(vget_high_u8(top))) << 8;
    }
    // One bit per byte that is not noContactLabel.
    static uint32_t labelledBytes(const uint8_t *labels)
    {
        return ~byteBits(vceqq_u8(vld1q_u8(labels), vdupq_n_u8(noContactLabel))) & 0xFFFFu;
    }
    static uint8x16_t labelWords(const uint8_t *labels)
    {
        uint32_t four = 0;
        std::memcpy(&four, labels, sizeof four);
        return quadWords(four);
    }
    // Lanes whose label byte is `label`.
    static Mask labelIs(const uint8_t *labels, uint8_t label)
    {
        return asFloat(vceqq_u32(vreinterpretq_u32_u8(labelWords(labels)), vdupq_n_u32(label)));
    }
    static Mask noContact(const uint8_t *labels) { return labelIs(labels, noContactLabel); }

    static Bytes loadBytes(const uint8_t *from) { return vld1q_u8(from); }
    static void storeBytes(uint8_t *to, Bytes value) { vst1q_u8(to, value); }
    static Bytes splatBytes(uint8_t value) { return vdupq_n_u8(value); }
    static Bytes minBytes(Bytes a, Bytes b) { return vminq_u8(a, b); }
    static Bytes maxBytes(Bytes a, Bytes b) { return vmaxq_u8(a, b); }
    static Bytes addBytes(Bytes a, Bytes b) { return vaddq_u8(a, b); }
    static Bytes orBytes(Bytes a, Bytes b) { return vorrq_u8(a, b); }
    static Bytes andBytes(Bytes a, Bytes b) { return vandq_u8(a, b); }
    // a & ~b
    static Bytes butNotBytes(Bytes a, Bytes b) { return vbicq_u8(a, b); }
    static Bytes equalBytes(Bytes a, Bytes b) { return vceqq_u8(a, b); }
    static Bytes selectBytes(Bytes mask, Bytes ifSet, Bytes otherwise) { return vbslq_u8(mask, ifSet, otherwise); }
    // The lane masks of byteLanes consecutive cells (byteLanes / lanes
    // masks, in order) as one byte mask: narrowed with signed saturation, so
    // that an all-ones lane gives all-ones bytes.
    static Bytes packMasks(const Mask *masks)
    {
        const int16x8_t low = vcombine_s16(vqmovn_s32(vreinterpretq_s32_f32(masks[0])),
                                           vqmovn_s32(vreinterpretq_s32_f32(masks[1])));
        const int16x8_t high = vcombine_s16(vqmovn_s32(vreinterpretq_s32_f32(masks[2])),
                                            vqmovn_s32(vreinterpretq_s32_f32(masks[3])));
        return vreinterpretq_u8_s8(vcombine_s8(vqmovn_s16(low), vqmovn_s16(high)));
    }
    static Mask wordsEqual(Bytes a, Bytes b) { return asFloat(vceqq_u32(vreinterpretq_u32_u8(a), vreinterpretq_u32_u8(b))); }
    static Mask wordsGreater(Bytes a, Bytes b)
    {
        return asFloat(vcgtq_s32(vreinterpretq_s32_u8(a), vreinterpretq_s32_u8(b)));
    }
    static Bytes splatWords(int32_t value) { return vreinterpretq_u8_s32(vdupq_n_s32(value)); }
    static Bytes selectWords(Mask mask, Bytes ifSet, Bytes otherwise)
    {
        return vbslq_u8(vreinterpretq_u8_f32(mask), ifSet, otherwise);
    }
    // The lanes' words (0 .. 255) as bytes, lane i in byte i.
    static uint64_t wordBytes(Bytes words)
    {
        const int16x4_t halves = vqmovn_s32(vreinterpretq_s32_u8(words));
        const uint8x8_t narrow = vqmovun_s16(vcombine_s16(halves, halves));
        return vget_lane_u32(vreinterpret_u32_u8(narrow), 0);
    }
};

}  // namespace

void expandForcesNeon(const UpsampleGeometry &geometry, const ExpansionWorkspace &workspace,
                      const float *coarseForces, float *forceImage)
{
    expandForcesWith<NeonLanes>(geometry, workspace, coarseForces, forceImage);
}

void expandLabelsNeon(LabelPass pass, const UpsampleGeometry &geometry, const ExpansionWorkspace &workspace,
                      const float *coarseForces, const uint8_t *coarseLabels, const float *forceImage,
                      uint8_t *labelImage)
{
    runLabelPass<NeonLanes>(pass, geometry, workspace, coarseForces, coarseLabels, forceImage, labelImage);
}

bool planLabelBoxesNeon(const UpsampleGeometry &geometry, const ExpansionWorkspace &workspace,
                        const uint8_t *coarseLabels)
{
    return planLabelBoxes<NeonLanes>(geometry, workspace, coarseLabels);
}

}  // namespace tavrel
