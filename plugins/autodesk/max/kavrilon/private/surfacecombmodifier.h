#pragma once
// "Kv Surface Comb": strands turned along their distribution surface towards, away from or along
// sinks the artist places on it, and bent off it by a slope curve. One operator for the modifier's
// whole life holds the sinks and the per-vertex comb field; the block's tables mirror them for
// saving, loading, cloning and records. Sinks are the sub-objects ("Sinks", "Sink Tips"), each
// node keeping its own selection of the one sink list.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "operators/shaping/surfacecomb.h"
#include "platform/max/fp/interface.h"
#include "platform/max/interaction/commandmode.h"
#include "platform/max/pipeline/modifier.h"
#include "platform/max/undo/restoreobj.h"
#include "platform/max/values/bitarray.h"
#include "plugins/autodesk/max/kavrcore/kavrchanusermod.h"
#include "plugins/autodesk/max/kavrilon/private/curvestrandmodifier.h"
#include "standalone/host/serializableoperator.h"
#include "standalone/operators/shapingparams.h"

class Mesh;
struct NotifyInfo;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

constexpr Class_ID SurfaceCombModifierClassId(0x0CF69E6E, 0x1AA4A36B);
constexpr Interface_ID SurfaceCombModifierInterfaceId(0x61E00C1E, 0x774E1AB4);

// The scripting mix-in "SurfaceCombModifier" (functions 0 to 10).
class SurfaceCombModifierFPInterface : public FPMixinInterface {
public:
    enum FunctionId : FunctionID {
        Function_CreateSink = 0,
        Function_AddSink,
        Function_DeleteSink,
        Function_DeleteSelSinks,
        Function_CreateSinkAtCoordinate,
        Function_GetSinkCount,
        Function_IsSinkSelected,
        Function_SetSinkStrength,
        Function_SetSinkType,
        Function_SetSinkLength,
        Function_SetSinkMirrorType,
    };
    FPInterfaceDesc* GetDescByID(Interface_ID id) override;
    Interface_ID GetMixinID() override { return SurfaceCombModifierInterfaceId; }

protected:
    FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* params) override;
    // Runs one function; a refused request throws the script's runtime error before changing anything.
    virtual void RunFunction(FunctionID fid, FPValue& result, FPParams& params) = 0;
};

class SurfaceCombModifier : public CurveStrandModifier,
                            public KavrChanUserMod,
                            public SurfaceCombModifierFPInterface,
                            public Tavrin::Plugins::Kavrilon::IGroomOperator,
                            public Tavrin::Plugins::Kavrilon::Standalone::Host::ITypedParamStructMapableSerializableOperator<
                                Tavrin::Plugins::Kavrilon::Standalone::Operators::SurfaceCombParams> {
public:
    enum ParameterId : ParamID {
        Parameter_DiagData = 0,
        Parameter_SlopeMap = 1,
        Parameter_SurfChaos = 2,
        Parameter_Seed = 3,
        Parameter_ChaosMap = 4,
        Parameter_OrientMap = 5,
        Parameter_OrientType = 6,
        Parameter_AffStr = 7,
        Parameter_SlopeChan = 8,
        Parameter_ChaosChan = 9,
        Parameter_OrientChan = 10,
        Parameter_SinkPts = 11,
        Parameter_SinkInd = 12,
        Parameter_VectCache = 13,
        Parameter_GroupId = 14,
        Parameter_VertexSinkDirections = 15,
        Parameter_VertexFaceAssociations = 16,
        Parameter_ApplyToShape = 17,
        Parameter_ApplyToDirection = 18,
        Parameter_DetachSinks = 19,
        Parameter_SinkLengths = 20,
        Parameter_SinkMirrorTypes = 22,
        Parameter_SinkMirrorSourceIndices = 23,
        Parameter_UiSinkMirrorEnable = 24,
        Parameter_UiSinkMirrorAxis = 25,
        Parameter_StrandGroupPattern = 26,
        Parameter_MinimumBendValue = 27,
        Parameter_MaximumBendValue = 28,
        Parameter_UseVectorOrientationMap = 29,
    };
    enum : int {
        IDD_SURFACE_COMB = 118,
        IDD_SINK_MANAGEMENT = 166,
        IDC_CREATE_SINK = 1252,
        IDC_DELETE_SINKS = 1253,
        IDC_SINK_TYPES = 1255,
        IDC_SINK_WEIGHT_EDIT = 1257,
        IDC_SINK_WEIGHT = 1258,
        IDC_SINK_LENGTH_EDIT = 1259,
        IDC_SINK_LENGTH = 1260,
        IDC_MIRROR_ENABLE = 1514,
        IDC_MIRROR_X = 1515,
        IDC_MIRROR_Z = 1517,
        ID_SINK_TYPE_FIRST = 33808,
    };
    static constexpr int ClassRow = 9;

    class OpsDlgProc : public KavrObjBaseDlgProc {
    public:
        INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam, INT_PTR lParam) override;
    };
    class SinksDlgProc : public KavrObjBaseDlgProc {
    public:
        INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam, INT_PTR lParam) override;
    };

    // Per node: the owning modifier and the sink selection, one bit per sink.
    class Data : public LocalModData {
    public:
        LocalModData* Clone() override { return new Data(*this); }
        // Resized to count, keeping the bits it has.
        void Fit(int count);
        bool IsSelected(int index) const { return index >= 0 && index < selection.GetSize() && selection[index] != 0; }

        SurfaceCombModifier* modifier = nullptr;
        BitArray selection;
    };

    // The undo record of the sinks: the whole operator before the change and, once undone, after it.
    class SinksRestore : public RestoreObj {
    public:
        explicit SinksRestore(SurfaceCombModifier& modifier);
        void Restore(int isUndo) override;
        void Redo() override;
        int Size() override { return static_cast<int>(sizeof(*this)); }
        MSTR Description() override { return MSTR("Sinks restore"); }

    private:
        SurfaceCombModifier& modifier_;
        Tavrin::Plugins::Kavrilon::SurfaceComber undo_;
        Tavrin::Plugins::Kavrilon::SurfaceComber redo_;
    };

    explicit SurfaceCombModifier(bool loading = false);
    ~SurfaceCombModifier() override;

    void RefreshViews(TimeValue t) override;
    BaseInterface* GetInterface(Interface_ID id) override;
    using CurveStrandModifier::GetInterface;
    ReferenceTarget* Clone(RemapDir& remap) override;
    void NotifyInputChanged(const Interval&, PartID, RefMessage, ModContext*) override {}

    // ---- groom operator and record ----
    Tavrin::Core::IParameterContainer* GetParameterContainer() override { return &comber_; }
    void OnBeforeGroomRead() override;
    void OnAfterGroomWrite() override;
    const std::map<std::string, int32_t>& GetParameterNameMap() const override;
    void MapParamStruct(Tavrin::Plugins::Kavrilon::Standalone::Host::ParamStructMapper& mapper,
                        Tavrin::Plugins::Kavrilon::Standalone::Operators::SurfaceCombParams& params) override;

    // ---- sink storage ----
    // The operator's sinks (and its caches) into the block tables; unchanged tables are not written.
    void StoreSinks(bool sinks, bool caches);
    void LoadSinks();
    void EnsureSinksLoaded();
    bool SinksLoaded() const { return sinksLoaded_; }
    Tavrin::Plugins::Kavrilon::SurfaceComber& Operator() { return comber_; }
    const Tavrin::Plugins::Kavrilon::SurfaceComber& Operator() const { return comber_; }
    void SetOperator(const Tavrin::Plugins::Kavrilon::SurfaceComber& comber);
    // The host mesh of the last evaluation, or null.
    Mesh* DistributionMesh() const;

    // ---- sinks ----
    int AddSink();
    void DeleteSink(int index);
    void DeleteSelSinks();
    void CreateSinkAtCoordinate(int type, int face, const Point3& barycentric);
    bool IsSinkSelected(int index);
    void SetSinkStrength(int index, float value);
    void SetSinkType(int index, int type);
    void SetSinkLength(int index, float length);
    void SetSinkMirrorType(int index, int type);
    void ApplyMirrorSettingToSelection();
    void UpdateSinkControls();
    void ToggleCreateSinkMode();
    void StartCreateSink(int type, const Point3& position, int face, const Point3& barycentric);
    void UpdateSink(const Point3& rayStart, const Point3& rayEnd, float tolerance);
    void FinishCreateSink();
    std::vector<Data*> GetLocalDataList() const;
    Data* GetFirstLocalData() const;

    // ---- sub-objects ----
    void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
    void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
    int Display(TimeValue t, INode* node, ViewExp* vpt, int flags, ModContext* mc) override;
    int HitTest(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt, ModContext* mc) override;
    int NumSubObjTypes() override { return 2; }
    ISubObjType* GetSubObjType(int i) override;
    void ActivateSubobjSel(int level, XFormModes& modes) override;
    void SelectSubComponent(HitRecord* hit, BOOL selected, BOOL all, BOOL invert = FALSE) override;
    void ClearSelection(int level) override;
    void SelectAll(int level) override;
    void InvertSelection(int level) override;
    void GetSubObjectCenters(SubObjAxisCallback* cb, TimeValue t, INode* node, ModContext* mc) override;
    void GetSubObjectTMs(SubObjAxisCallback* cb, TimeValue t, INode* node, ModContext* mc) override;
    void Move(TimeValue t, Matrix3& partm, Matrix3& tmAxis, Point3& val, BOOL localOrigin = FALSE) override;
    void TransformHoldingStart(TimeValue t) override;
    void ShowRolloutsForLevel(int level);
    int SubObjectLevel() const { return subObjectLevel_; }

    static ParamBlockDesc2& BlockDescription();
    static const std::vector<CurveDiagramKnot>& DefaultSlopeKnots();
    static void NotifyPreSave(void* param, NotifyInfo* info);

protected:
    void Evaluate(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;
    std::vector<CurveDiagramKnot> DefaultKnots(int) const override { return DefaultSlopeKnots(); }
    void OnBlockChanged(ParamID id) override;
    void RunFunction(FunctionID fid, FPValue& result, FPParams& params) override;

private:
    friend class SinksRestore;
    // Sinks the selection of the data names, mirrored copies left out.
    std::vector<int> SelectedSinks(const Data& data) const;
    // The sinks a function's index names: -1 the selected ones, else the one.
    std::vector<int> SinksOf(const Data& data, int index) const;
    void ResizeSelections();
    // The host's surface frame at the sink, on the mesh of the last evaluation.
    Matrix3 SinkFrame(int sink) const;
    // Draws every sink; when hit testing, the hits go to hits as (distance, index). Answers their count.
    int DrawSinks(TimeValue t, INode* node, ViewExp* vpt, const Data* data, bool hitTesting, int flags,
                  std::vector<std::pair<DWORD, int>>* hits);
    void MoveSinks(TimeValue t, const Matrix3& partm, const Matrix3& move, ViewExp& view);

    Tavrin::Plugins::Kavrilon::SurfaceComber comber_;
    Tavrin::Plugins::Kavrilon::TriangleMeshAccessHandle distributionMesh_;
    std::shared_ptr<const void> distributionOwner_;
    ::Mesh* hostMesh_ = nullptr;
    std::vector<std::shared_ptr<HostTextureMap>> mapHolders_;
    int subObjectLevel_ = 0;
    bool sinksLoaded_ = false;
    bool detachToggled_ = false;
    // The operator's sink directions are in object space (detached), not in their surface frames.
    bool sinksInObjectSpace_ = false;
    int creationType_ = 0;
    Matrix3 creationFrame_;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
