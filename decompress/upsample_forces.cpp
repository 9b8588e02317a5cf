// Expansion of the coarse force grid to the force image: separable four-tap
// interpolation, vertical pass first. This is the scalar reference: every
// weighted sum of four terms is ((t0 + t1) + t2) + t3 in tap order, in single
// precision, and taps outside the grid are the force 0.0 (weights are not
// renormalised at the border).
#include "decompression_state.h"

namespace tavrel {

void interpolateColumn(int32_t c, int32_t y, bool top, bool bottom, int32_t n,
                       const UpsampleGeometry &geometry, const float *coarseForces,
                       float *destination)
{
    const size_t cols = static_cast<size_t>(geometry.numCols);
    const size_t col = static_cast<size_t>(c);
    const size_t row = static_cast<size_t>(y);
    const float a = top ? 0.0f : coarseForces[(row - 1) * cols + col];
    const float b = coarseForces[row * cols + col];
    const float e = coarseForces[(row + 1) * cols + col];
    const float g = bottom ? 0.0f : coarseForces[(row + 2) * cols + col];
    const float *weights = geometry.rowWeights;
    for (int32_t j = 0; j < n; ++j) {
        const float *w = weights + 4 * static_cast<size_t>(j);
        destination[j] = ((a * w[0] + b * w[1]) + e * w[2]) + g * w[3];
    }
}

void expandForces(const UpsampleGeometry &geometry, const float *coarseForces,
                  float *forceImage)
{
    const int32_t lastRowSegment = geometry.numRows - 2;
    const int32_t lastColSegment = geometry.numCols - 2;
    const size_t outCols = static_cast<size_t>(geometry.outCols);
    // The column weights tap by tap (entry k of tap t at columnTap[t][k]), so
    // that the horizontal pass reads each tap's weights contiguously; every
    // output value still takes exactly the same four products in the same order.
    float columnTap[4][maxSegmentLines + 1];
    for (int32_t k = 0; k <= geometry.colScale; ++k) {
        for (int32_t t = 0; t < 4; ++t) {
            columnTap[t][k] = geometry.colWeights[4 * static_cast<size_t>(k) + static_cast<size_t>(t)];
        }
    }
    const float *v0 = columnTap[0];
    const float *v1 = columnTap[1];
    const float *v2 = columnTap[2];
    const float *v3 = columnTap[3];

    // Sliding window over the coarse columns x - 1 .. x + 2, each interpolated
    // vertically once per row segment and shared by four column segments.
    float buffers[4][maxSegmentLines];

    for (int32_t y = 0; y <= lastRowSegment; ++y) {
        const bool top = y == 0;
        const bool bottom = y == lastRowSegment;
        const int32_t n = bottom ? geometry.rowScale + 1 : geometry.rowScale;

        float *p = buffers[0];
        float *q = buffers[1];
        float *r = buffers[2];
        float *s = buffers[3];
        for (int32_t j = 0; j < n; ++j) {
            p[j] = 0.0f;
        }
        interpolateColumn(0, y, top, bottom, n, geometry, coarseForces, q);
        interpolateColumn(1, y, top, bottom, n, geometry, coarseForces, r);

        for (int32_t x = 0; x <= lastColSegment; ++x) {
            const bool last = x == lastColSegment;
            const int32_t m = last ? geometry.colScale + 1 : geometry.colScale;
            if (last) {
                for (int32_t j = 0; j < n; ++j) {
                    s[j] = 0.0f;
                }
            } else {
                interpolateColumn(x + 2, y, top, bottom, n, geometry, coarseForces, s);
            }

            for (int32_t j = 0; j < n; ++j) {
                const size_t outRow = static_cast<size_t>(y) * static_cast<size_t>(geometry.rowScale) +
                                      static_cast<size_t>(j);
                float *out = forceImage + outRow * outCols +
                             static_cast<size_t>(x) * static_cast<size_t>(geometry.colScale);
                const float pj = p[j];
                const float qj = q[j];
                const float rj = r[j];
                const float sj = s[j];
                for (int32_t k = 0; k < m; ++k) {
                    out[k] = ((v0[k] * pj + v1[k] * qj) + v2[k] * rj) + v3[k] * sj;
                }
            }

            float *reused = p;
            p = q;
            q = r;
            r = s;
            s = reused;
        }
    }

    // Smoothing can undershoot next to steep edges; negative forces become
    // 0.0. Only "less than zero" is replaced: -0.0 and NaN stay as they are.
    const size_t cells = outputCells(geometry);
    for (size_t i = 0; i < cells; ++i) {
        if (forceImage[i] < 0.0f) {
            forceImage[i] = 0.0f;
        }
    }
}

}  // namespace tavrel
