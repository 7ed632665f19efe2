#include "plugins/autodesk/max/kavrilon/private/adoptexternalguidesmodifier.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "geometry/native/matrix.h"
#include "hair/hairbase.h"
#include "hair/hairhelpers.h"
#include "hair/ihair.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/stringtools.h"
#include "operators/shaping/adoptexternalguides.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodesk/max/parameters/maxparametercontainer.h"
#include "plugins/autodesk/max/sceneobjectvalidator.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodeskmaxtypes.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace adoptexternalguides_detail {

using Space = Tavrin::Kavrilon::IHair::CoordinateSpace;

AdoptExternalGuidesModifier::OpsDlgProc& Procedure()
{
    static AdoptExternalGuidesModifier::OpsDlgProc procedure;
    return procedure;
}

constexpr const char* kBindingFailed =
    "AdoptExternalGuides: Binding failed. Please make sure that control guides does not change topology";

Tavrin::Kavrilon::IHair* HairOfObject(Object* object)
{
    return object ? static_cast<Tavrin::Kavrilon::IHair*>(object->GetInterface(static_cast<ULONG>(HairInterfaceId))) : nullptr;
}

// The strand group the operator takes: a pattern of one group number; 0 for all strands.
int32_t AdoptGroupOfPattern(const std::string& pattern, bool& supported)
{
    supported = true;
    if (pattern.empty())
        return 0;
    char* end = nullptr;
    const long group = std::strtol(pattern.c_str(), &end, 10);
    if (end && *end == 0 && group >= 0 && group <= 999)
        return static_cast<int32_t>(group);
    supported = false;
    return 0;
}

// Whether stored tables describe strands: a uniform count that divides the vertices, or
// (first, count) pairs inside them; one strand id per strand.
bool AdoptTablesDescribeStrands(const std::vector<int32_t>& topology, size_t vertexCount, size_t idCount,
                                std::vector<Tavrin::Kavrilon::StrandTopology>& strands, int32_t& uniform)
{
    strands.clear();
    uniform = 0;
    if (topology.size() == 1) {
        const int32_t n = topology[0];
        if (n <= 0 || vertexCount % static_cast<size_t>(n) != 0)
            return false;
        uniform = n;
        return idCount == vertexCount / static_cast<size_t>(n);
    }
    if (topology.size() % 2 != 0 || topology.size() / 2 != idCount)
        return false;
    for (size_t i = 0; i < topology.size(); i += 2) {
        const int64_t first = topology[i];
        const int64_t count = topology[i + 1];
        if (first < 0 || count < 0 || first + count > static_cast<int64_t>(vertexCount))
            return false;
        strands.push_back({static_cast<int32_t>(first), static_cast<int32_t>(count)});
    }
    return true;
}

}  // namespace adoptexternalguides_detail

namespace aed = adoptexternalguides_detail;

AdoptExternalGuidesModifier::Data::Data() = default;
AdoptExternalGuidesModifier::Data::~Data() = default;

ParamBlockDesc2& AdoptExternalGuidesModifier::BlockDescription()
{
    static GenericValidator validator(
        [](PB2Value& value, ReferenceMaker* owner) { return IsValidControlNode(ValueAsNode(value), owner); });
    // Kept for the life of the process, as the class descriptor that names it is.
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(ClassRow),
                                      P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP | P_HASCATEGORY, 0);
        d->AddMap({0, IDD_ADOPT_EXTERNAL_GUIDES, 829, 4000, &aed::Procedure()});
        d->AddParam(Parameter_StrandGroupPattern, "strandGroupPattern", TYPE_STRING, P_ANIMATABLE, 541)
            .Default("")
            .Control(TYPE_EDITBOX, {1493});
        d->AddParam(Parameter_Amount, "amount", TYPE_FLOAT, P_ANIMATABLE, 785)
            .Default(1.0f)
            .Range(0.0f, 1.0f)
            .Spinner(EDITTYPE_FLOAT, 1551, 1552, SPIN_AUTOSCALE);
        d->AddParam(Parameter_ControlObject, "controlObject", TYPE_INODE, 0, 0)
            .Control(TYPE_PICKNODEBUTTON, {IDC_PICK})
            .Validator(&validator);
        d->AddParam(Parameter_ReferenceObjectToWorldTransform, "referenceObjectToWorldTransform", TYPE_MATRIX3, 0, 0);
        d->AddParam(Parameter_ReferenceHairTopology, "referenceHairTopology", TYPE_INT_TAB, P_NO_INIT, 0).TabSize(0);
        d->AddParam(Parameter_ReferenceHairStrandIds, "referenceHairStrandIds", TYPE_INT_TAB, P_NO_INIT, 0).TabSize(0);
        d->AddParam(Parameter_ReferenceHairVertices, "referenceHairVertices", TYPE_POINT3_TAB, P_NO_INIT, 0).TabSize(0);
        d->AddParam(Parameter_ControlPoint, "controlPoint", TYPE_FLOAT, 0, 842)
            .Default(0.0f)
            .Range(0.0f, 1.0f)
            .Spinner(EDITTYPE_FLOAT, 1553, 1554, SPIN_AUTOSCALE);
        d->AddParam(Parameter_MatchControlStrandsByDistance, "matchControlStrandsByDistance", TYPE_BOOL, 0, 1042)
            .Default(0)
            .Control(TYPE_SINGLECHECKBOX, {1669});
        return d;
    }();
    return *desc;
}

bool AdoptExternalGuidesModifier::IsValidControlNode(INode* node, ReferenceMaker* owner)
{
    if (!node)
        return false;
    auto* modifier = dynamic_cast<AdoptExternalGuidesModifier*>(owner);
    if (modifier && FindDependentNode(modifier) == node)
        return false;
    Interface* core = GetCOREInterface();
    return aed::HairOfObject(node->EvalWorldState(core ? core->GetTime() : 0).obj) != nullptr;
}

AdoptExternalGuidesModifier::AdoptExternalGuidesModifier(bool loading)
    : CurveStrandModifier(ClassRow, 0, CloneAs::New), restorePending_(loading)
{
    BlockDescription();
    if (ClassDesc2* desc = Descriptor())
        desc->MakeAutoParamBlocks(this);
}

AdoptExternalGuidesModifier::~AdoptExternalGuidesModifier() = default;

const std::map<std::string, int32_t>& AdoptExternalGuidesModifier::GetParameterNameMap() const
{
    static const std::map<std::string, int32_t> names = MakeParameterNameMap({
        {"strandGroupPattern", Parameter_StrandGroupPattern},
        {"amount", Parameter_Amount},
        {"controlPoint", Parameter_ControlPoint},
        {"matchControlStrandsByDistance", Parameter_MatchControlStrandsByDistance},
    });
    return names;
}

void AdoptExternalGuidesModifier::RefreshViews(TimeValue t)
{
    NotifyDependents(FOREVER, PART_DISPLAY, REFMSG_CHANGE);
    KavrChanUserMod::RefreshViews(t);
}

void AdoptExternalGuidesModifier::OnBlockChanged(ParamID id)
{
    if (id == Parameter_ControlPoint || id == Parameter_MatchControlStrandsByDistance)
        InvalidateBindings();
}

void AdoptExternalGuidesModifier::StoreReferenceHair()
{
    if (!referenceHair_ || !parameterBlock)
        return;
    const Tavrin::Plugins::Kavrilon::HairBase& hair = *referenceHair_;
    const int32_t strands = hair.GetStrandCount();
    std::vector<int32_t> topology;
    if (hair.UsesStrandTopology()) {
        std::vector<Tavrin::Kavrilon::StrandTopology> layout(static_cast<size_t>(strands));
        if (strands > 0)
            hair.GetStrandTopologies(0, strands, layout.data());
        for (const auto& strand : layout) {
            topology.push_back(strand.firstVertexIndex);
            topology.push_back(strand.pointCount);
        }
    } else {
        topology.push_back(hair.GetGlobalStrandPointCount());
    }
    std::vector<Vector3> vertices(static_cast<size_t>(hair.GetVertexCount()));
    if (!vertices.empty())
        hair.GetVertices(0, static_cast<int32_t>(vertices.size()), vertices.data(), aed::Space::Object);
    std::vector<int32_t> ids(static_cast<size_t>(strands));
    if (strands > 0)
        Tavrin::Kavrilon::GetStrandIdsOrIndices(hair, 0, strands, ids.data());
    SetIntTab(parameterBlock, Parameter_ReferenceHairTopology, topology);
    SetIntTab(parameterBlock, Parameter_ReferenceHairStrandIds, ids);
    SetPoint3Tab(parameterBlock, Parameter_ReferenceHairVertices, vertices);
}

void AdoptExternalGuidesModifier::RestoreReferenceHair(bool controlHasIds)
{
    if (referenceHair_ || !parameterBlock)
        return;
    std::vector<int32_t> topology;
    std::vector<int32_t> ids;
    std::vector<Vector3> vertices;
    GetIntTab(parameterBlock, Parameter_ReferenceHairTopology, topology);
    GetIntTab(parameterBlock, Parameter_ReferenceHairStrandIds, ids);
    GetPoint3Tab(parameterBlock, Parameter_ReferenceHairVertices, vertices);
    if (topology.empty() || ids.empty() || vertices.empty())
        return;
    std::vector<Tavrin::Kavrilon::StrandTopology> layout;
    int32_t uniform = 0;
    if (!aed::AdoptTablesDescribeStrands(topology, vertices.size(), ids.size(), layout, uniform)) {
        // A table of a damaged scene would make strands outside the vertices.
        TAVRIN_LOG_WARNING("Adopt External Guides: the stored reference strands are inconsistent and are not used");
        return;
    }
    auto hair = std::make_unique<Hair>();
    hair->SetUsesStrandIds(controlHasIds);
    const auto strandCount = static_cast<int32_t>(ids.size());
    if (uniform > 0) {
        hair->SetUsesStrandTopology(false);
        hair->SetGlobalStrandPointCount(uniform);
        hair->SetStrandCount(strandCount);
    } else {
        hair->SetUsesStrandTopology(true);
        hair->SetStrandCount(strandCount);
        hair->SetStrandTopologies(0, strandCount, layout.data());
    }
    if (controlHasIds)
        hair->SetStrandIds(0, strandCount, ids.data());
    hair->SetCoordinateSpace(aed::Space::Object);
    hair->SetVertexCount(static_cast<int32_t>(vertices.size()));
    hair->SetVertices(0, static_cast<int32_t>(vertices.size()), vertices.data(), aed::Space::Object);
    referenceHair_ = std::move(hair);
}

void AdoptExternalGuidesModifier::ClearReferenceHair()
{
    if (parameterBlock) {
        parameterBlock->ZeroCount(Parameter_ReferenceHairTopology);
        parameterBlock->ZeroCount(Parameter_ReferenceHairVertices);
        parameterBlock->ZeroCount(Parameter_ReferenceHairStrandIds);
    }
    InvalidateBindings();
}

void AdoptExternalGuidesModifier::ClearControl()
{
    if (!parameterBlock)
        return;
    parameterBlock->SetValue(Parameter_ControlObject, 0, static_cast<ReferenceTarget*>(nullptr));
    ClearReferenceHair();
}

void AdoptExternalGuidesModifier::Evaluate(TimeValue t, ModContext& mc, ObjectState* os, INode* node)
{
    using A = Tavrin::Plugins::Kavrilon::AdoptExternalGuides;
    Tavrin::Kavrilon::IHair* hair = GetStrandHair(os);
    if (!TAVRIN_CHECK(hair != nullptr, "hair != nullptr") || !parameterBlock)
        return;
    UpdateChannels(hair);
    Interval validity = GetValidity(t);

    auto* data = dynamic_cast<Data*>(mc.localData);
    if (!data) {
        data = new Data();
        mc.localData = data;
    }
    if (!data->adopt)
        data->adopt = std::make_unique<A>();
    A& adopt = *data->adopt;
    {
        EvaluationScope scope(*this, t, validity);
        Tavrin::Core::CopyParameters(*this, adopt, A::GetOperatorDefinition());
    }
    {
        const MCHAR* text = parameterBlock->GetStr(Parameter_StrandGroupPattern, t);
        bool supported = true;
        const int32_t group = aed::AdoptGroupOfPattern(text ? std::string(text) : std::string(), supported);
        if (!supported)
            TAVRIN_LOG_WARNING("Adopt External Guides: the strand group \"{}\" is not a group number; every guide follows",
                               text ? text : "");
        adopt.SetValue(A::StrandGroup, group);
    }

    INode* control = nullptr;
    parameterBlock->GetValue(Parameter_ControlObject, t, control, validity);
    if (!control) {
        referenceHair_.reset();
        StoreQuietly([&] { ClearReferenceHair(); });
        return;
    }
    const ObjectState controlState = control->EvalWorldState(t, true);
    Tavrin::Kavrilon::IHair* controlHair = aed::HairOfObject(controlState.obj);
    const Geometry::Matrix34 controlTM = ToMatrix34(control->GetObjectTM(t, &validity));

    INode* modifierNode = node ? node : FindDependentNode(this);
    if (!TAVRIN_CHECK(modifierNode != nullptr, "modifierNode != nullptr"))
        return;
    if (controlState.obj)
        validity &= controlState.obj->ObjectValidity(t);
    const Geometry::Matrix34 current = Geometry::Inverse(ToMatrix34(modifierNode->GetObjectTM(t))) * controlTM;

    if (restorePending_) {
        RestoreReferenceHair(!controlHair || controlHair->HasStrandIds());
        restorePending_ = false;
    }
    if (!controlHair) {
        TAVRIN_LOG_WARNING("Control or reference hair cannot be retrieved");
        return;
    }
    auto* controlBase = dynamic_cast<Tavrin::Plugins::Kavrilon::HairBase*>(controlHair);
    if (!referenceHair_ && controlBase) {
        referenceHair_ = controlBase->Clone(true, true, true, true);
        StoreQuietly([&] {
            parameterBlock->SetValue(Parameter_ReferenceObjectToWorldTransform, t, ToMatrix3(current));
            StoreReferenceHair();
        });
        InvalidateBindings();
    }
    if (!referenceHair_) {
        TAVRIN_LOG_WARNING("Control or reference hair cannot be retrieved");
        return;
    }
    Matrix3 stored;
    parameterBlock->GetValue(Parameter_ReferenceObjectToWorldTransform, t, stored, validity);
    const Geometry::Matrix34 reference = ToMatrix34(stored);

    // Bindings hold for the guides they were made for: another layout binds again.
    const uint64_t topologyHash = hair->GetTopologyHash();
    if (data->boundGeneration != bindingGeneration_ || data->boundTopologyHash != topologyHash ||
        data->boundStrandCount != hair->GetStrandCount() || data->boundVertexCount != hair->GetVertexCount())
        data->bindingsValid = false;
    if (!data->bindingsValid) {
        data->bindingsValid = adopt.CreateReferenceBindings(*hair, *referenceHair_, reference) &&
                              adopt.MapVerticesToControl(*referenceHair_, *controlHair);
        data->boundGeneration = bindingGeneration_;
        data->boundTopologyHash = topologyHash;
        data->boundStrandCount = hair->GetStrandCount();
        data->boundVertexCount = hair->GetVertexCount();
        if (!data->bindingsValid) {
            TAVRIN_LOG_WARNING("{}", aed::kBindingFailed);
            return;
        }
    }
    data->bindingsValid = adopt.Apply(*hair, *controlHair, current);
    if (data->bindingsValid)
        os->obj->UpdateValidity(GEOM_CHAN_NUM, validity);
    else
        TAVRIN_LOG_WARNING("{}", aed::kBindingFailed);
}

INT_PTR AdoptExternalGuidesModifier::OpsDlgProc::DlgProc(TimeValue, IParamMap2* map, HWND, UINT message, UINT_PTR wParam,
                                                         INT_PTR)
{
    IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
    auto* modifier = block ? dynamic_cast<AdoptExternalGuidesModifier*>(block->GetOwner()) : nullptr;
    if (!modifier)
        return 0;
    RunHostEntry("Adopt External Guides rollout", [&] {
        if (message == WM_COMMAND && LOWORD(wParam) == IDC_CLEAR)
            modifier->ClearControl();
    });
    return 0;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
