// The dialog templates of the plug-in's classes, handed to the resource table.

#include "plugins/autodesk/max/services/resourcetable.h"

#include "plugins/autodesk/max/kavrilon/private/bakedguidesdialogs.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvedlgproc.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/valuecurverollout.h"
#include "plugins/autodesk/max/kavrilon/private/groundingdialogs.h"
#include "plugins/autodesk/max/kavrilon/private/guidesfrommeshmodifier/guidesfrommeshdialogs.h"
#include "plugins/autodesk/max/kavrilon/private/meshfromstrandsdialogs.h"
#include "plugins/autodesk/max/kavrilon/private/guidesfromshapedialogs.h"
#include "plugins/autodesk/max/kavrilon/private/guidesonsplinemodifier/guidesonsplinedialogs.h"
#include "plugins/autodesk/max/kavrilon/private/particledialogs.h"
#include "plugins/autodesk/max/kavrilon/private/braidguidesdialogs.h"
#include "plugins/autodesk/max/kavrilon/private/propagationmodifier/propagationdialogs.h"
#include "plugins/autodesk/max/kavrilon/private/hairfromguidesmodifier/hairfromguidesdialogs.h"
#include "plugins/autodesk/max/kavrilon/private/hairfrommeshstripsobject/hairfrommeshstripsdialogs.h"
#include "plugins/autodesk/max/kavrilon/private/weaverobject/weaverdialogs.h"
#include "plugins/autodesk/max/dynamics/dynamicsdialogs.h"
#include "plugins/autodesk/max/dynamics/oscillator/oscillatordialogs.h"
#include "plugins/autodesk/max/dynamics/physics/physicsdialogs.h"
#include "plugins/autodesk/max/kavrilon/private/strandmodifierdialogs.h"
#include "plugins/autodesk/max/legacy/exchangedialogs.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesdialogs.h"
#include "plugins/autodesk/max/legacy/guidechanneldialogs.h"
#include "plugins/autodesk/max/kavrilon/private/gizmomodifierdialogs.h"
#include "plugins/autodesk/max/kavrilon/private/surfacecombdialogs.h"
#include "plugins/autodesk/max/kavrilon/private/statefulmodifierdialogs.h"
#include "plugins/autodesk/max/legacy/drawhairdialogs.h"
#include "plugins/autodesk/max/legacy/shaders/hairshaderdialogs.h"
#include "plugins/autodesk/max/kavrilon/private/clumpmodifierdialogs.h"
#include "plugins/autodesk/max/legacy/raytracedialogs.h"
#include "plugins/autodesk/max/legacy/kavrraytracedialogs.h"
#include "plugins/autodesk/max/legacy/deepshadowdialogs.h"
#include "plugins/autodesk/max/kavrilon/private/strandmodifiers3dialogs.h"
#include "plugins/autodesk/max/legacy/presetdialogs.h"
#include "plugins/autodesk/max/legacy/mentalraydialogs.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {
namespace {

const Win32::DialogTemplate kClassDialogs[] = {
    kKavrCheapDialog,
    kKavrExpensiveDialog,
    kKavrTranslucentDialog,
    kDrawHairSettingsDialog,
    kDrawHairShadowDialog,
    kDrawHairRasterizerDialog,
    kRayTraceTreeDialog,
    kRayTraceOptionsDialog,
    kAccurateBspDialog,
    kHairShadowSettingsDialog,
    kHairShadowMapDialog,
    kDeepShadowOptionsDialog,
    kRootDistributionDialog,
    kGuideGenerationDialog,
    kSurfaceOptionsDialog,
    kMeshGenerationDialog,
    kMappingOptionsDialog,
    kCrossSectionDialog,
    kProxySettingsDialog,
    kCurveRolloutDialog,
    kSplineDistributionDialog,
    kSplineGuideGenerationDialog,
    kShapeObjectDialog,
    kShapeModifierDialog,
    kGroundingOptionsDialog,
    kBakedHairSettingsDialog,
    kBakedGuidesSettingsDialog,
    kSourceFilesDialog,
    kGuidesFromParticlesDialog,
    kHairFromParticlesDialog,
    kBraidOptionsDialog,
    kBraidCurvesDialog,
    kPropagationSettingsDialog,
    kPropagationCurvesDialog,
    kAdditionalRootDataDialog,
    kDenseHairDialog,
    kPartingSettingsDialog,
    kIsolateHairDialog,
    kHairStripsOptionsDialog,
    kWeaverDialog,
    kWeavePatternDialog,
    kWeaverFaceDialog,
    kWeaverEdgeDialog,
    kOscillatorDialog,
    kDynamicsPresetsDialog,
    kDynamicsOpsDialog,
    kDynamicsPhysicalDialog,
    kDynamicsInternalDialog,
    kDynamicsExternalDialog,
    kDynamicsMutualDialog,
    kDynamicsSurfacesDialog,
    kZelkSettingsDialog,
    kLengthDialog,
    kFrizzDialog,
    kChangeWidthDialog,
    kCurlingDialog,
    kNormalizeDialog,
    kHairExportDialog,
    kHairImportDialog,
    kAlembicExportDialog,
    kRenderMainOptionsDialog,
    kRenderShadowsDialog,
    kGuideClusteringDialog,
    kPushAwayDialog,
    kEditGuidesSettingsDialog,
    kEditGuidesElasticDialog,
    kEditGuidesImportCurvesDialog,
    kEditGuidesChannelsDialog,
    kEditGuidesRootOperationsDialog,
    kEditGuidesGroupsDialog,
    kEditGuidesOperationsDialog,
    kEditGuidesIKDialog,
    kEditGuidesSoftSelectionDialog,
    kEditGuidesControlPointsDialog,
    kEditGuidesBrushOptionsDialog,
    kEditGuidesBrushesDialog,
    kEditGuidesPaintOptionsDialog,
    kEditGuidesGrowShrinkOptionsDialog,
    kEditGuidesBrushCurvesDialog,
    kEditGuidesAddChannelDialog,
    kEditGuidesBraidingDialog,
    kGuideChannelMapDialog,
    // The gizmo and comb modifiers.
    kGravityDialog,
    kSymmetryDialog,
    // The clump modifier.
    kClumpDialog,
    kClumpManagementDialog,
    kClumpCurvesDialog,
    kSurfaceCombDialog,
    kSinkManagementDialog,
    // The object-replacing and scene-reading modifiers.
    kDetailDialog,
    kMultiplierDialog,
    kScatterDialog,
    kRotateDialog,
    kCacheDialog,
    kGenerateGuideDataDialog,
    // The scene-reading and time-keeping strand modifiers.
    kResolveCollisionsDialog,
    kAdoptExternalGuidesDialog,
    kHairClusteringDialog,
    kStrandAnimationDialog,
    kStrandAnimationLegacyDialog,
    // The preset library.
    kHairPresetDialog,
    kGizmoSettingsDialog,
    kPresetOptionsDialog,
    kPresetSourceDialog,
    // mental ray hair.
    kMentalRayObjectDialog,
    kMentalRayShaderDialog,
};

// Static initialization hands the dialogs over before anything builds the resource table.
[[maybe_unused]] const bool classDialogsHandedOver = (SetClassDialogs(kClassDialogs), true);

}  // namespace
}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
