/* The public header used from C: the records, the constant and the four
 * functions, on the 2 x 2 frame with both sections. Exit status 0 on success. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "tavrel_decompress.h"

static int failures = 0;

static void check(int ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

int main(void)
{
    DecompressionHandle handle;
    DecompressionDetail detail;
    DecompressedFrame frame;
    float forces[4];
    uint8_t labels[4];
    int32_t consumed = -1;
    /* Forces 0, 15, 0, 0 (base 5), then labels 255, 3, 3, 5. */
    const uint8_t bytes[] = {0x05, 0x01, 0x0A, 0x00, 0x02, 0x01, 0x02, 0x83, 0x01, 0x05, 0xEE};
    int i;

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

    check(tavrelInitDecompressionHandle(&handle, NULL) == -1, "init refuses a null detail");
    check(handle.state == NULL, "refused init attaches nothing");
    check(tavrelInitDecompressionHandle(&handle, &detail) == 0, "init");
    check(handle.state != NULL, "init attaches state");
    check(tavrelDecompressionTriggerDetailChange(&handle, &detail) == 0, "detail change");
    check(tavrelDecompressFrame(&handle, bytes, (uint16_t)sizeof bytes, 3, &frame, &consumed) == 0, "frame");
    check(consumed == 10, "both sections consumed, trailing byte not counted");

    /* The force 15 sits on coarse cell (0, 1); output (0, 1) weighs it with
     * the h = 0 centre weight 0.687499 and the h = 1 weight 0.687500. */
    check(fabs(forces[1] - 15.0 * 0.687499 * 0.6875) < 1e-4, "force at the coded cell");
    check(forces[1] > forces[0] && forces[1] > forces[2] && forces[1] > forces[3], "peak at the coded cell");
    /* Label 5 sits on a cell without force and never reaches the threshold;
     * label 3 carries the force 15 and claims every cell. */
    for (i = 0; i < 4; ++i) {
        check(labels[i] == 3, "label 3 everywhere");
    }

    check(tavrelDecompressFrame(&handle, bytes, 4, 1, &frame, &consumed) == -1, "short frame fails");
    check(consumed == 0, "nothing consumed by a failed force section");
    check(tavrelDecompressFrame(&handle, bytes, 0, 0, &frame, &consumed) == 0, "empty content");
    check(labels[0] == noContactLabel && forces[0] == 0.0f, "empty content clears the images");

    check(tavrelFreeDecompressionHandle(&handle) == 0, "free");
    check(handle.state == NULL, "free clears the state");
    check(tavrelFreeDecompressionHandle(&handle) == 0, "second free");
    check(tavrelDecompressionTriggerDetailChange(&handle, &detail) == -1, "detail change after free");

    if (failures == 0) {
        printf("C interface: all checks passed\n");
    }
    return failures == 0 ? 0 : 1;
}
