#pragma once
// "Kv Strand Animation": records the strands flowing up the stack over a frame range into an
// Alembic archive through a hair animation cache, and plays such an archive back onto the incoming
// strands, interpolated between samples and blended by an amount. Native hair files ("KVHF") are
// still played back as legacy hair.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "alembic/hairanimationcache.h"
#include "platform/max/fp/interface.h"
#include "platform/max/pipeline/modifier.h"
#include "plugins/autodesk/max/kavrilon/private/curvestrandmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

constexpr Class_ID StrandAnimationModifierClassId(0x3063B8CE, 0x6A37E641);
constexpr Interface_ID StrandAnimationModifierInterfaceId(0x54691309, 0x36E767BF);

class StrandAnimationModifierFPInterface : public FPMixinInterface {
public:
    FPInterfaceDesc* GetDescByID(Interface_ID id) override;
    Interface_ID GetMixinID() override { return StrandAnimationModifierInterfaceId; }

protected:
    FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* params) override;
    virtual void Record(int32_t startFrame, int32_t endFrame) = 0;
};

class StrandAnimationModifier : public CurveStrandModifier,
                                public Tavrin::Plugins::Kavrilon::IGroomOperator,
                                public StrandAnimationModifierFPInterface {
public:
    enum ParameterId : ParamID {
        Parameter_NodeData = 0,
        Parameter_NodeSID = 1,
        Parameter_AnimFilename = 2,
        Parameter_TimeStep = 3,
        Parameter_TimeOffset = 4,
        Parameter_EndFrame = 5,
        Parameter_TimeScale = 6,
        Parameter_ApplyAmount = 7,
        Parameter_StrandGroup = 8,
        Parameter_StrandGroupPattern = 9,
        Parameter_OverwriteInput = 10,
    };
    enum : int {
        IDD_ANIMATION = 187,
        IDD_LEGACY = 526,
        IDC_FILENAME = 1325,
        IDC_OPEN = 1352,
        IDC_SAVE = 1363,
        IDC_RECORD = 1364,
        IDC_SAMPLES = 1642,
        IDC_START_FRAME = 1643,
        IDC_STRANDS = 1644,
        IDC_CLEAR = 1354,
        IDC_PUT_TO_MEMORY = 1355,
        IDC_FREE = 1356,
    };
    static constexpr int ClassRow = 11;

    class MainDlgProc : public KavrObjBaseDlgProc {
    public:
        INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam, INT_PTR lParam) override;
    };

    class FileAccessor : public PBAccessor {
    public:
        void Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t) override;
    };

    // Per node: the match between its strands and the recorded ones, and a legacy hair file.
    class Data : public LocalModData {
    public:
        LocalModData* Clone() override;
        void Apply(TimeValue t, ObjectState* os, StrandAnimationModifier* modifier);
        bool LoadFromFile();
        void UpdateAnimData(const std::wstring& name);
        bool HasLegacyHair() const;

        StrandAnimationModifier* modifier = nullptr;
        Tavrin::Plugins::Kavrilon::HairAnimationCache::TargetHairSampleMappings mappings;
        uint64_t lastTopologyHash = 0;
        std::unique_ptr<Hair> legacyHair;

    private:
        void ApplyDeprecated(TimeValue t, ObjectState* os);
    };

    StrandAnimationModifier();
    explicit StrandAnimationModifier(bool) : StrandAnimationModifier() {}
    ~StrandAnimationModifier() override;

    BaseInterface* GetInterface(Interface_ID id) override;
    // Playback brings the archive's widths, texture coordinates, groups and channels along; an
    // overwrite replaces the strands themselves, so every channel is the modifier's then.
    ChannelMask ChannelsChanged() override;
    BOOL ChangeTopology() override;
    using CurveStrandModifier::GetInterface;
    void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
    void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
    void OnCurveDiagramsLoaded() override;

    Tavrin::Core::IParameterContainer* GetParameterContainer() override { return this; }
    const std::map<std::string, int32_t>& GetParameterNameMap() const override;

    // Records frames start to end of the first node the modifier is applied to into the file the
    // block names; reached by "Record" and the rollout's button.
    void Record(int32_t startFrame, int32_t endFrame) override;
    // The percent Record reports after frame k of start to end.
    static int RecordProgress(int32_t frame, int32_t startFrame, int32_t endFrame);
    // The cache's "timeOffset", in seconds, for the block's offset in frames.
    static float OffsetSeconds(int32_t frames);

    // These read "animFilename", or the given name while the accessor sets a new one.
    void SetCacheFilePath(const std::wstring* name = nullptr);
    void UpdateFileNameText(HWND window = nullptr, const std::wstring* name = nullptr);
    void UpdateLoadedDataInfo(HWND window = nullptr);
    void UpdateLegacyButtons();
    void ReloadAnimationData(const std::wstring* name = nullptr);
    std::wstring AnimFilename() const;
    // Whether "nodeData" and "nodeSID" have entries; and whether "nodeSID" is non-decreasing and
    // inside "nodeData" (a damaged table is not played).
    bool HasLegacyNodeData() const;
    bool LegacyNodeDataIsConsistent() const;

    Tavrin::Plugins::Kavrilon::HairAnimationCache& Cache() { return *cache_; }
    bool IsRecording() const { return recording_; }

    static ParamBlockDesc2& BlockDescription();

protected:
    void Evaluate(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;

private:
    friend class Data;
    // "overwriteInput" on at some time: the stack cannot ask at the evaluated one.
    bool MayOverwriteInput() const;
    std::unique_ptr<Tavrin::Plugins::Kavrilon::HairAnimationCache> cache_;
    bool recording_ = false;
    bool firstFrame_ = false;
    // The application that records: the first to evaluate in a recording.
    Data* recordingData_ = nullptr;
    bool warnedSharedRecording_ = false;
};

// Whether the file starts with the native hair stream's magic.
bool IsNativeHairFile(const std::wstring& path);

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
