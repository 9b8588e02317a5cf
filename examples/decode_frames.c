/*
 * decode_frames: reads a recorded .frames stream and prints, for every frame,
 * its peak force and its contacts with their areas in output cells.
 *
 *   cc decode_frames.c $(pkg-config --cflags --libs tavrel-decompress) -o decode_frames
 *   ./decode_frames examples/touch.frames
 *
 * The .frames container: a 20-byte header ("TAVFRAME", version 1, numCols,
 * numRows, colScale, rowScale, 3 reserved bytes, the force divisor as a
 * little-endian float), then per frame its content mask (1 byte), its length
 * (2 bytes, little-endian) and the compressed bytes.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tavrel_decompress.h>

static int fail(const char *path, const char *what)
{
    fprintf(stderr, "decode_frames: %s: %s\n", path, what);
    return 1;
}

int main(int argc, char **argv)
{
    unsigned char header[20];
    uint8_t record[3];
    uint8_t *bytes = NULL;
    float *forces = NULL;
    uint8_t *labels = NULL;
    DecompressionHandle handle;
    DecompressionDetail detail;
    DecompressedFrame frame;
    uint32_t divisorBits;
    size_t cells;
    long index = 0;
    int status = 0;
    FILE *file;

    if (argc != 2) {
        fprintf(stderr, "usage: decode_frames STREAM.frames\n");
        return 2;
    }
    file = fopen(argv[1], "rb");
    if (file == NULL) {
        return fail(argv[1], "cannot open");
    }
    if (fread(header, 1, sizeof header, file) != sizeof header || memcmp(header, "TAVFRAME", 8) != 0 ||
        header[8] != 1) {
        fclose(file);
        return fail(argv[1], "not a version 1 frame stream");
    }

    memset(&handle, 0, sizeof handle);
    memset(&detail, 0, sizeof detail);
    memset(&frame, 0, sizeof frame);
    detail.numCols = header[9];
    detail.numRows = header[10];
    detail.colScale = header[11];
    detail.rowScale = header[12];
    divisorBits = (uint32_t)header[16] | (uint32_t)header[17] << 8 | (uint32_t)header[18] << 16 |
                  (uint32_t)header[19] << 24;
    memcpy(&handle.forceDivisor, &divisorBits, sizeof handle.forceDivisor);
    if (tavrelInitDecompressionHandle(&handle, &detail) != 0) {
        tavrelFreeDecompressionHandle(&handle);
        fclose(file);
        return fail(argv[1], "the library refuses the stream's geometry");
    }

    /* The caller owns both images: outCols x outRows cells each. */
    cells = (size_t)((detail.numCols - 1) * detail.colScale + 1) * (size_t)((detail.numRows - 1) * detail.rowScale + 1);
    forces = malloc(cells * sizeof *forces);
    labels = malloc(cells);
    bytes = malloc(65535);
    if (forces == NULL || labels == NULL || bytes == NULL) {
        status = fail(argv[1], "out of memory");
    }
    frame.forceImage = forces;
    frame.labelImage = labels;
    printf("%s: %d x %d coarse cells, scales %d and %d, %zu output cells\n", argv[1], detail.numCols,
           detail.numRows, detail.colScale, detail.rowScale, cells);

    while (status == 0 && fread(record, 1, sizeof record, file) == sizeof record) {
        const uint16_t length = (uint16_t)(record[1] | record[2] << 8);
        size_t area[128] = {0};
        int32_t consumed = 0;
        float peak = 0.0f;
        size_t i;
        int label;

        if (fread(bytes, 1, length, file) != length) {
            status = fail(argv[1], "the last frame is cut short");
            break;
        }
        if (tavrelDecompressFrame(&handle, bytes, length, record[0], &frame, &consumed) != 0) {
            fprintf(stderr, "decode_frames: %s: frame %ld does not decode\n", argv[1], index);
            status = 1;
            break;
        }
        for (i = 0; i < cells; ++i) {
            if (forces[i] > peak) {
                peak = forces[i];
            }
            if (labels[i] != noContactLabel) {
                ++area[labels[i] & 127];
            }
        }
        printf("frame %ld: peak force %.4f, contacts:", index, (double)peak);
        for (label = 0, i = 0; label < 128; ++label) {
            if (area[label] > 0) {
                printf(" %d (%zu cells)", label, area[label]);
                ++i;
            }
        }
        printf(i == 0 ? " none\n" : "\n");
        ++index;
    }
    if (status == 0 && ferror(file)) {
        status = fail(argv[1], "read error");
    }

    tavrelFreeDecompressionHandle(&handle);
    free(bytes);
    free(labels);
    free(forces);
    fclose(file);
    return status;
}
