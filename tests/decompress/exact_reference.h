// The documented expansion procedure, step by step and in single precision,
// as an independent source of bit-exact expected images. It follows the
// written order of every operation but none of the library's structure:
// each output cell is computed on its own, and labels are tried one after
// the other over a whole segment with a best-value buffer. Compile with
// -ffp-contract=off so that no product is fused into a sum.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace tavrel_test::exact {

// The kernel: 3000 samples of d from -1 in steps of the float nearest 0.001.
inline float kernel(int b, float c, int *samples = nullptr)
{
    float d = -1.0f, num = 0.0f, den = 0.0f;
    int count = 0;
    do {
        const float t = std::fabs(static_cast<float>(b) - d);
        const float tent = t >= 1.0f ? 0.0f : 1.0f - t;
        const float s = (c - d) * (c - d);
        const float win = s >= 1.0f ? 0.0f : (1.0f - s) * (1.0f - s);
        num = num + win * tent;
        den = den + win;
        d = d + 0.001f;
        ++count;
    } while (d <= 2.0f);
    if (samples != nullptr) {
        *samples = count;
    }
    return num / den;
}

// Table for scale S: S + 1 entries of the weights of taps -1, 0, +1, +2.
inline std::vector<float> table(int scale)
{
    std::vector<float> entries;
    const float r = 1.0f / static_cast<float>(scale);
    for (int i = 0; i <= scale; ++i) {
        const float h = static_cast<float>(i) * r;
        const float km = kernel(-1, h), k0 = kernel(0, h), k1 = kernel(1, h), k2 = kernel(2, h);
        const float sum = ((k0 + km) + k1) + k2;
        entries.insert(entries.end(), {km / sum, k0 / sum, k1 / sum, k2 / sum});
    }
    return entries;
}

struct Grid {
    int cols, rows, colScale, rowScale;
    std::vector<float> forces;
    std::vector<uint8_t> labels;

    int outCols() const { return (cols - 1) * colScale + 1; }
    int outRows() const { return (rows - 1) * rowScale + 1; }
    bool inside(int r, int c) const { return r >= 0 && r < rows && c >= 0 && c < cols; }
    float force(int r, int c) const { return inside(r, c) ? forces[static_cast<size_t>(r * cols + c)] : 0.0f; }
    uint8_t label(int r, int c) const { return inside(r, c) ? labels[static_cast<size_t>(r * cols + c)] : 255; }
};

// Force image: vertical pass over each of the four columns (a column outside
// the grid is 0.0 as a whole), then the horizontal pass, then the clamp.
inline std::vector<float> forceImage(const Grid &g)
{
    const std::vector<float> rowW = table(g.rowScale), colW = table(g.colScale);
    std::vector<float> image(static_cast<size_t>(g.outCols()) * static_cast<size_t>(g.outRows()));
    for (int y = 0; y <= g.rows - 2; ++y) {
        const int n = y == g.rows - 2 ? g.rowScale + 1 : g.rowScale;
        for (int x = 0; x <= g.cols - 2; ++x) {
            const int m = x == g.cols - 2 ? g.colScale + 1 : g.colScale;
            for (int j = 0; j < n; ++j) {
                const float *w = &rowW[static_cast<size_t>(4 * j)];
                float column[4];
                for (int t = 0; t < 4; ++t) {
                    const int c = x - 1 + t;
                    if (c < 0 || c >= g.cols) {
                        column[t] = 0.0f;
                        continue;
                    }
                    const float a = y == 0 ? 0.0f : g.force(y - 1, c);
                    const float b = g.force(y, c);
                    const float e = g.force(y + 1, c);
                    const float h = y == g.rows - 2 ? 0.0f : g.force(y + 2, c);
                    column[t] = ((a * w[0] + b * w[1]) + e * w[2]) + h * w[3];
                }
                for (int k = 0; k < m; ++k) {
                    const float *v = &colW[static_cast<size_t>(4 * k)];
                    const float value =
                        ((v[0] * column[0] + v[1] * column[1]) + v[2] * column[2]) + v[3] * column[3];
                    const size_t at = static_cast<size_t>(y * g.rowScale + j) * static_cast<size_t>(g.outCols()) +
                                      static_cast<size_t>(x * g.colScale + k);
                    image[at] = value < 0.0f ? 0.0f : value;
                }
            }
        }
    }
    return image;
}

// Label image: per segment, the distinct labels of the 4 x 4 neighbourhood in
// scan order, each over the whole segment against one best-value buffer.
inline std::vector<uint8_t> labelImage(const Grid &g)
{
    const std::vector<float> rowW = table(g.rowScale), colW = table(g.colScale);
    const float threshold = 0.0024420025f;
    std::vector<uint8_t> image(static_cast<size_t>(g.outCols()) * static_cast<size_t>(g.outRows()), 255);
    for (int y = 0; y <= g.rows - 2; ++y) {
        const int n = y == g.rows - 2 ? g.rowScale + 1 : g.rowScale;
        for (int x = 0; x <= g.cols - 2; ++x) {
            const int m = x == g.cols - 2 ? g.colScale + 1 : g.colScale;
            std::vector<uint8_t> list;
            for (int r = y - 1; r <= y + 2; ++r) {
                for (int c = x - 1; c <= x + 2; ++c) {
                    const uint8_t l = g.label(r, c);
                    bool listed = false;
                    for (uint8_t seen : list) {
                        listed = listed || seen == l;
                    }
                    if (l != 255 && !listed) {
                        list.push_back(l);
                    }
                }
            }
            if (list.empty()) {
                continue;
            }
            std::vector<float> best(static_cast<size_t>(n * m), 0.0f);
            for (uint8_t l : list) {
                auto masked = [&](int r, int c) { return g.label(r, c) == l ? g.force(r, c) : 0.0f; };
                for (int j = 0; j < n; ++j) {
                    const float *w = &rowW[static_cast<size_t>(4 * j)];
                    float t[4];
                    for (int i = 0; i < 4; ++i) {
                        const int c = x - 1 + i;
                        t[i] = ((w[0] * masked(y - 1, c) + w[1] * masked(y, c)) + w[2] * masked(y + 1, c)) +
                               w[3] * masked(y + 2, c);
                    }
                    for (int k = 0; k < m; ++k) {
                        const float *v = &colW[static_cast<size_t>(4 * k)];
                        const float p = ((t[0] * v[0] + t[1] * v[1]) + t[2] * v[2]) + t[3] * v[3];
                        float &slot = best[static_cast<size_t>(j * m + k)];
                        if (p >= threshold && p > slot) {
                            slot = p;
                            image[static_cast<size_t>(y * g.rowScale + j) * static_cast<size_t>(g.outCols()) +
                                  static_cast<size_t>(x * g.colScale + k)] = l;
                        }
                    }
                }
            }
        }
    }
    return image;
}

}  // namespace tavrel_test::exact
