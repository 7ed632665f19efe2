#pragma once
// "Kv Adopt External Guides": the guides follow the strands of another hair or guides node, the
// control. Picking it captures a reference copy of its strands, stored in the block; every guide
// is bound to reference strands and then moved by the change between the reference and the
// control's current strands. Bindings belong to each node the modifier is applied to.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/max/pipeline/modifier.h"
#include "plugins/autodesk/max/kavrcore/kavrchanusermod.h"
#include "plugins/autodesk/max/kavrilon/private/curvestrandmodifier.h"

namespace Tavrin::Plugins::Kavrilon {
class AdoptExternalGuides;
class HairBase;
}

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

constexpr Class_ID AdoptExternalGuidesModifierClassId(0xBE283415, 0xCC11B179);

class AdoptExternalGuidesModifier : public CurveStrandModifier,
                                    public KavrChanUserMod,
                                    public Tavrin::Plugins::Kavrilon::IGroomOperator {
public:
    enum ParameterId : ParamID {
        Parameter_StrandGroupPattern = 0,
        Parameter_Amount = 1,
        Parameter_ControlObject = 2,
        Parameter_ReferenceObjectToWorldTransform = 3,
        Parameter_ReferenceHairTopology = 4,
        Parameter_ReferenceHairStrandIds = 5,
        Parameter_ReferenceHairVertices = 6,
        Parameter_ControlPoint = 7,
        Parameter_MatchControlStrandsByDistance = 8,
    };
    enum : int { IDD_ADOPT_EXTERNAL_GUIDES = 519, IDC_CLEAR = 1532, IDC_PICK = 1602 };
    static constexpr int ClassRow = 61;

    class OpsDlgProc : public KavrObjBaseDlgProc {
    public:
        INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam, INT_PTR lParam) override;
    };

    // Per node: its operator with the bindings made for that node's guides, and what they were
    // made for, so that a changed layout binds again.
    class Data : public LocalModData {
    public:
        Data();
        ~Data() override;
        // A clone binds afresh.
        LocalModData* Clone() override { return new Data(); }
        std::unique_ptr<Tavrin::Plugins::Kavrilon::AdoptExternalGuides> adopt;
        bool bindingsValid = false;
        uint64_t boundGeneration = 0;
        uint64_t boundTopologyHash = 0;
        int32_t boundStrandCount = -1;
        int32_t boundVertexCount = -1;
    };

    explicit AdoptExternalGuidesModifier(bool loading = false);
    ~AdoptExternalGuidesModifier() override;

    void RefreshViews(TimeValue t) override;
    Tavrin::Core::IParameterContainer* GetParameterContainer() override { return this; }
    const std::map<std::string, int32_t>& GetParameterNameMap() const override;

    // The captured copy of the control strands, null before a capture or restore.
    const Tavrin::Plugins::Kavrilon::HairBase* ReferenceHair() const { return referenceHair_.get(); }
    // The tables of the block from the reference hair, and back (only when none is held; tables
    // that cannot describe strands are refused with a warning and build nothing). The stored ids
    // are strand indices when the control had no ids, and are restored as ids only for a control
    // that has them: the binding pairs strands by ids only when both sides have them.
    void StoreReferenceHair();
    void RestoreReferenceHair(bool controlHasIds = true);
    // Empties the tables and makes every node bind again.
    void ClearReferenceHair();
    // The "Clear" button: no control, no reference.
    void ClearControl();

    static ParamBlockDesc2& BlockDescription();
    // Any node with strands other than the one the modifier is applied to.
    static bool IsValidControlNode(INode* node, ReferenceMaker* owner);

protected:
    void Evaluate(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;
    void OnBlockChanged(ParamID id) override;

private:
    void InvalidateBindings() { ++bindingGeneration_; }

    std::unique_ptr<Tavrin::Plugins::Kavrilon::HairBase> referenceHair_;
    bool restorePending_ = false;
    uint64_t bindingGeneration_ = 1;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
