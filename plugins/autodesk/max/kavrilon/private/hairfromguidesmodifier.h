#pragma once
// "Kv Hair from Guides": turns the guides below it into dense hair interpolated over the guides'
// distribution surface. Roots persist per application and are generated again only when the
// surface topology changed or a parameter that decides where they lie changed, so that an
// evaluation after a time change costs the interpolation and little more. Roots can be remembered
// in the block's tables or in a hair-roots file.

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "operators/shaping/rendersettings.h"
#include "platform/max/fp/interface.h"
#include "platform/max/meshes/mesh.h"
#include "platform/max/values/bitarray.h"
#include "plugins/autodesk/max/kavrcore/kavrchanusermod.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"
#include "plugins/autodesk/max/kavrilon/private/guides.h"
#include "plugins/autodesk/max/parameters/maxparametercontainer.h"
#include "standalone/host/serializableoperator.h"
#include "standalone/operators/generatorparams.h"

class CommandMode;
class IParamMap2;
class TriObject;

namespace Tavrin::Plugins::Kavrilon {
class HairFromGuidesGenerator;
class MeshFromHairGenerator;
class StrandMesh;
}

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

class HairObject;

constexpr Class_ID HairFromGuidesModifierClassId(0x5191AADE, 0x4AE372E8);
constexpr Interface_ID HairFromGuidesModifierInterfaceId(0x261938BD, 0x74071179);

// The scripting mix-in "HairFromGuidesModifier".
class HairFromGuidesModifierFPInterface : public FPMixinInterface {
public:
    enum FunctionId : FunctionID {
        Function_InvalidateCache = 0,
        Function_CreatePartings = 1,
        Function_DeleteSelPartings = 2,
        Function_SetCacheRenderHairPositions = 3,
        Function_GetCacheRenderHairPositions = 4,
    };
    FPInterfaceDesc* GetDescByID(Interface_ID id) override;
    Interface_ID GetMixinID() override { return HairFromGuidesModifierInterfaceId; }

    virtual void InvalidateCache() = 0;
    virtual void CreatePartings() = 0;
    virtual void DeleteSelPartings() = 0;
    virtual void SetCacheRenderHairPositions(bool value) = 0;
    virtual bool GetCacheRenderHairPositions() = 0;

protected:
    FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* params) override;
};

class HairFromGuidesModifier : public GenerationModifier,
                               public KavrChanUserMod,
                               public HairFromGuidesModifierFPInterface,
                               public Tavrin::Plugins::Kavrilon::RenderRepresentable,
                               public MaxParameterContainer,
                               public Tavrin::Plugins::Kavrilon::IGroomOperator,
                               public Tavrin::Plugins::Kavrilon::Standalone::Host::ITypedParamStructMapableSerializableOperator<
                                   Tavrin::Plugins::Kavrilon::Standalone::Operators::HairFromGuidesParams> {
public:
    enum ParameterId : ParamID {
        Parameter_Method = 0,
        Parameter_Count = 1,
        Parameter_UseMatId = 2,
        Parameter_MatId = 3,
        Parameter_UseSubSel = 4,
        Parameter_RandSeed = 5,
        Parameter_DenseCount = 6,
        Parameter_Instance = 7,
        Parameter_Interpolation = 10,
        Parameter_InterpNum = 11,
        Parameter_DistrMap = 12,
        Parameter_GuideProx = 13,
        Parameter_GpDist = 14,
        Parameter_UseUVCoords = 15,
        Parameter_PartPts = 16,
        Parameter_PartNorm = 17,
        Parameter_AutoPart = 18,
        Parameter_ApAngThresh = 19,
        Parameter_PartMap = 20,
        Parameter_PartChan = 21,
        Parameter_TopoOrient = 22,
        Parameter_RootTopo = 23,
        Parameter_RootTM = 24,
        Parameter_SurfaceDependency = 25,
        Parameter_GuideDep = 26,
        Parameter_UseGuideFaces = 27,
        Parameter_GfIter = 28,
        Parameter_ApDistThresh = 29,
        Parameter_ExportType = 30,
        Parameter_DistrChan = 31,
        Parameter_UvChannel = 32,
        Parameter_RememberPositions = 33,
        Parameter_CacheBarycentricCoordinates = 34,
        Parameter_CacheFaces = 35,
        Parameter_CacheGuideDependencyIndices = 36,
        Parameter_CacheGuideDependencyWeights = 37,
        Parameter_InterpolateLength = 38,
        Parameter_UniformRandomness = 39,
        Parameter_ViewCountFromRender = 40,
        Parameter_ViewCountPercentage = 41,
        Parameter_DisplacementMap = 42,
        Parameter_DisplacementOffset = 43,
        Parameter_DisplacementMapInvert = 44,
        Parameter_DistrMapInvert = 45,
        Parameter_CachedInputGuideCount = 46,
        Parameter_GuideWeightsChannel = 47,
        Parameter_CacheStrandIds = 48,
        Parameter_GeneratePerStrandData = 49,
        Parameter_GeneratePerVertexData = 50,
        Parameter_DisplacementMapMinimumValue = 51,
        Parameter_GlobalSegmentOrientations = 52,
        Parameter_IsoIvr = 53,
        Parameter_IsoCvr = 54,
        Parameter_CachedGuideDependencyOffsets = 55,
        Parameter_GuideArea = 56,
        Parameter_GuideAreaCircleThroughNearest = 57,
        Parameter_GuideAreaCircleRadius = 58,
        Parameter_Interpolation2 = 59,
        Parameter_CacheFilePath = 60,
    };
    static constexpr int ClassRow = 6;

    // What one application keeps between evaluations.
    class Data : public LocalModData {
    public:
        Data();
        ~Data() override;
        // The copy keeps only the mark: it generates its roots afresh.
        LocalModData* Clone() override;

        void Apply(TimeValue t, ObjectState* os);
        void SetGeneratorParameters(TimeValue t, Tavrin::Plugins::Kavrilon::HairFromGuidesGenerator& generator,
                                    IParamBlock2* block);
        void UpgradeInterpolation(TimeValue t, IParamBlock2* block);
        void SetStrandTopologyFlag(TimeValue t, Hair& output);
        void SetDisplacementParameters(TimeValue t, Hair& output);
        void SetOrientationParameters(TimeValue t, Hair& output);
        void SetHairFlags(TimeValue t, Hair& output);
        // Restores the cached roots into rootsStore; -1: all of them. False when nothing was restored.
        bool GetHairDataFromCache(Tavrin::Plugins::Kavrilon::HairFromGuidesGenerator& generator, int32_t rootCount);
        void WriteRootsCache();
        // The viewport mesh built anew after a topology change, else the kept one handed over.
        void ReuseViewportMesh(HairObject& output, bool topologyChanged);
        void InvalidateRoots();
        bool IsRenderDensity() const;

        // Partings being drawn: a polyline kept as separate segments.
        void AddPartingPoint(const Point3& point, const Point3& normal);
        // Puts the record of the partings as they are into the open hold, so that the drawing that
        // starts is one undo step.
        void BeginPartingsHold();
        // Appends the pending whole segments to the block; true when any was added. Outside a
        // drawing started by BeginPartingsHold it is an undo step of its own.
        bool EndPartings();
        // Deletes the selected segments; true when any was removed.
        bool DeleteSelectedPartings();
        // One bit per table entry, only the first entry of a segment ever set.
        void ResizePartingSelection(bool keep);

        BitArray partingSelection;
        std::vector<Point3> pendingPartingPoints;
        std::vector<Point3> pendingPartingNormals;
        std::unordered_set<int32_t> selectedStrandIds;
        bool lastEvaluationAtRenderDensity = false;
        int32_t lastFaceCount = -1;
        int32_t lastVertexCount = -1;
        uint64_t lastGuidesTopologyHash = 0;
        HairFromGuidesModifier* modifier = nullptr;
        std::shared_ptr<Guides> inputGuides;
        Hair rootsStore;
        // The polygon viewport mesh of the last viewport evaluation, with the strand mesh and the
        // builder state that made it, handed to the next hair object when the topology stays.
        Mesh viewportMesh;
        std::unique_ptr<Tavrin::Plugins::Kavrilon::StrandMesh> viewportStrandMesh;
        std::unique_ptr<Tavrin::Plugins::Kavrilon::MeshFromHairGenerator> viewportMeshBuilder;
        // The host mesh the roots lie on, as the last evaluation's input had it: partings are drawn
        // on it.
        Mesh* distributionHostMesh = nullptr;
        std::shared_ptr<TriObject> distributionHostMeshOwner;
        bool visited = false;
        bool partingsHoldOpen = false;
        // Root generation passes so far and cache loads so far (each moves or replaces the roots),
        // and binding passes (each computes the roots' guide lists again).
        int32_t rootGenerationCount = 0;
        int32_t bindingCount = 0;
        int32_t cacheLoadCount = 0;
        // Passes that grew the dense strands.
        int32_t growCount = 0;

    private:
        std::unique_ptr<HostTextureMap> distributionMap_;
        std::unique_ptr<HostTextureMap> partingMap_;
        std::unique_ptr<HostTextureMap> displacementMap_;
        std::unique_ptr<HostTextureMap> outputDisplacementMap_;
    };

    explicit HairFromGuidesModifier(bool loading = false);
    ~HairFromGuidesModifier() override;

    Class_ID InputType() override;
    // The rollouts are the class's own, by sub-object level, not the descriptor's.
    void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
    void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
    BaseInterface* GetInterface(Interface_ID id) override;
    void* GetInterface(ULONG id) override { return GenerationModifier::GetInterface(id); }
    int RenderBegin(TimeValue t, ULONG flags) override;
    int RenderEnd(TimeValue t) override;
    bool SetRenderingScene(bool rendering, bool invalidate) override;
    void NotifyPreCollapse(INode* node, IDerivedObject* derived, int index) override;
    void NotifyPostCollapse(INode* node, Object* collapsed, IDerivedObject* derived, int index) override;

    // Sub-object levels: 1 partings, 2 isolated hair.
    int NumSubObjTypes() override { return 2; }
    void ActivateSubobjSel(int level, XFormModes& modes) override;
    void SelectSubComponent(HitRecord* hits, BOOL selected, BOOL all, BOOL invert = FALSE) override;
    void ClearSelection(int level) override;
    void SelectAll(int level) override;
    void InvertSelection(int level) override;
    // Partings at level 1; nothing is drawn at the other levels.
    int Display(TimeValue t, INode* node, ViewExp* vpt, int flags, ModContext* mc) override;
    int HitTest(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt, ModContext* mc) override;
    // Stores the level; a change leaves the partings mode and rebuilds the rollouts.
    void SetSubObjectLevel(int level);
    // What the isolation rollout asks: the "Isolate Hair" level, and no strand selected.
    void EnterIsolateHairLevel();
    void ClearHairSelection();

    // The rollouts of the current level, and their removal; the open ones by map id (null when closed).
    void CreateRollouts(IObjParam* ip);
    void FreeMaps();
    static IParamMap2* GetRolloutMap(MapID id);

    // The partings mode: entering it starts a drawing on every application, a click on the surface
    // adds a point, leaving it stores the whole segments as one undo step.
    void BeginPartings();
    void EndPartings();
    bool AddPartingPointAt(ViewExp& view, IPoint2 m);
    bool IsSurfaceUnder(ViewExp& view, IPoint2 m);
    static CommandMode* GetPartingsMode();
    void OnChannelAssigned() override { InvalidateAllRoots(); }

    // Scripting.
    void InvalidateCache() override { rootsValid = false; }
    void CreatePartings() override;
    void DeleteSelPartings() override;
    void SetCacheRenderHairPositions(bool value) override;
    bool GetCacheRenderHairPositions() override;

    // Every application open in the panel generates its roots again at its next evaluation.
    void InvalidateAllRoots();
    // Empties the six tables and, when asked, deletes the cache file, but only one the reader
    // accepts as a hair-roots archive.
    static void ClearRootsCache(IParamBlock2* block, bool deleteFile);
    void RefreshViews(TimeValue t) override;

    // Groom access.
    Tavrin::Core::IParameterContainer* GetParameterContainer() override { return this; }
    IParamBlock2* GetParamBlock() const override { return pblock; }
    const std::map<std::string, int32_t>& GetParameterNameMap() const override;
    using GenerationModifier::GetParamBlock;

    // The block field by field as an operator-stack record.
    void MapParamStruct(Tavrin::Plugins::Kavrilon::Standalone::Host::ParamStructMapper& mapper,
                        Tavrin::Plugins::Kavrilon::Standalone::Operators::HairFromGuidesParams& params) override;

    static ParamBlockDesc2& BlockDescription();

    int32_t subObjectLevel = 0;
    bool rootsValid = false;
    bool evaluatedSinceChange = false;
    bool ignoreCountChange = false;
    bool ignorePercentageChange = false;
    bool ignoreRenderCountChange = false;
    bool legacyInterpolationPending = true;
    bool lastHairHitEmpty = false;

protected:
    void Evaluate(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;
    void OnBlockChanged(ParamID changed, PartID part, RefMessage message) override;
    RefResult BlockChangeAnswer(ParamID changed) override;
    void OnInputChanged(const Interval& changeInterval, PartID part, RefMessage message, ModContext* mc) override;

private:
    // Held while an evaluation writes what it keeps for itself into the block (the converted
    // interpolation, the roots cache): those writes belong to the result being made, so the stack
    // is not told of them and does not evaluate again. A user's change of the same parameters is.
    class OwnBlockWrites {
    public:
        explicit OwnBlockWrites(HairFromGuidesModifier& modifier) : modifier_(modifier) { ++modifier_.ownBlockWrites_; }
        ~OwnBlockWrites() { --modifier_.ownBlockWrites_; }
        OwnBlockWrites(const OwnBlockWrites&) = delete;
        OwnBlockWrites& operator=(const OwnBlockWrites&) = delete;

    private:
        HairFromGuidesModifier& modifier_;
    };
    int ownBlockWrites_ = 0;

    // The applications open in the panel, each once.
    std::vector<Data*> EditedData();
    void NotifyRootsChanged();
    // Draws the partings of one application, or hit-tests them when the window picks; logs the hits.
    int DrawAndHitPartings(TimeValue t, INode* node, ViewExp* vpt, ModContext* mc, Data& data, bool picking, int flags);
    // Hits the strands of the node's hair one by one; answers the number of hits.
    int HitTestHair(TimeValue t, INode* node, ViewExp* vpt, ModContext* mc, Data& data, int flags);
};

// The interface while a Hair from Guides modifier is open in the panel; null otherwise.
IObjParam* HairFromGuidesEditedInterface();

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
