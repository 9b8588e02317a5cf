// Prints timings of the decompression library: configuring a handle (the
// weight tables dominate) and decoding plus expanding typical frames. Not a
// test: nothing here passes or fails on time. Times are the process's CPU
// time, which other work on a shared machine disturbs less than the clock.
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

#include "decompress_support.h"

namespace {

using tavrel_test::Bytes;
double secondsSince(std::clock_t start)
{
    return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

// A frame with a few round contacts on an empty surface.
Bytes contactsFrame(int cols, int rows, int contacts, std::mt19937 &random)
{
    std::vector<uint32_t> codes(static_cast<size_t>(cols * rows), 0);
    Bytes labels(codes.size(), noContactLabel);
    for (int contact = 0; contact < contacts; ++contact) {
        const int cr = static_cast<int>(random() % static_cast<unsigned>(rows));
        const int cc = static_cast<int>(random() % static_cast<unsigned>(cols));
        for (int r = cr - 2; r <= cr + 2; ++r) {
            for (int c = cc - 2; c <= cc + 2; ++c) {
                if (r < 0 || r >= rows || c < 0 || c >= cols) {
                    continue;
                }
                const size_t at = static_cast<size_t>(r * cols + c);
                codes[at] = 1 + random() % 500;
                labels[at] = static_cast<uint8_t>(contact);
            }
        }
    }
    return tavrel_test::concat(tavrel_test::encodeForces(codes, 20), tavrel_test::encodeLabels(labels));
}

void benchConfigure(int scale)
{
    const DecompressionDetail detail = tavrel_test::makeDetail(64, 48, scale, scale);
    DecompressionHandle handle{};
    handle.forceDivisor = 1.0f;
    const int rounds = scale > 64 ? 3 : 20;
    const std::clock_t start = std::clock();
    for (int i = 0; i < rounds; ++i) {
        if (tavrelInitDecompressionHandle(&handle, &detail) != 0) {
            std::printf("configure failed\n");
            return;
        }
        tavrelFreeDecompressionHandle(&handle);
    }
    std::printf("configure 64x48 scale %3d: %9.3f ms per handle\n", scale, 1e3 * secondsSince(start) / rounds);
}

void benchFrames(int cols, int rows, int scale, int contacts, uint8_t mask)
{
    tavrel_test::Decoder d;
    if (d.init(tavrel_test::makeDetail(cols, rows, scale, scale), 16.0f) != 0) {
        std::printf("init failed\n");
        return;
    }
    std::mt19937 random(5);
    std::vector<Bytes> frames;
    for (int i = 0; i < 16; ++i) {
        frames.push_back(contactsFrame(cols, rows, contacts, random));
    }
    // Aim for about half a second per line.
    int rounds = 0;
    const std::clock_t start = std::clock();
    while (secondsSince(start) < 0.5) {
        for (const Bytes &frame : frames) {
            if (d.decode(frame, mask) != 0) {
                std::printf("frame failed\n");
                return;
            }
        }
        rounds += static_cast<int>(frames.size());
    }
    const double perFrame = secondsSince(start) / rounds;
    std::printf("frames %3dx%-3d scale %d, %2d contacts, mask %d -> %4dx%-4d: %8.1f us per frame, %7.1f Mcells/s\n",
                cols, rows, scale, contacts, mask, d.outCols, d.outRows, 1e6 * perFrame,
                static_cast<double>(d.cells()) / perFrame / 1e6);
}

}  // namespace

int main()
{
    for (int scale : {1, 4, 16, 255}) {
        benchConfigure(scale);
    }
    benchFrames(64, 48, 4, 5, 0x03);
    benchFrames(64, 48, 4, 5, 0x01);
    benchFrames(64, 48, 4, 0, 0x03);
    benchFrames(64, 48, 4, 20, 0x03);
    benchFrames(32, 24, 16, 5, 0x03);
    benchFrames(255, 255, 1, 40, 0x03);
    benchFrames(255, 255, 1, 40, 0x01);
    benchFrames(255, 255, 1, 40, 0x00);
    benchFrames(255, 255, 1, 0, 0x03);
    return 0;
}
