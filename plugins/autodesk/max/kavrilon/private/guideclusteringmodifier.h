#pragma once
// "Kv Strand Clustering": pulls every hair strand towards the guide it was interpolated from by a
// cluster amount shaped along the strand, twists it about the guide (its own curve along the
// strand) and optionally gathers it into wisps. It needs hair that knows its guides; other input
// is left as it is, with a message in the listener.

#include <map>
#include <string>

#include "plugins/autodesk/max/kavrcore/kavrchanusermod.h"
#include "plugins/autodesk/max/kavrilon/private/curvestrandmodifier.h"
#include "standalone/host/serializableoperator.h"
#include "standalone/operators/guideeditingparams.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

constexpr Class_ID GuideClusteringModifierClassId(0x261C2745, 0x5662059E);

class GuideClusteringModifier
    : public CurveStrandModifier,
      public KavrChanUserMod,
      public Tavrin::Plugins::Kavrilon::IGroomOperator,
      public Tavrin::Plugins::Kavrilon::Standalone::Host::ITypedParamStructMapableSerializableOperator<
          Tavrin::Plugins::Kavrilon::Standalone::Operators::GuideClusteringParams> {
public:
    enum ParameterId : ParamID {
        Parameter_DiagData = 0,
        Parameter_ClusterMap = 1,
        Parameter_ClusterChannel = 2,
        Parameter_ClusterAmount = 3,
        Parameter_TwistMap = 4,
        Parameter_TwistChannel = 5,
        Parameter_TwistAmount = 6,
        Parameter_UseWisps = 7,
        Parameter_WispSize = 8,
        Parameter_WispOffset = 9,
        Parameter_WispSizeMap = 10,
        Parameter_WispSizeChannel = 11,
        Parameter_StrandGroup = 13,
        Parameter_TwistDiagData = 14,
    };
    enum : int {
        IDD_STRAND_CLUSTERING = 160,
        IDC_CLUSTER_CHANNEL = 1232,
        IDC_TWIST_CHANNEL = 1236,
        IDC_WISP_SIZE_CHANNEL = 1244,
    };
    static constexpr int ClassRow = 20;
    // The two diagrams: the cluster amount and the twist along the strand.
    enum : int { Diagram_Cluster = 0, Diagram_Twist = 1 };

    class OpsDlgProc : public KavrObjBaseDlgProc {
    public:
        INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam, INT_PTR lParam) override;
    };

    // The loading flag is not looked at: both default curves are written, and a load or clone then
    // replaces them from the block.
    explicit GuideClusteringModifier(bool loading = false);

    void RefreshViews(TimeValue t) override;
    Tavrin::Core::IParameterContainer* GetParameterContainer() override { return this; }
    const std::map<std::string, int32_t>& GetParameterNameMap() const override;
    void MapParamStruct(Tavrin::Plugins::Kavrilon::Standalone::Host::ParamStructMapper& mapper,
                        Tavrin::Plugins::Kavrilon::Standalone::Operators::GuideClusteringParams& params) override;

    static ParamBlockDesc2& BlockDescription();
    // Both curves start alike; the outer knots are phantom ends.
    static const std::vector<CurveDiagramKnot>& DefaultCurveKnots();

protected:
    void Evaluate(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;
    std::vector<CurveDiagramKnot> DefaultKnots(int) const override { return DefaultCurveKnots(); }
    void OnBlockChanged(ParamID id) override;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
