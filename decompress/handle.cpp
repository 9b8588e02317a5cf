// Handle lifecycle: attaching the state, configuring it for a detail, and
// releasing it.
#include <cstdlib>
#include <cstring>

#include "decompression_state.h"

namespace tavrel {

bool detailIsUsable(const DecompressionDetail &detail)
{
    return detail.numCols >= 2 && detail.numRows >= 2 && detail.colScale != 0 &&
           detail.rowScale != 0;
}

int32_t configureHandle(DecompressionHandle *handle, const DecompressionDetail *detail)
{
    if (handle == nullptr || handle->state == nullptr || detail == nullptr) {
        return -1;
    }
    if (!detailIsUsable(*detail)) {
        return -1;
    }
    DecompressionState &state = *handle->state;
    // From here on a failure leaves buffers that may not match the geometry.
    state.configured = false;
    markAllBlocks(state.forceBlocks, true);
    markAllBlocks(state.labelBlocks, true);

    std::memcpy(state.detail, detail, sizeof(state.detail));
    UpsampleGeometry &geometry = state.geometry;
    geometry.numCols = detail->numCols;
    geometry.numRows = detail->numRows;
    geometry.colScale = detail->colScale;
    geometry.rowScale = detail->rowScale;
    geometry.outCols = (geometry.numCols - 1) * geometry.colScale + 1;
    geometry.outRows = (geometry.numRows - 1) * geometry.rowScale + 1;

    std::free(geometry.colWeights);
    geometry.colWeights = nullptr;
    std::free(geometry.rowWeights);
    geometry.rowWeights = nullptr;
    const size_t colEntries = static_cast<size_t>(geometry.colScale) + 1;
    const size_t rowEntries = static_cast<size_t>(geometry.rowScale) + 1;
    geometry.colWeights = static_cast<float *>(std::malloc(colEntries * 4 * sizeof(float)));
    geometry.rowWeights = static_cast<float *>(std::malloc(rowEntries * 4 * sizeof(float)));
    if (geometry.colWeights == nullptr || geometry.rowWeights == nullptr) {
        return -1;
    }
    buildWeightTable(geometry.colWeights, geometry.colScale);
    buildWeightTable(geometry.rowWeights, geometry.rowScale);

    const size_t cells =
        static_cast<size_t>(geometry.numCols) * static_cast<size_t>(geometry.numRows);
    // New grids start cleared (no force, no contact), so that a frame with
    // only a label section is defined even before the first force section.
    std::free(state.coarseForces);
    state.coarseForces = static_cast<float *>(std::malloc(cells * sizeof(float)));
    if (state.coarseForces == nullptr) {
        return -1;
    }
    for (size_t i = 0; i < cells; ++i) {
        state.coarseForces[i] = 0.0f;
    }
    std::free(state.coarseLabels);
    state.coarseLabels = static_cast<uint8_t *>(std::malloc(cells));
    if (state.coarseLabels == nullptr) {
        return -1;
    }
    std::memset(state.coarseLabels, noContactLabel, cells);
    // Both grids hold nothing but their background values now.
    markAllBlocks(state.forceBlocks, false);
    markAllBlocks(state.labelBlocks, false);

    // Scratch of the vector paths, so that frame calls allocate nothing.
    std::free(state.workspace.block);
    state.workspace = ExpansionWorkspace{};
    void *block = std::malloc(workspaceBytes(geometry));
    if (block == nullptr) {
        return -1;
    }
    prepareWorkspace(state.workspace, block, geometry);
    state.path = configuredExpansionPath();

    state.configured = true;
    return 0;
}

}  // namespace tavrel

extern "C" {

TAVREL_API int32_t tavrelInitDecompressionHandle(DecompressionHandle *handle,
                                                 const DecompressionDetail *detail)
{
    // A refused call attaches nothing, so the handle stays as the caller left it.
    if (handle == nullptr || detail == nullptr || !tavrel::detailIsUsable(*detail)) {
        return -1;
    }
    auto *state = static_cast<DecompressionState *>(std::calloc(1, sizeof(DecompressionState)));
    if (state == nullptr) {
        return -1;
    }
    // Any state the handle held before is not looked at: the caller frees a
    // handle before initialising it again.
    handle->state = state;
    return tavrel::configureHandle(handle, detail);
}

TAVREL_API int32_t tavrelDecompressionTriggerDetailChange(DecompressionHandle *handle,
                                                          const DecompressionDetail *detail)
{
    if (handle == nullptr || handle->state == nullptr || detail == nullptr ||
        !tavrel::detailIsUsable(*detail)) {
        return -1;
    }
    return tavrel::configureHandle(handle, detail) == 0 ? 0 : -1;
}

TAVREL_API int32_t tavrelFreeDecompressionHandle(DecompressionHandle *handle)
{
    if (handle == nullptr || handle->state == nullptr) {
        return 0;
    }
    DecompressionState *state = handle->state;
    std::free(state->geometry.colWeights);
    std::free(state->geometry.rowWeights);
    std::free(state->coarseForces);
    std::free(state->coarseLabels);
    std::free(state->workspace.block);
    std::free(state);
    handle->state = nullptr;
    return 0;
}

}  // extern "C"
