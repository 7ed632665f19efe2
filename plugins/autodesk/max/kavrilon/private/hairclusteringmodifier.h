#pragma once
// "Kv Hair Clustering": dense hair gathered into clusters along a shape drawn in the rollout's
// diagram. Choosing clusters is random and costly, so every node keeps a viewport and a render
// clusterer between evaluations; the render clusters can be remembered in the block so every
// render of the scene uses the same ones.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "operators/shaping/clustershapecurve.h"
#include "operators/shaping/hairclustering.h"
#include "operators/shaping/rendersettings.h"
#include "platform/max/core/notify.h"
#include "platform/max/fp/interface.h"
#include "platform/max/pipeline/modifier.h"
#include "platform/win32/windef.h"
#include "plugins/autodesk/max/kavrcore/kavrchanusermod.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvediagramhelpers.h"
#include "plugins/autodesk/max/kavrilon/private/curvestrandmodifier.h"
#include "standalone/host/serializableoperator.h"
#include "standalone/operators/guideeditingparams.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

constexpr Class_ID HairClusteringModifierClassId(0x5EAFBBD4, 0x1BED83BF);
constexpr Interface_ID HairClusteringModifierInterfaceId(0xC1FF799E, 0xBF5861F3);

// The cluster shape diagram's editing: knots picked, added, dragged and deleted with the mouse on
// the shape of its owner, and the shape painted. Diagram space runs from 0 (root) to 1 (tip) across
// and from -2 to 2 upwards.
class KavrClustDiagramWindowProcHelper {
public:
    virtual ~KavrClustDiagramWindowProcHelper() = default;

    // The procedure of windows of the class "KavrClustDiagram": messages go to the helper whose
    // pointer the window holds in GWLP_USERDATA, else to DefWindowProc.
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    void OnLeftButtonDown(HWND window, WPARAM wParam, LPARAM lParam);
    void OnLeftButtonUp(HWND window, WPARAM wParam, LPARAM lParam);
    void Paint(HWND window);
    void OnMouseMove(HWND window, WPARAM wParam, LPARAM lParam);
    void OnRightButtonDown(HWND window, WPARAM wParam, LPARAM lParam);
    DiagramPoint GetMousePoint(HWND window, WPARAM wParam, LPARAM lParam) const;

    bool IsDragging() const { return dragging_; }
    PixelOffset GetPanOffset() const { return panOffset_; }

protected:
    virtual Tavrin::Plugins::Kavrilon::ClusterShapeCurve& EditedShape() = 0;
    virtual bool DynamicUpdateOn() = 0;
    virtual void RefreshDiagramViews() = 0;

private:
    bool dragging_ = false;
    bool panning_ = false;
    PixelOffset panAnchor_;
    PixelOffset panOffset_;
};

// The y of a point (u, y, 0) moved by the shape at u (the stem frame at (u, 0, 0)).
float ClusterShapeDisplacedY(const Tavrin::Plugins::Kavrilon::ClusterShapeCurve& shape, float u, float y);

class HairClusteringModifierFPInterface : public FPMixinInterface {
public:
    FPInterfaceDesc* GetDescByID(Interface_ID id) override;
    Interface_ID GetMixinID() override { return HairClusteringModifierInterfaceId; }

protected:
    FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* params) override;
    virtual void GenerateClusters() = 0;
    virtual void ClearClusters() = 0;
};

class HairClusteringModifier : public CurveStrandModifier,
                               public HairClusteringModifierFPInterface,
                               public Tavrin::Plugins::Kavrilon::RenderRepresentable,
                               public KavrClustDiagramWindowProcHelper,
                               public KavrChanUserMod,
                               public Tavrin::Plugins::Kavrilon::IGroomOperator,
                               public Tavrin::Plugins::Kavrilon::Standalone::Host::ITypedParamStructMapableSerializableOperator<
                                   Tavrin::Plugins::Kavrilon::Standalone::Operators::HairClusteringParams> {
public:
    enum ParameterId : ParamID {
        Parameter_ClustInd = 0,
        Parameter_ClustRange = 1,
        Parameter_GlobKnotsPos = 2,
        Parameter_GlobKnotsTM = 3,
        Parameter_GenCount = 4,
        Parameter_GenSeed = 5,
        Parameter_DynUpdate = 6,
        Parameter_ClustMap = 7,
        Parameter_Thresh = 8,
        Parameter_ThreshMap = 9,
        Parameter_UseUV = 10,
        Parameter_CachedClusterIndices = 11,
        Parameter_CachedStrandClusterIndices = 12,
        Parameter_UseRenderCache = 13,
        Parameter_StrandGroup = 14,
        Parameter_ClusteringChannel = 15,
    };
    enum : int { IDD_CLUSTERING = 134, IDC_DIAGRAM = 1111, IDC_CLUSTERING_CHANNEL = 1545 };
    static constexpr int ClassRow = 19;

    class OpsDlgProc : public KavrObjBaseDlgProc {
    public:
        INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam, INT_PTR lParam) override;
    };

    // Per node: a viewport and a render clusterer with their clusters, kept between evaluations.
    class Data : public LocalModData {
    public:
        Data();
        Data(const Data& other);
        Data& operator=(const Data&) = delete;
        ~Data() override;
        // Registered for the pre-save notification as a constructed one is.
        LocalModData* Clone() override { return new Data(*this); }
        void Apply(TimeValue t, ObjectState* os, HairClusteringModifier* modifier);
        void RequestViewportRegeneration() { regenerateViewport = true; }
        void ClearAllClusters();
        // Writes the owner's knots into its block before a save.
        static void NotifyPreSave(void* param, NotifyInfo* info);

        HairClusteringModifier* owner_ = nullptr;
        Tavrin::Plugins::Kavrilon::HairClusterer viewport;
        Tavrin::Plugins::Kavrilon::HairClusterer render;
        int32_t cachedRootCount_ = -1;
        bool initialized = false;
        bool regenerateViewport = true;

    private:
        std::shared_ptr<HostTextureMap> clusterMapHolder_;
        std::shared_ptr<HostTextureMap> thresholdMapHolder_;
        friend class HairClusteringModifier;
    };

    explicit HairClusteringModifier(bool loading = false);
    ~HairClusteringModifier() override;

    ReferenceTarget* Clone(RemapDir& remap) override;
    int HasUVW() override { return 1; }
    void SetGenUVW(BOOL) override {}
    void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
    void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
    int RenderBegin(TimeValue t, ULONG flags = 0) override;
    int RenderEnd(TimeValue t) override;
    // A changed flag makes the stack evaluate in the other mode.
    bool SetRenderingScene(bool rendering, bool invalidate) override;
    BaseInterface* GetInterface(Interface_ID id) override;
    using CurveStrandModifier::GetInterface;
    void OnCurveDiagramsLoaded() override;

    void RefreshViews(TimeValue t) override;
    Tavrin::Core::IParameterContainer* GetParameterContainer() override { return this; }
    const std::map<std::string, int32_t>& GetParameterNameMap() const override;
    // The knot curve is no float array of the container: reads leave it, writes are ignored.
    using CurveStrandModifier::GetValue;
    using CurveStrandModifier::SetValue;
    void GetValue(int32_t index, std::vector<float>& values) const override;
    void SetValue(int32_t index, Span<const float> values) override;
    void MapParamStruct(Tavrin::Plugins::Kavrilon::Standalone::Host::ParamStructMapper& mapper,
                        Tavrin::Plugins::Kavrilon::Standalone::Operators::HairClusteringParams& params) override;

    void GenerateClusters() override;
    void ClearClusters() override;

    // The knots between the shape and the block, at time 0.
    void ReadShapeKnots();
    void WriteShapeKnots();
    void SetupClustersFromModifier(Tavrin::Plugins::Kavrilon::HairClusterer& clusterer);
    void ExportClustersToModifier(const Tavrin::Plugins::Kavrilon::HairClusterer& clusterer);
    // The data of the modifier contexts the modify panel shows.
    std::vector<Data*> GetClusteringData() const;

    Tavrin::Plugins::Kavrilon::ClusterShapeCurve& Shape() { return shape_; }
    const Tavrin::Plugins::Kavrilon::ClusterShapeCurve& Shape() const { return shape_; }

    static ParamBlockDesc2& BlockDescription();
    // The modify panel's interface while a hair clustering rollout is open, else null.
    static IObjParam* EditingInterface();

protected:
    void Evaluate(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;
    void OnBlockChanged(ParamID id) override;
    Tavrin::Plugins::Kavrilon::ClusterShapeCurve& EditedShape() override { return shape_; }
    bool DynamicUpdateOn() override;
    void RefreshDiagramViews() override;

private:
    void SetUpClusterer(Data& data, Tavrin::Plugins::Kavrilon::HairClusterer& clusterer, TimeValue t, Interval& validity);

    Tavrin::Plugins::Kavrilon::ClusterShapeCurve shape_;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
