/* A C program that finds the library through pkg-config: decodes a 2 x 2
 * frame with both sections and checks what came out. */
#include <stdio.h>
#include <string.h>

#include <tavrel_decompress.h>

int main(void)
{
    /* Forces 0, 15, 0, 0 (base 5), then labels 255, 3, 3, 5. */
    const uint8_t bytes[] = {0x05, 0x01, 0x0A, 0x00, 0x02, 0x01, 0x02, 0x83, 0x01, 0x05};
    DecompressionHandle handle;
    DecompressionDetail detail;
    DecompressedFrame frame;
    float forces[4];
    uint8_t labels[4];
    int32_t consumed = -1;
    int i, ok;

    memset(&handle, 0, sizeof handle);
    memset(&detail, 0, sizeof detail);
    memset(&frame, 0, sizeof frame);
    handle.forceDivisor = 1.0f;
    detail.numCols = 2;
    detail.numRows = 2;
    detail.colScale = 1;
    detail.rowScale = 1;
    frame.forceImage = forces;
    frame.labelImage = labels;

    if (tavrelInitDecompressionHandle(&handle, &detail) != 0) {
        fprintf(stderr, "C consumer: init failed\n");
        return 1;
    }
    ok = tavrelDecompressFrame(&handle, bytes, (uint16_t)sizeof bytes, 3, &frame, &consumed) == 0;
    ok = ok && consumed == 10;
    /* The force 15 on coarse cell (0, 1) keeps 0.6875 x 0.6875 of itself there. */
    ok = ok && forces[1] > 7.05f && forces[1] < 7.13f;
    ok = ok && forces[1] > forces[0] && forces[1] > forces[2] && forces[1] > forces[3];
    for (i = 0; i < 4; ++i) {
        ok = ok && labels[i] == 3;
    }
    tavrelFreeDecompressionHandle(&handle);
    ok = ok && handle.state == NULL;
    printf("C consumer: consumed %d, force %.4f, labels %d %d %d %d: %s\n", (int)consumed, (double)forces[1],
           labels[0], labels[1], labels[2], labels[3], ok ? "ok" : "WRONG");
    return ok ? 0 : 1;
}
