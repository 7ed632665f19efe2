#pragma once
// "Kv Hair Shells": strands rebuilt from a list of shell objects laid out like the distribution
// surface. Every strand keeps its root and gets one point per shell at its root's surface position,
// shells in list order; optionally a strand stops where it would pass back through a shell.

#include "platform/max/fp/interface.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"

class ParamBlockDesc2;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

constexpr Class_ID HairShellsModifierClassId(0x16D6BEA3, 0x48BCA7E3);
constexpr Interface_ID HairShellsModifierInterfaceId(0x64E15816, 0x06CD7B12);

// The scripting mix-in "HairShellsModifier": "AddShell" and "RemoveShell".
class HairShellsModifierFPInterface : public FPMixinInterface {
public:
    FPInterfaceDesc* GetDescByID(Interface_ID id) override;
    Interface_ID GetMixinID() override { return HairShellsModifierInterfaceId; }

    // False for no node, a node already listed or the node the modifier is applied to.
    virtual bool AddShell(INode* node) = 0;
    // False for an index outside the list.
    virtual bool RemoveShell(int index) = 0;

protected:
    FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* params) override;
};

class HairShellsModifier : public GenerationModifier, public HairShellsModifierFPInterface {
public:
    enum ParameterId : ParamID { Parameter_Shells = 0, Parameter_CutPenetrating = 1 };
    enum : int {
        IDD_HAIR_SHELLS = 146,
        IDC_ADD_SHELL = 1165,
        IDC_REMOVE_SHELL = 1166,
        IDC_SHELL_UP = 1167,
        IDC_SHELL_DOWN = 1168,
        IDC_SHELL_LIST = 1169,
        IDC_CUT_PENETRATING = 1183,
        IDC_SHELLS_HELP = 1153,
    };
    static constexpr int ClassRow = 45;

    explicit HairShellsModifier(bool loading = false);
    ~HairShellsModifier() override;

    ChannelMask ChannelsUsed() override { return TOPO_CHANNEL | GEOM_CHANNEL; }
    int HasUVW() override { return 1; }
    ChannelMask ChannelsChanged() override { return OBJ_CHANNELS; }
    Class_ID InputType() override;
    BaseInterface* GetInterface(Interface_ID id) override;
    using GenerationModifier::GetInterface;

    bool AddShell(INode* node) override;
    bool RemoveShell(int index) override;
    // Moves entry index one place up (-1) or down (+1); false when it cannot move.
    bool MoveShell(int index, int direction);

    static ParamBlockDesc2& BlockDescription();

protected:
    void Evaluate(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;

private:
    void RefreshRollout();
};

// The "Shelling Volume" rollout's procedure.
ParamMap2UserDlgProc* GetHairShellsDlgProc();

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
