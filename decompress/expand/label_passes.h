// Every label pass of the vector paths, and the one entry that runs the pass
// chosen for a frame (chooseLabelPass). Included by the translation unit of
// each instruction set, which supplies its `Lanes`.
#pragma once

#include "expand/boxes_pass.h"
#include "expand/cells_pass.h"
#include "expand/forces_pass.h"
#include "expand/general_pass.h"
#include "expand/segments_pass.h"

namespace tavrel {
namespace {

// `forceImage` is this frame's force image, or null for a frame without a
// force section. The box pass runs the plan planLabelBoxes made for the same
// frame.
template <class Lanes>
void runLabelPass(LabelPass pass, const UpsampleGeometry &geometry, const ExpansionWorkspace &workspace,
                  const float *coarseForces, const uint8_t *coarseLabels, const float *forceImage,
                  uint8_t *labelImage)
{
    switch (pass) {
    case LabelPass::cells:
        expandLabelsByCells<Lanes>(geometry, workspace, coarseForces, coarseLabels, forceImage, labelImage);
        return;
    case LabelPass::segments:
        expandLabelsBySegmentsFrom<Lanes>(geometry, workspace, coarseForces, coarseLabels, forceImage, labelImage);
        return;
    case LabelPass::boxes:
        expandLabelsByBoxes<Lanes>(geometry, workspace, coarseForces, coarseLabels, labelImage);
        return;
    case LabelPass::reference:
    case LabelPass::general:
        break;
    }
    expandLabelsInGeneral<Lanes>(geometry, workspace, coarseForces, coarseLabels, forceImage, labelImage);
}

}  // namespace
}  // namespace tavrel
