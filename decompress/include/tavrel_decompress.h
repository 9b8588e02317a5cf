/*
 * LibTavrelDecompress: decodes the compressed frames of a pressure-sensing
 * touch surface and expands them into a force image and a contact label image.
 *
 * Usable from C and C++. Every function returns 0 on success and -1 on
 * failure; there are no messages.
 *
 * Calling order for one handle:
 *   1. zero-fill a DecompressionHandle, set its forceDivisor;
 *   2. tavrelInitDecompressionHandle once;
 *   3. any number of tavrelDecompressFrame calls, with
 *      tavrelDecompressionTriggerDetailChange between any two of them when the
 *      device's grid size or scales change;
 *   4. tavrelFreeDecompressionHandle (harmless on a handle without state, so
 *      freeing twice is allowed). After that the handle may be initialised anew.
 * Initialising a handle that still holds state leaks that state: free first.
 *
 * Ownership: the caller owns the handle, the detail, the compressed bytes and
 * both output images. The library owns only the state that hangs off
 * DecompressionHandle.state and releases it in tavrelFreeDecompressionHandle.
 * A frame call allocates nothing. Calls on different handles may run at the
 * same time; calls on one handle must not overlap.
 *
 * The images are the same bit for bit on every processor. The expansion runs
 * on vector instructions where the processor has them; setting the
 * environment variable TAVREL_FORCE_SCALAR to 1 (any value but "" or "0")
 * before a handle is initialised or its detail changed makes that handle use
 * the one-cell-at-a-time reference code instead.
 */
#ifndef TAVREL_DECOMPRESS_H
#define TAVREL_DECOMPRESS_H

/* The library's version; the build checks it against the project's. */
#define TAVREL_DECOMPRESS_VERSION_MAJOR 1
#define TAVREL_DECOMPRESS_VERSION_MINOR 0
#define TAVREL_DECOMPRESS_VERSION_PATCH 0

#include <stddef.h>
#include <stdint.h>

/*
 * The four functions are the library's only exported symbols. On Windows the
 * library defines TAVREL_BUILDING_LIBRARY while it is built (the functions
 * are exported from the DLL) and callers import them; a program linking the
 * library's objects statically defines TAVREL_STATIC. Elsewhere they are the
 * shared object's only symbols of default visibility.
 */
#if defined(_WIN32) && defined(TAVREL_STATIC)
#  define TAVREL_API
#elif defined(_WIN32) && defined(TAVREL_BUILDING_LIBRARY)
#  define TAVREL_API __declspec(dllexport)
#elif defined(_WIN32)
#  define TAVREL_API __declspec(dllimport)
#else
#  define TAVREL_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#  define TAVREL_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#  define TAVREL_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Label value of an output cell that belongs to no contact. */
enum { noContactLabel = 255 };

/* The library's private per-handle state; callers only pass it along. */
struct DecompressionState;

/*
 * Owned by the caller. The library reads forceDivisor (every decoded force is
 * divided by it, so it may be changed between frames) and reads and writes
 * state; every other byte is the caller's.
 */
typedef struct DecompressionHandle {
    unsigned char callerArea0[40];
    struct DecompressionState *state; /* null when no state is attached */
    unsigned char callerArea1[28];
    float forceDivisor;
} DecompressionHandle;

/* Grid size and scales of the device; bytes 0 and 1 are not interpreted. */
typedef struct DecompressionDetail {
    unsigned char reserved[2];
    uint8_t numCols;  /* columns of the coarse grid, at least 2 */
    uint8_t numRows;  /* rows of the coarse grid, at least 2 */
    uint8_t colScale; /* output cells per coarse column step, at least 1 */
    uint8_t rowScale; /* output cells per coarse row step, at least 1 */
} DecompressionDetail;

/*
 * Owned by the caller, as are both images: each holds
 * outCols x outRows cells, row-major, where
 *   outCols = (numCols - 1) * colScale + 1,
 *   outRows = (numRows - 1) * rowScale + 1.
 * The library writes through the two pointers and nothing else.
 */
typedef struct DecompressedFrame {
    unsigned char callerArea[24];
    float *forceImage;    /* one force per output cell */
    uint8_t *labelImage;  /* contact label 0..127 per cell, or noContactLabel */
} DecompressedFrame;

TAVREL_STATIC_ASSERT(sizeof(void *) == 8, "the record layout needs 64-bit pointers");
TAVREL_STATIC_ASSERT(offsetof(DecompressionHandle, state) == 40, "handle state offset");
TAVREL_STATIC_ASSERT(offsetof(DecompressionHandle, forceDivisor) == 76, "handle forceDivisor offset");
TAVREL_STATIC_ASSERT(sizeof(DecompressionHandle) == 80, "handle size");
TAVREL_STATIC_ASSERT(sizeof(float) == 4, "forces are IEEE single precision");
TAVREL_STATIC_ASSERT(offsetof(DecompressionDetail, numCols) == 2, "detail numCols offset");
TAVREL_STATIC_ASSERT(offsetof(DecompressionDetail, numRows) == 3, "detail numRows offset");
TAVREL_STATIC_ASSERT(offsetof(DecompressionDetail, colScale) == 4, "detail colScale offset");
TAVREL_STATIC_ASSERT(offsetof(DecompressionDetail, rowScale) == 5, "detail rowScale offset");
TAVREL_STATIC_ASSERT(sizeof(DecompressionDetail) == 6, "detail size");
TAVREL_STATIC_ASSERT(offsetof(DecompressedFrame, forceImage) == 24, "frame forceImage offset");
TAVREL_STATIC_ASSERT(offsetof(DecompressedFrame, labelImage) == 32, "frame labelImage offset");
TAVREL_STATIC_ASSERT(sizeof(DecompressedFrame) == 40, "frame size");

/*
 * Attaches a new state to the handle and configures it for the detail.
 * -1 for a null handle or detail, or a detail with fewer than 2 columns or
 * rows or a scale of 0 (no state is attached then); -1 also when an
 * allocation fails, in which case the state stays attached and the caller
 * frees the handle.
 */
TAVREL_API int32_t tavrelInitDecompressionHandle(DecompressionHandle *handle,
                                                 const DecompressionDetail *detail);

/*
 * Reconfigures an initialised handle for a new detail (also for an identical
 * one: the coarse grids start over cleared). -1 for a null handle, state or
 * detail, or a refused detail; the handle then stays as it was. -1 also when
 * an allocation fails; frame calls then fail until a detail change succeeds.
 */
TAVREL_API int32_t tavrelDecompressionTriggerDetailChange(DecompressionHandle *handle,
                                                          const DecompressionDetail *detail);

/*
 * Decodes one compressed frame of `length` bytes and writes both images of
 * `frame`. Bit 0 of contentMask: a force section is present; bit 1: a label
 * section follows it. *bytesConsumed receives the bytes decoded. `data` may be
 * null only when `length` is 0.
 */
TAVREL_API int32_t tavrelDecompressFrame(DecompressionHandle *handle,
                                         const uint8_t *data,
                                         uint16_t length,
                                         uint8_t contentMask,
                                         DecompressedFrame *frame,
                                         int32_t *bytesConsumed);

/* Releases the handle's state and clears handle->state. Always 0. */
TAVREL_API int32_t tavrelFreeDecompressionHandle(DecompressionHandle *handle);

#ifdef __cplusplus
}
#endif

#endif /* TAVREL_DECOMPRESS_H */
