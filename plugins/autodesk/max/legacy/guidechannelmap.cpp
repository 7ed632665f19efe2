/*
 * Connects the colour core to 3ds Max as a texture map. Update copies the parameter block into
 * settings_ and updates the sub-maps. EvalColor then wraps those settings, the sub-maps and the
 * shade context in a GuideChannelCallInputs on the stack and hands it to
 * EvaluateGuideChannelColour, so Update has to come before evaluation. References are numbered 0
 * for the coordinates, 1 for the block and 2 to 5 for the sub-maps, and cloning, naming and the
 * block's description all rely on that numbering.
 */
#include "plugins/autodesk/max/legacy/guidechannelmap.h"

#include <optional>

#include "hair/hairbasepointdata.h"
#include "hair/hairhelpers.h"
#include "hair/ihair.h"
#include "platform/max/classes/classdesc.h"
#include "platform/max/core/inode.h"
#include "platform/max/mtledit/paramdlg.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pipeline/object.h"
#include "platform/max/refs/remapdir.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/strings.h"

namespace Max = Tavrin::Plugins::Autodesk::Max;

namespace {

constexpr int kGuideChannelRow = 39;
constexpr int kGuideChannelDialog = 190;
// String ids in the order of subMaps: root, tip, map 1, map 2. They are the same ids that label
// the four map parameters in the block.
constexpr int kSlotNames[GuideChannelTexmap::kSubMapCount] = {395, 396, 391, 392};

// The hair under the strand as the colour core reads it.
class GuideChannelHostHair : public GuideChannelHair {
public:
    // Keeps references only, so the hair has to outlive this adapter, which lasts for one shading
    // call.
    GuideChannelHostHair(const Tavrin::Kavrilon::IHair& hair, const Tavrin::Plugins::Kavrilon::HairBase& base)
        : hair_(hair), base_(base)
    {
    }
    int32_t ChannelCount(bool perStrand) override
    {
        using Type = Tavrin::Kavrilon::IHair::StrandDataType;
        return hair_.GetStrandChannelCount(perStrand ? Type::PerStrand : Type::PerVertex);
    }
    int32_t StrandPointCount(int32_t strand) override { return Tavrin::Kavrilon::GetStrandPointCount(hair_, strand); }
    float PointData(int32_t kind, int32_t channel, int32_t strand, int32_t vertex) override
    {
        return Tavrin::Plugins::Kavrilon::GetPointData(base_, kind, channel, strand, vertex);
    }
    Point3 PointData3(int32_t kind, int32_t channel, int32_t strand, int32_t vertex) override
    {
        // Starts at zero so that a read which writes nothing gives black instead of undefined
        // values.
        Tavrin::Geometry::Vector3 v(0.0f);
        Tavrin::Plugins::Kavrilon::GetPointData3(base_, v, kind, channel, strand, vertex);
        return Point3(v[0], v[1], v[2]);
    }

private:
    const Tavrin::Kavrilon::IHair& hair_;
    const Tavrin::Plugins::Kavrilon::HairBase& base_;
};

// The strands' object of the shaded node: the evaluated object, else the node's, else (for the
// parent object class) the first child's.
Tavrin::Kavrilon::IHair* GuideChannelFindHair(ShadeContext& sc)
{
    Object* obj = sc.GetEvalObject();
    INode* node = sc.Node();
    if (obj == nullptr) {
        if (node == nullptr)
            return nullptr;
        obj = node->EvalWorldState(sc.CurTime(), FALSE).obj;
        if (obj == nullptr)
            return nullptr;
    }
    // A parent object holds no strands to shade by itself, so its first child stands in for it.
    // Without a node there is no way to reach that child, even when the context supplied an
    // object.
    if (obj->ClassID() == GuideChannelParentObjectClassId) {
        if (node == nullptr || node->NumberOfChildren() == 0)
            return nullptr;
        INode* child = node->GetChildNode(0);
        // TRUE asks for the child to be evaluated even while it is hidden, unlike the FALSE used
        // for the node itself.
        obj = child != nullptr ? child->EvalWorldState(sc.CurTime(), TRUE).obj : nullptr;
        if (obj == nullptr)
            return nullptr;
    }
    // The class test comes before the interface request. The object is only tested, not converted,
    // so no converted copy has to be deleted.
    if (!obj->CanConvertToType(Max::Kavrilon::StrandsInputTypeClassId))
        return nullptr;
    // GetInterface returns an untyped pointer, so this cast is right only if the object hands out
    // an IHair pointer under this id. A null result passes through to the caller.
    return static_cast<Tavrin::Kavrilon::IHair*>(obj->GetInterface(static_cast<ULONG>(Max::Kavrilon::HairInterfaceId)));
}

// One shading call's view of the map: sub-maps where present, else the cached colours.
class GuideChannelCallInputs : public GuideChannelInputs {
public:
    GuideChannelCallInputs(const GuideChannelSettings& settings, Texmap* const* maps, ShadeContext& sc)
        : settings_(settings), maps_(maps), sc_(sc)
    {
    }
    // A present sub-map wins over the cached colour, and its alpha is dropped. Root and tip have
    // no on switch, unlike the two channel maps below.
    Color Root() override { return maps_[0] != nullptr ? Color(maps_[0]->EvalColor(sc_)) : settings_.rootColour; }
    Color Tip() override { return maps_[1] != nullptr ? Color(maps_[1]->EvalColor(sc_)) : settings_.tipColour; }
    Color First() override
    {
        // Either a cleared check box or an empty slot falls back to the swatch colour.
        return settings_.map1On && maps_[2] != nullptr ? Color(maps_[2]->EvalColor(sc_)) : settings_.colour1;
    }
    Color Second() override
    {
        return settings_.map2On && maps_[3] != nullptr ? Color(maps_[3]->EvalColor(sc_)) : settings_.colour2;
    }
    GuideChannelHair* Hair() override
    {
        // The cast to HairBase below also turns a null hair into a null base, so one test covers a
        // missing hair and a hair of another kind.
        Tavrin::Kavrilon::IHair* hair = GuideChannelFindHair(sc_);
        // The channel reads need the container beneath the interface.
        const auto* base = dynamic_cast<const Tavrin::Plugins::Kavrilon::HairBase*>(hair);
        if (base == nullptr)
            return nullptr;
        // Builds the adapter inside this object, which avoids a heap allocation per shading call.
        // The returned pointer is good until the next Hair call or the end of this object.
        host_.emplace(*hair, *base);
        return &*host_;
    }

private:
    const GuideChannelSettings& settings_;
    Texmap* const* maps_;
    ShadeContext& sc_;
    std::optional<GuideChannelHostHair> host_;
};

// The coordinates' dialog of the last rollouts made, which SetDlgThing binds to a map's own.
ParamDlg* guideChannelCoordinatesDlg = nullptr;

}  // namespace

ParamBlockDesc2& GuideChannelTexmap::BlockDescription()
{
    // Built on first use and kept for the rest of the process; the lambda runs once, even with
    // several threads calling.
    static ParamBlockDesc2* desc = [] {
        // The final 1 is the reference number at which P_AUTO_CONSTRUCT places the block, and has
        // to match the slot that SetReference gives to pblock.
        auto* d = new ParamBlockDesc2(0, "params", 0, Max::TableDescriptor(kGuideChannelRow), P_AUTO_CONSTRUCT | P_AUTO_UI, 1);
        d->AddMap({0, kGuideChannelDialog, 383, 4000, nullptr, 0});
        // OwnersRef leaves the target in the map's own reference instead of in the block. The maps
        // below use 2 to 5, which is the subMaps index plus 2, so renumbering GetReference means
        // changing these as well.
        d->AddParam(Coords, "coords", TYPE_REFTARG, 0, 149).OwnersRef(0);
        d->AddParam(RootCol, "rootCol", TYPE_RGBA, P_ANIMATABLE, 393).Default(Point3(0.42f, 0.14f, 0.0f)).Control(TYPE_COLORSWATCH, {1384});
        d->AddParam(RootMap, "rootMap", TYPE_TEXMAP, 0, 395).OwnersRef(2).Control(TYPE_TEXMAPBUTTON, {1385});
        d->AddParam(TipCol, "tipCol", TYPE_RGBA, P_ANIMATABLE, 394).Default(Point3(0.97f, 0.94f, 0.82f)).Control(TYPE_COLORSWATCH, {1386});
        d->AddParam(TipMap, "tipMap", TYPE_TEXMAP, 0, 396).OwnersRef(3).Control(TYPE_TEXMAPBUTTON, {1387});
        d->AddParam(HueVar, "hueVar", TYPE_FLOAT, P_ANIMATABLE, 397).Default(0.2f).Range(0.0f, 1.0f).Spinner(EDITTYPE_FLOAT, 1388, 1389, 0.01f);
        d->AddParam(ValVar, "valVar", TYPE_FLOAT, P_ANIMATABLE, 398).Default(0.2f).Range(0.0f, 1.0f).Spinner(EDITTYPE_FLOAT, 1390, 1391, 0.01f);
        // The position in the list is the stored value: 1392 stores 0, no channel, and 1393 stores
        // 3, which GuideChannelModeFromType turns into mode 2.
        d->AddParam(ChanType, "chanType", TYPE_INT, 0, 384).Default(0).Control(TYPE_RADIO, {1392, 1377, 1378, 1393});
        d->AddParam(ChanInd, "chanInd", TYPE_INT, P_ANIMATABLE, 385).Default(0).Range(0, 999).Spinner(EDITTYPE_INT, 1379, 1380, 1.0f);
        // The upper limit of 3 matches the core, which fills at most red, green and blue from
        // channels.
        d->AddParam(ChanSpan, "chanSpan", TYPE_INT, P_ANIMATABLE, 386).Default(1).Range(1, 3).Spinner(EDITTYPE_INT, 1037, 1038, 1.0f);
        d->AddParam(Map1On, "map1On", TYPE_BOOL, P_ANIMATABLE, 387).Default(1).Control(TYPE_SINGLECHECKBOX, {1381});
        d->AddParam(Col1, "col1", TYPE_RGBA, P_ANIMATABLE, 389).Default(Point3(0.0f, 0.0f, 0.0f)).Control(TYPE_COLORSWATCH, {1382});
        d->AddParam(Map1, "map1", TYPE_TEXMAP, 0, 391).OwnersRef(4).Control(TYPE_TEXMAPBUTTON, {1383});
        d->AddParam(Map2On, "map2On", TYPE_BOOL, P_ANIMATABLE, 388).Default(1).Control(TYPE_SINGLECHECKBOX, {1212});
        d->AddParam(Col2, "col2", TYPE_RGBA, P_ANIMATABLE, 390).Default(Point3(1.0f, 1.0f, 1.0f)).Control(TYPE_COLORSWATCH, {1211});
        d->AddParam(Map2, "map2", TYPE_TEXMAP, 0, 392).OwnersRef(5).Control(TYPE_TEXMAPBUTTON, {1120});
        return d;
    }();
    return *desc;
}

GuideChannelTexmap::GuideChannelTexmap()
{
    // Until the first Update the map is a plain root-to-tip blend: no channel and no variation,
    // although the block's own variation defaults are 0.2.
    settings_.map1On = 1;
    settings_.map2On = 1;
    settings_.hueVariation = 0.0f;
    settings_.valueVariation = 0.0f;
    settings_.channelMode = -1;
    settings_.channelIndex = -1;
    settings_.channelSpan = -1;
    // The description has to exist before MakeAutoParamBlocks, which creates blocks from the
    // descriptions its class descriptor knows.
    BlockDescription();
    if (ClassDesc2* desc = Max::TableDescriptor(kGuideChannelRow))
        desc->MakeAutoParamBlocks(this);
    Reset();
}

GuideChannelTexmap::~GuideChannelTexmap() = default;

void GuideChannelTexmap::GetClassName(MSTR& name, bool) const { name = GetString(382); }

Animatable* GuideChannelTexmap::SubAnim(int i) { return GetReference(i); }

MSTR GuideChannelTexmap::SubAnimName(int i, bool localized)
{
    if (i == 0)
        return MSTR(GetString(149));
    if (i == 1)
        return MSTR(GetString(4));
    // Sub-animation 2 is slot 0. Numbers past the last slot get an empty name from the range test
    // there.
    return GetSubTexmapSlotName(i - 2, localized);
}

RefTargetHandle GuideChannelTexmap::GetReference(int i)
{
    if (i == 0)
        return coordinates;
    if (i == 1)
        return pblock;
    return i >= 2 && i < kSubMapCount + 2 ? subMaps[i - 2] : nullptr;
}

// Called by the host's reference system to store the pointer. A target of the wrong type, or null,
// clears the slot through dynamic_cast.
void GuideChannelTexmap::SetReference(int i, RefTargetHandle target)
{
    if (i == 0) {
        coordinates = dynamic_cast<XYZGen*>(target);
    } else if (i == 1) {
        pblock = dynamic_cast<IParamBlock2*>(target);
        // A cloned or loaded block names its owner's references through its owner.
        if (pblock != nullptr)
            pblock->SetOwner(this);
    } else if (i >= 2 && i < kSubMapCount + 2) {
        subMaps[i - 2] = dynamic_cast<Texmap*>(target);
    }
}

IParamBlock2* GuideChannelTexmap::GetParamBlock(int i) { return i == 0 ? pblock : nullptr; }

IParamBlock2* GuideChannelTexmap::GetParamBlockByID(BlockID id)
{
    return pblock != nullptr && pblock->ID() == id ? pblock : nullptr;
}

// Changes do not mark settings_ as stale here, because validity stays NEVER and the values are
// read again at the next Update.
RefResult GuideChannelTexmap::NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, bool)
{
    return REF_SUCCEED;
}

Texmap* GuideChannelTexmap::GetSubTexmap(int i) { return i >= 0 && i < kSubMapCount ? subMaps[i] : nullptr; }

void GuideChannelTexmap::SetSubTexmap(int i, Texmap* map)
{
    if (i >= 0 && i < kSubMapCount)
        ReplaceReference(i + 2, map);
}

MSTR GuideChannelTexmap::GetSubTexmapSlotName(int i, bool)
{
    return i >= 0 && i < kSubMapCount ? MSTR(GetString(kSlotNames[i])) : MSTR();
}

ReferenceTarget* GuideChannelTexmap::Clone(RemapDir& remap)
{
    // The constructor already gives the clone its own coordinates and block, which the next
    // ReplaceReference calls exchange for copies of this map's.
    auto* clone = new GuideChannelTexmap();
    clone->SetName(GetName());
    clone->SetMapChannel(GetMapChannel());
    clone->ReplaceReference(0, remap.CloneRef(coordinates));
    clone->ReplaceReference(1, remap.CloneRef(pblock));
    // Lets the clone evaluate like its source until its own first Update.
    clone->settings_ = settings_;
    clone->validity = NEVER;
    for (int i = 0; i < kSubMapCount; ++i) {
        // Empty slots are skipped because the clone's start out null.
        if (subMaps[i] != nullptr)
            clone->ReplaceReference(i + 2, remap.CloneRef(subMaps[i]));
    }
    BaseClone(this, clone, remap);
    return clone;
}

// Each GetValue narrows valid to the time over which that parameter holds still, so the caller
// ends with the span common to the parameters and sub-maps. Without a block the earlier settings
// stay in force.
void GuideChannelTexmap::Update(TimeValue t, Interval& valid)
{
    if (pblock != nullptr) {
        int chanType = 0, map1On = 1, map2On = 1;
        pblock->GetValue(ChanType, t, chanType, valid);
        // The block stores 0 for no channel while the core expects -1, so chanType 1 becomes mode
        // 0.
        settings_.channelMode = GuideChannelModeFromType(chanType);
        pblock->GetValue(ChanInd, t, settings_.channelIndex, valid);
        pblock->GetValue(ChanSpan, t, settings_.channelSpan, valid);
        pblock->GetValue(RootCol, t, settings_.rootColour, valid);
        pblock->GetValue(TipCol, t, settings_.tipColour, valid);
        pblock->GetValue(Col1, t, settings_.colour1, valid);
        pblock->GetValue(Col2, t, settings_.colour2, valid);
        pblock->GetValue(Map1On, t, map1On, valid);
        pblock->GetValue(Map2On, t, map2On, valid);
        settings_.map1On = map1On;
        settings_.map2On = map2On;
        pblock->GetValue(HueVar, t, settings_.hueVariation, valid);
        pblock->GetValue(ValVar, t, settings_.valueVariation, valid);
    }
    // Sub-maps are updated even when their check box is off, so they are ready for any EvalColor
    // that asks for them.
    for (Texmap* map : subMaps) {
        if (map != nullptr)
            map->Update(t, valid);
    }
}

ParamDlg* GuideChannelTexmap::CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp)
{
    ClassDesc2* desc = Max::TableDescriptor(kGuideChannelRow);
    IAutoMParamDlg* dlg = desc != nullptr ? desc->CreateParamDlgs(hwMtlEdit, imp, this) : nullptr;
    if (dlg == nullptr)
        return nullptr;
    // Remembered so that SetDlgThing can recognise it. Opening another set of rollouts replaces
    // the pointer, and only the newest coordinates dialog is then rebound.
    guideChannelCoordinatesDlg = coordinates != nullptr ? coordinates->CreateParamDlg(hwMtlEdit, imp) : nullptr;
    dlg->AddDlg(guideChannelCoordinatesDlg);
    return dlg;
}

// Called when an open editor moves to another map of this class. The address is compared before
// GetThing is called, so other dialogs are refused without being queried.
BOOL GuideChannelTexmap::SetDlgThing(ParamDlg* dlg)
{
    // A dialog at the address of an ended one is another's: only a coordinates dialog is bound.
    if (dlg == nullptr || dlg != guideChannelCoordinatesDlg || dynamic_cast<XYZGen*>(dlg->GetThing()) == nullptr)
        return FALSE;
    dlg->SetThing(coordinates);
    return TRUE;
}

void GuideChannelTexmap::Reset()
{
    // The first call, from the constructor, finds no coordinates and creates them; later calls
    // reset the existing ones in place.
    if (coordinates != nullptr)
        coordinates->Reset();
    else
        ReplaceReference(0, GetNewDefaultXYZGen());
    validity = NEVER;
}

ULONG GuideChannelTexmap::Requirements(int subMtlNum)
{
    return coordinates != nullptr ? coordinates->Requirements(subMtlNum) : 0;
}

ULONG GuideChannelTexmap::LocalRequirements(int subMtlNum)
{
    return coordinates != nullptr ? coordinates->LocalRequirements(subMtlNum) : 0;
}

AColor GuideChannelTexmap::EvalColor(ShadeContext& sc)
{
    // Leaves before the inputs are built, which is why the core is handed a literal true below.
    if (!sc.doMaps)
        return AColor(0.0f, 0.0f, 0.0f, 0.0f);
    // Lives on the stack, so render threads share no adapter and only read settings_ and the
    // sub-map pointers.
    GuideChannelCallInputs inputs(settings_, subMaps, sc);
    return EvaluateGuideChannelColour(settings_, true, sc.UVW(0).z, sc.FaceNumber(), inputs);
}

float GuideChannelTexmap::EvalMono(ShadeContext& sc)
{
    const AColor c = EvalColor(sc);
    // A plain average without alpha: the default root colour gives (0.42 + 0.14 + 0) / 3, about
    // 0.19, and a failed channel read gives 0.
    return (c.r + c.g + c.b) / 3.0f;
}
