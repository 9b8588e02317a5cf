// The coarse grids with a border of background cells, and the flags of
// unlabelled forces over them, which the cell and segment passes read: with
// the border every neighbourhood lies inside the copied grids, so that these
// passes need no test for the grid's edge.

#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "expand/rows.h"

namespace tavrel {
namespace {

// The label of one output cell at scale 1, exactly as the reference settles
// it: the distinct labels of the neighbourhood of segment (y, x) in the order
// of its scan, each with its masked forces interpolated with the row weights
// `w` and the column weights `v`, the first strictly greatest value at the
// threshold or above winning. Reads the bordered grids of the cell pass.
inline uint8_t cellLabelByScan(const ExpansionWorkspace &workspace, int32_t y, int32_t x, const float *w,
                               const float *v)
{
    const size_t stride = static_cast<size_t>(workspace.bordered.stride);
    // Neighbourhood rows y - 1 .. y + 2 and columns x - 1 .. x + 2 are the
    // bordered rows y .. y + 3 and columns x .. x + 3.
    const size_t origin = static_cast<size_t>(y) * stride + static_cast<size_t>(x);
    const float *forces = workspace.bordered.forces + origin;
    const uint8_t *labels = workspace.bordered.labels + origin;
    uint8_t listed[16];
    int32_t count = 0;
    float best = 0.0f;
    uint8_t winner = noContactLabel;
    for (int32_t i = 0; i < 16; ++i) {
        const uint8_t label = labels[static_cast<size_t>(i / 4) * stride + static_cast<size_t>(i % 4)];
        bool seen = label == noContactLabel;
        for (int32_t e = 0; e < count; ++e) {
            seen = seen || listed[e] == label;
        }
        if (seen) {
            continue;
        }
        listed[count++] = label;
        float t[4];
        for (int32_t b = 0; b < 4; ++b) {
            float m[4];
            for (int32_t a = 0; a < 4; ++a) {
                const size_t at = static_cast<size_t>(a) * stride + static_cast<size_t>(b);
                m[a] = labels[at] == label ? forces[at] : 0.0f;
            }
            t[b] = ((w[0] * m[0] + w[1] * m[1]) + w[2] * m[2]) + w[3] * m[3];
        }
        const float p = ((t[0] * v[0] + t[1] * v[1]) + t[2] * v[2]) + t[3] * v[3];
        if (p >= labelThreshold && p > best) {
            best = p;
            winner = label;
        }
    }
    return winner;
}

// Forces within this bound, in either direction, keep every interpolated
// value of the cell pass finite (four weights below 2 each, twice).
inline constexpr float moderateForce = 1e30f;

// Copies `count` values without writing past them: whole vectors, the last
// one overlapping the one before where the count is not a multiple. Returns
// false when one of them lies beyond +-moderateForce (infinities and NaN
// included).
template <class Lanes>
inline bool copyForces(float *to, const float *from, int32_t count)
{
    if (count < Lanes::lanes) {
        bool moderate = true;
        for (int32_t i = 0; i < count; ++i) {
            to[i] = from[i];
            moderate = moderate && from[i] <= moderateForce && from[i] >= -moderateForce;
        }
        return moderate;
    }
    // |value| <= moderateForce, false for NaN.
    const typename Lanes::Float above = Lanes::broadcast(moderateForce);
    typename Lanes::Mask moderate = Lanes::equal(above, above);
    auto copy = [&](int32_t at) {
        const typename Lanes::Float value = Lanes::load(from + at);
        Lanes::store(to + at, value);
        moderate = Lanes::both(moderate, Lanes::atLeast(above, Lanes::magnitude(value)));
    };
    for (int32_t i = 0; i + Lanes::lanes < count; i += Lanes::lanes) {
        copy(i);
    }
    copy(count - Lanes::lanes);
    return Lanes::bits(moderate) == (1u << Lanes::lanes) - 1u;
}

template <class Lanes>
inline void copyLabels(uint8_t *to, const uint8_t *from, int32_t count)
{
    if (count < Lanes::byteLanes) {
        std::memcpy(to, from, static_cast<size_t>(count));
        return;
    }
    int32_t i = 0;
    for (; i + Lanes::byteLanes < count; i += Lanes::byteLanes) {
        Lanes::storeBytes(to + i, Lanes::loadBytes(from + i));
    }
    Lanes::storeBytes(to + count - Lanes::byteLanes, Lanes::loadBytes(from + count - Lanes::byteLanes));
}

// Copies one coarse row of `count` cells, at least a whole byte vector of
// them, into its bordered rows (values and labels from `to` on) and makes
// the row's unlabelled-force flags on the way from the values and labels
// just loaded (all ones where the cell carries no label and a force other
// than 0.0, NaN included): whole byte vectors of cells, the last one
// overlapping the one before, nothing written past the row's cells.
// Clears the lanes of `moderate` where a value lies beyond +-moderateForce
// (infinities and NaN included).
template <class Lanes>
inline void copyRowMarkingForces(float *toForces, uint8_t *toLabels, uint8_t *toFlags, const float *fromForces,
                                 const uint8_t *fromLabels, int32_t count, typename Lanes::Mask &moderate)
{
    constexpr int32_t byteLanes = Lanes::byteLanes;
    constexpr int32_t lanes = Lanes::lanes;
    constexpr int32_t masksPerBytes = byteLanes / lanes;
    const typename Lanes::Float above = Lanes::broadcast(moderateForce);
    const typename Lanes::Bytes background = Lanes::splatBytes(noContactLabel);
    auto copy = [&](int32_t at) {
        typename Lanes::Mask forced[masksPerBytes];
        for (int32_t i = 0; i < masksPerBytes; ++i) {
            const typename Lanes::Float value = Lanes::load(fromForces + at + i * lanes);
            Lanes::store(toForces + at + i * lanes, value);
            moderate = Lanes::both(moderate, Lanes::atLeast(above, Lanes::magnitude(value)));
            forced[i] = Lanes::nonZero(value);
        }
        const typename Lanes::Bytes labels = Lanes::loadBytes(fromLabels + at);
        Lanes::storeBytes(toLabels + at, labels);
        Lanes::storeBytes(toFlags + at, Lanes::andBytes(Lanes::packMasks(forced), Lanes::equalBytes(labels, background)));
    };
    for (int32_t at = 0; at + byteLanes < count; at += byteLanes) {
        copy(at);
    }
    copy(count - byteLanes);
}

// rowUnlabelled of bordered rows 1 .. rows, cell by cell: all ones where
// the cell carries no label and a force other than 0.0 (NaN included), for
// the columns 0 .. windowEnd + byteLanes - 1.
template <class Lanes>
inline void markUnlabelledForces(const ExpansionWorkspace &workspace, int32_t rows, int32_t windowEnd)
{
    constexpr int32_t byteLanes = Lanes::byteLanes;
    constexpr int32_t lanes = Lanes::lanes;
    constexpr int32_t masksPerBytes = byteLanes / lanes;
    const size_t stride = static_cast<size_t>(workspace.bordered.stride);
    const typename Lanes::Bytes background = Lanes::splatBytes(noContactLabel);
    const typename Lanes::Float zero = Lanes::broadcast(0.0f);
    static_assert(Lanes::lanes >= 3);
    for (int32_t r = 1; r <= rows; ++r) {
        const size_t at = static_cast<size_t>(r) * stride;
        const float *forces = workspace.bordered.forces + at;
        const uint8_t *labels = workspace.bordered.labels + at;
        for (int32_t c = 0; c <= windowEnd; c += byteLanes) {
            // Past the last window only the three cells its last lanes
            // reach are read: one vector of forces is enough there.
            const int32_t needed = c < windowEnd ? masksPerBytes : 1;
            typename Lanes::Mask forced[masksPerBytes];
            for (int32_t i = 0; i < masksPerBytes; ++i) {
                forced[i] = i < needed ? Lanes::nonZero(Lanes::load(forces + c + i * lanes)) : Lanes::greater(zero, zero);
            }
            Lanes::storeBytes(workspace.bordered.rowUnlabelled + at + c,
                              Lanes::andBytes(Lanes::packMasks(forced),
                                              Lanes::equalBytes(Lanes::loadBytes(labels + c), background)));
        }
    }
}

}  // namespace
}  // namespace tavrel
