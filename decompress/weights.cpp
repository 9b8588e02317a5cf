// Interpolation weights: a tent (linear interpolation) kernel averaged over the
// smoothing window (1 - (c - d)^2)^2 around the output position. All of it is
// single precision, in a fixed order of operations: the tables are part of the
// bit-exact result, so nothing here may be reassociated or fused.
#include <cmath>

#include "decompression_state.h"

namespace tavrel {

float interpolationKernel(int32_t b, float c)
{
    const float neighbour = static_cast<float>(b);
    float d = -1.0f;
    float num = 0.0f;
    float den = 0.0f;
    // d advances by repeated addition of the float nearest 0.001, so the body
    // runs exactly 3000 times (the last sample is near 1.99903).
    do {
        const float t = std::fabs(neighbour - d);
        const float tent = t >= 1.0f ? 0.0f : 1.0f - t;
        const float offset = c - d;
        const float s = offset * offset;
        const float win = s >= 1.0f ? 0.0f : (1.0f - s) * (1.0f - s);
        num = num + win * tent;
        den = den + win;
        d = d + kernelStep;
    } while (d <= 2.0f);
    return num / den;
}

void buildWeightTable(float *table, int32_t scale)
{
    const float r = 1.0f / static_cast<float>(scale);
    for (int32_t i = 0; i <= scale; ++i) {
        const float h = static_cast<float>(i) * r;
        const float kMinus1 = interpolationKernel(-1, h);
        const float k0 = interpolationKernel(0, h);
        const float k1 = interpolationKernel(1, h);
        const float k2 = interpolationKernel(2, h);
        const float sum = ((k0 + kMinus1) + k1) + k2;
        float *entry = table + 4 * static_cast<size_t>(i);
        entry[0] = kMinus1 / sum;
        entry[1] = k0 / sum;
        entry[2] = k1 / sum;
        entry[3] = k2 / sum;
    }
}

}  // namespace tavrel
