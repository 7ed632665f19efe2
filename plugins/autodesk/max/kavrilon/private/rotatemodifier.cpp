#include "plugins/autodesk/max/kavrilon/private/rotatemodifier.h"

#include <memory>

#include "hair/ihair.h"
#include "nativetools/assert.h"
#include "operators/shaping/rotatestrands.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/maps/texmap.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/kavrilon/private/channels/channelassignment.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodesk/max/modifiers/modifierhelpers.h"
#include "plugins/autodesk/max/sceneobjectvalidator.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/cursors.h"
#include "plugins/autodeskmaxtypes.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace rotatemodifier_detail {

RotateModifier::OpsDlgProc& Procedure()
{
    static RotateModifier::OpsDlgProc procedure;
    return procedure;
}

}  // namespace rotatemodifier_detail

namespace rtm = rotatemodifier_detail;

BOOL CameraNodeValidator::Validate(PB2Value& v)
{
    INode* node = ValueAsNode(v);
    ReferenceTarget* object = node ? node->GetObjectRef() : nullptr;
    return object && object->SuperClassID() == CAMERA_CLASS_ID ? TRUE : FALSE;
}

CameraNodeValidator& RotateModifier::CameraValidator()
{
    static CameraNodeValidator validator;
    return validator;
}

ParamBlockDesc2& RotateModifier::BlockDescription()
{
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(ClassRow), P_AUTO_CONSTRUCT | P_AUTO_UI, 0);
        d->AddMap({0, IDD_ROTATE, 4, 4000, &rtm::Procedure()});
        d->AddParam(Parameter_GroupId, "groupId", TYPE_INT, 0, 422).Default(0);
        d->AddParam(Parameter_FaceCamera, "faceCamera", TYPE_BOOL, P_ANIMATABLE, 476).Default(0).Control(TYPE_SINGLECHECKBOX, {1453});
        d->AddParam(Parameter_OrientBasedOnStrandShape, "orientBasedOnStrandShape", TYPE_BOOL, P_ANIMATABLE, 477)
            .Default(0)
            .Control(TYPE_SINGLECHECKBOX, {1455});
        d->AddParam(Parameter_CameraNode, "cameraNode", TYPE_INODE, 0, 478)
            .Control(TYPE_PICKNODEBUTTON, {1454})
            .Validator(&CameraValidator());
        d->AddParam(Parameter_Seed, "seed", TYPE_INT, 0, 469).Default(1).Range(1, 9999).Spinner(EDITTYPE_POS_INT, 1460, 1461, SPIN_AUTOSCALE);
        d->AddParam(Parameter_Angle, "angle", TYPE_ANGLE, P_ANIMATABLE, 473)
            .Default(0.0f)
            .Range(-6.28318531f, 6.28318531f)
            .Spinner(EDITTYPE_FLOAT, 1456, 1457, SPIN_AUTOSCALE);
        d->AddParam(Parameter_AngleMap, "angleMap", TYPE_TEXMAP, 0, 474).Control(TYPE_TEXMAPBUTTON, {1462});
        d->AddParam(Parameter_AngleMapInvert, "angleMapInvert", TYPE_BOOL, P_ANIMATABLE, 479).Default(0).Control(TYPE_CHECKBUTTON, {1464});
        d->AddParam(Parameter_AngleChannel, "angleChannel", TYPE_INT, 0, 480).Default(0);
        d->AddParam(Parameter_Chaos, "chaos", TYPE_PCNT_FRAC, P_ANIMATABLE, 482)
            .Default(0.0f)
            .Range(0.0f, 1.0f)
            .Spinner(EDITTYPE_POS_FLOAT, 1458, 1459, SPIN_AUTOSCALE);
        d->AddParam(Parameter_ChaosMap, "chaosMap", TYPE_TEXMAP, 0, 483).Control(TYPE_TEXMAPBUTTON, {1465});
        d->AddParam(Parameter_ChaosMapInvert, "chaosMapInvert", TYPE_BOOL, P_ANIMATABLE, 485).Default(0).Control(TYPE_CHECKBUTTON, {1467});
        d->AddParam(Parameter_ChaosChannel, "chaosChannel", TYPE_INT, 0, 481).Default(0);
        d->AddParam(Parameter_StrandGroupPattern, "strandGroupPattern", TYPE_STRING, P_ANIMATABLE, 541)
            .Default("")
            .Control(TYPE_EDITBOX, {1493});
        d->AddParam(Parameter_UseLastPointForStrandVector, "useLastPointForStrandVector", TYPE_BOOL, P_ANIMATABLE, 834)
            .Default(1)
            .Control(TYPE_SINGLECHECKBOX, {1468});
        d->AddParam(Parameter_PointIndexForStrandVector, "pointIndexForStrandVector", TYPE_INT, 0, 836)
            .Default(3)
            .Range(1, 9999)
            .Spinner(EDITTYPE_POS_INT, 1469, 1470, SPIN_AUTOSCALE);
        return d;
    }();
    return *desc;
}

RotateModifier::RotateModifier(bool) : CurveStrandModifier(ClassRow, 0, CloneAs::New)
{
    BlockDescription();
    if (ClassDesc2* desc = Descriptor())
        desc->MakeAutoParamBlocks(this);
}

const std::map<std::string, int32_t>& RotateModifier::GetParameterNameMap() const
{
    static const std::map<std::string, int32_t> names = MakeParameterNameMap({
        {"globalAngle", Parameter_Angle},
        {"globalChaos", Parameter_Chaos},
        {"faceCoordinate", Parameter_FaceCamera},
        {"randomSeed", Parameter_Seed},
        {"strandGroup", Parameter_GroupId},
        {"orientBasedOnStrandShape", Parameter_OrientBasedOnStrandShape},
        {"strandGroupPattern", Parameter_StrandGroupPattern},
        {"useLastPointForStrandVector", Parameter_UseLastPointForStrandVector},
        {"pointIndexForStrandVector", Parameter_PointIndexForStrandVector},
    });
    return names;
}

void RotateModifier::RefreshViews(TimeValue t)
{
    NotifyDependents(FOREVER, PART_DISPLAY, REFMSG_CHANGE);
    KavrChanUserMod::RefreshViews(t);
}

void RotateModifier::OnBlockChanged(ParamID id)
{
    if (id != Parameter_AngleMap)
        return;
    if (Interface* core = GetCOREInterface())
        core->RedrawViews(core->GetTime(), REDRAW_NORMAL);
}

void RotateModifier::Evaluate(TimeValue t, ModContext&, ObjectState* os, INode* node)
{
    Tavrin::Kavrilon::IHair* hair = GetStrandHair(os);
    IParamBlock2* block = parameterBlock;
    if (!TAVRIN_CHECK(hair != nullptr, "hair != nullptr") || !block)
        return;
    UpdateChannels(hair);
    Interval validity = GetValidity(t);
    Tavrin::Plugins::Kavrilon::StrandRotator rotator;
    {
        EvaluationScope scope(*this, t, validity);
        Tavrin::Core::CopyParameters(*this, rotator, Tavrin::Plugins::Kavrilon::StrandRotator::GetOperatorDefinition());
    }
    Texmap* angleMap = ReadTexmap(block, Parameter_AngleMap, t, validity);
    int angleChannel = 0, angleInvert = 0, chaosChannel = 0, chaosInvert = 0;
    block->GetValue(Parameter_AngleChannel, t, angleChannel, validity);
    block->GetValue(Parameter_AngleMapInvert, t, angleInvert, validity);
    Texmap* chaosMap = ReadTexmap(block, Parameter_ChaosMap, t, validity);
    block->GetValue(Parameter_ChaosChannel, t, chaosChannel, validity);
    block->GetValue(Parameter_ChaosMapInvert, t, chaosInvert, validity);
    INode* camera = nullptr;
    block->GetValue(Parameter_CameraNode, t, camera, validity);
    rotator.angleChannel_ = Tavrin::Kavrilon::UnpackStrandChannel(angleChannel);
    rotator.chaosChannel_ = Tavrin::Kavrilon::UnpackStrandChannel(chaosChannel);
    rotator.isAngleMapInverted_ = angleInvert == 1;
    rotator.isChaosMapInverted_ = chaosInvert == 1;

    INode* own = FindDependentNode(this);
    if (!own)
        own = node;
    if (camera && own) {
        // Both transforms move the camera in the strands' space: the result holds only while both do.
        const Point3 position = camera->GetNodeTM(t, &validity).GetTrans();
        const Matrix3 toNode = Inverse(own->GetNodeTM(t, &validity));
        rotator.faceCoordinatePoint_ = ToVector3(position * toNode);
    } else {
        // Facing needs a camera node.
        rotator.SetValue(Tavrin::Plugins::Kavrilon::StrandRotator::FaceCoordinate, false);
    }
    UpdateTexmaps(validity, t, angleMap, chaosMap);
    std::shared_ptr<HostTextureMap> angleHolder = angleMap ? std::make_shared<HostTextureMap>(angleMap, -1) : nullptr;
    std::shared_ptr<HostTextureMap> chaosHolder = chaosMap ? std::make_shared<HostTextureMap>(chaosMap, -1) : nullptr;
    rotator.angleMap_ = Tavrin::Plugins::Kavrilon::TextureMapInput(angleHolder.get(), false);
    rotator.chaosMap_ = Tavrin::Plugins::Kavrilon::TextureMapInput(chaosHolder.get(), false);
    rotator.Apply(*hair);
    // The rotation moves points: the geometry is what changes, not the topology.
    os->obj->UpdateValidity(GEOM_CHAN_NUM, validity);
}

INT_PTR RotateModifier::OpsDlgProc::DlgProc(TimeValue, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam, INT_PTR)
{
    IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
    auto* modifier = block ? dynamic_cast<RotateModifier*>(block->GetOwner()) : nullptr;
    if (!modifier)
        return 0;
    RunHostEntry("Rotate rollout", [&] {
        if (message == WM_INITDIALOG) {
            SetupChanButton(dialog, IDC_ANGLE_CHANNEL, block, Parameter_AngleChannel, false);
            SetupChanButton(dialog, IDC_CHAOS_CHANNEL, block, Parameter_ChaosChannel, false);
            Tavrin::Plugins::SetIconButtonImage(Tavrin::Plugins::GetButtonImageLists(), dialog, 1464);
            Tavrin::Plugins::SetIconButtonImage(Tavrin::Plugins::GetButtonImageLists(), dialog, 1467);
        } else if (message == WM_COMMAND) {
            if (LOWORD(wParam) == IDC_ANGLE_CHANNEL)
                OnChanButton(dialog, IDC_ANGLE_CHANNEL, block, Parameter_AngleChannel, 0xFFF, 0);
            if (LOWORD(wParam) == IDC_CHAOS_CHANNEL)
                OnChanButton(dialog, IDC_CHAOS_CHANNEL, block, Parameter_ChaosChannel, 0xFFF, 0);
        }
    });
    return 0;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
