#pragma once
// "Braid Guides": guides that braid a few strands around the object's Z axis, from one of five
// presets, with the braid's scale and phase shaped along its length by two curves.

#include <memory>

#include "hair/braider.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/qtdiagramusermodifier.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"
#include "plugins/autodesk/max/modifiers/defaultmodifier.h"
#include "plugins/autodesk/max/singleclickcreatemousecallback.h"

class ParamBlockDesc2;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

constexpr Class_ID BraidGuidesObjectClassId(0xE75DB463, 0x2DF43B9E);

class BraidGuidesObject : public QtDiagramUserModifier<GuidesObject>, public ISingleClickCreateMouseCallBackUser {
public:
    enum ParameterId : ParamID {
        Parameter_PresetIndex = 0,
        Parameter_Length = 1,
        Parameter_PointCount = 2,
        Parameter_Frequency = 3,
        Parameter_Scale = 4,
        Parameter_VerticalScale = 5,
        Parameter_Phase = 6,
        Parameter_ScaleCurveData = 8,
        Parameter_PhaseCurveData = 10,
    };
    static constexpr int ClassRow = 63;

    // The values rollout: the parameter map does all of it.
    class OpsDlgProc : public KavrObjBaseDlgProc {
    public:
        INT_PTR DlgProc(TimeValue, IParamMap2*, HWND, UINT, UINT_PTR, INT_PTR) override { return FALSE; }
    };

    explicit BraidGuidesObject(bool loading = false);
    ~BraidGuidesObject() override;

    Class_ID ClassID() override { return BraidGuidesObjectClassId; }
    void GetClassName(MSTR& name, bool localized = true) const override;
    MSTR GetObjectName() { MSTR name; GetClassName(name); return name; }
    void InitNodeName(MSTR& name) override { name = "BraidGuidesObject"; }
    bool IsSubClassOf(Class_ID classID) override;
    void DeleteThis() override { delete this; }
    BOOL HasViewDependentBoundingBox() override { return TRUE; }

    RefResult NotifyRefChanged(const Interval& changeInterval, RefTargetHandle target, PartID& part, RefMessage message,
                               bool propagate) override;
    ReferenceTarget* Clone(RemapDir& remap) override;
    void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev);
    void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next);
    CreateMouseCallBack* GetCreateMouseCallBack() override;
    void OnCreation(bool) override {}

    void UpdateGuides(TimeValue t, Interval& valid, INode* node) override;

    static ParamBlockDesc2& BlockDescription();

    std::unique_ptr<Tavrin::Kavrilon::Braider> braider;
    int32_t cachedPreset = -1;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
