#pragma once
// The hair map: a 3D map for the hair renderers, whose shade contexts carry the strand index
// (FaceNumber) and the position along the strand (the third texture coordinate). It caches its
// block at every Update and evaluates with guidechannelcolour's core, so evaluation keeps no
// per-call state in the object and can run on several render threads.

#include "platform/max/maps/tex3d.h"
#include "platform/max/pblock/paramtypes.h"
#include "plugins/autodesk/max/legacy/guidechannelcolour.h"

class IParamBlock2;
class ParamBlockDesc2;

constexpr Class_ID GuideChannelTexmapClassId(0x0AAC0BD3, 0x335B0C17);
// The scene object whose first child's strands a map reads instead of its own.
constexpr Class_ID GuideChannelParentObjectClassId(0x1AD95D8A, 0x39B46C74);

class GuideChannelTexmap : public Tex3D {
public:
    enum Param : ParamID {
        Coords = 0,
        RootCol,
        RootMap,
        TipCol,
        TipMap,
        HueVar,
        ValVar,
        ChanType,
        ChanInd,
        ChanSpan,
        Map1On,
        Col1,
        Map1,
        Map2On,
        Col2,
        Map2,
    };
    static constexpr int kSubMapCount = 4;

    GuideChannelTexmap();
    ~GuideChannelTexmap() override;
    static ParamBlockDesc2& BlockDescription();

    Class_ID ClassID() override { return GuideChannelTexmapClassId; }
    void GetClassName(MSTR& name, bool localized = true) const override;

    int NumSubs() override { return kSubMapCount + 2; }
    Animatable* SubAnim(int i) override;
    MSTR SubAnimName(int i, bool localized = true) override;
    int SubNumToRefNum(int subNum) override { return subNum; }
    int NumRefs() override { return kSubMapCount + 2; }
    RefTargetHandle GetReference(int i) override;
    void SetReference(int i, RefTargetHandle target) override;
    int NumParamBlocks() override { return 1; }
    IParamBlock2* GetParamBlock(int i) override;
    IParamBlock2* GetParamBlockByID(BlockID id) override;
    RefResult NotifyRefChanged(const Interval& changeInterval, RefTargetHandle target, PartID& part,
                               RefMessage message, bool propagate) override;
    ReferenceTarget* Clone(RemapDir& remap) override;

    int NumSubTexmaps() override { return kSubMapCount; }
    Texmap* GetSubTexmap(int i) override;
    void SetSubTexmap(int i, Texmap* map) override;
    int SubTexmapOn(int) override { return TRUE; }
    MSTR GetSubTexmapSlotName(int i, bool localized = true) override;

    void Update(TimeValue t, Interval& valid) override;
    void Reset() override;
    Interval Validity(TimeValue) override { return validity; }
    XYZGen* GetTheXYZGen() override { return coordinates; }
    ULONG Requirements(int subMtlNum) override;
    ULONG LocalRequirements(int subMtlNum) override;

    // The material editor's rollouts: the block's automatic rollout and the coordinates' own.
    ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;
    BOOL SetDlgThing(ParamDlg* dlg) override;

    AColor EvalColor(ShadeContext& sc) override;
    float EvalMono(ShadeContext& sc) override;
    Point3 EvalNormalPerturb(ShadeContext&) override { return Point3(0.0f, 0.0f, 0.0f); }

    // The values of the last Update.
    const GuideChannelSettings& Settings() const { return settings_; }

    XYZGen* coordinates = nullptr;
    // Always empty: the host updates the map before every evaluation.
    Interval validity = NEVER;
    IParamBlock2* pblock = nullptr;
    Texmap* subMaps[kSubMapCount] = {nullptr, nullptr, nullptr, nullptr};

private:
    GuideChannelSettings settings_;
};
