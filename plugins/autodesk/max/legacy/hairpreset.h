#pragma once
// The preset library's two scene classes. The hair preset stands for one preset: a head gizmo with
// the preset's guides, filled by running the preset's script, and baked onto a surface on request.
// The preset maker is a head gizmo placed around a groom; "Create Preset" writes the groom's guides
// in the gizmo's unit space and a preset script replaying the modifiers above them.

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/max/fp/interface.h"
#include "platform/max/interaction/mouse.h"
#include "platform/max/pblock/validator.h"
#include "platform/max/pipeline/object.h"
#include "platform/max/values/matrix3.h"
#include "platform/win32/windef.h"
#include "plugins/autodesk/max/kavrilon/private/guides.h"
#include "plugins/autodesk/max/legacy/presetimage.h"

class GraphicsWindow;
class HitRegion;
class IParamBlock2;
class IParamMap2;
class ParamMap2UserDlgProc;
class IDerivedObject;
class ParamBlockDesc2;
class Interface;
using IObjParam = Interface;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

constexpr Class_ID KavrHairPresetClassId(0x19C44C52, 0x4FE812D2);
constexpr Class_ID KavrPresetMakerClassId(0x55544C18, 0x2B7018EE);
constexpr Interface_ID KavrHairPresetInterfaceId(0x2C581AC5, 0x53337975);

namespace Presets {

// The presets folder of the running host: its plug-in configuration folder + Kavrilon/Presets.
std::filesystem::path HostPresetsFolder();

// The identity scaled by half the gizmo's width, length and height at t.
Matrix3 GizmoScaleMatrix(IParamBlock2* block, TimeValue t);

// The head outline of the gizmo type under the window's transform, turned about X first.
void DrawGizmo(GraphicsWindow& gw, int gizmoType);

// Draws a polyline in runs of at most 32 points sharing their ends; nothing below 2 points.
void DrawPolylineChunked(GraphicsWindow& gw, const float* points, int count);

// What the preset and the maker share: a head gizmo sized by the block's first three floats, the
// block as the only reference and sub-anim, drawn and picked as the gizmo's outline.
class GizmoObject : public GeomObject {
public:
    SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
    ObjectState Eval(TimeValue) override { return ObjectState(this); }
    Interval ObjectValidity(TimeValue) override { return FOREVER; }
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override;
    void SetReference(int i, RefTargetHandle target) override;
    int NumSubs() override { return 1; }
    Animatable* SubAnim(int i) override;
    MSTR SubAnimName(int i, bool localized = true) override;
    int NumParamBlocks() override { return 1; }
    IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : nullptr; }
    IParamBlock2* GetParamBlockByID(BlockID id) override { return id == 0 ? pblock : nullptr; }
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, bool) override { return REF_SUCCEED; }
    IOResult Save(ISave*) override { return IO_OK; }
    IOResult Load(ILoad*) override { return IO_OK; }
    Mesh* GetRenderMesh(TimeValue t, INode* node, View& view, BOOL& needDelete) override;
    void DeleteThis() override { delete this; }

    int Display(TimeValue t, INode* node, ViewExp* vpt, int flags) override;
    int HitTest(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt) override;
    // The gizmo's box; the world and deform boxes place whatever this gives.
    void GetLocalBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) override;
    void GetWorldBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) override;
    void GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm = nullptr, BOOL useSel = FALSE) override;

    IParamBlock2* pblock = nullptr;
    int32_t gizmoType = 0;

protected:
    // The names the host's guarded entries report failures under.
    GizmoObject(const char* displayEntry, const char* hitEntry) : displayEntry_(displayEntry), hitEntry_(hitEntry) {}

    // What is drawn and picked inside the gizmo, given its scale and the node's object transform.
    virtual void DisplayContents(GraphicsWindow&, const Matrix3&, const Matrix3&) {}
    virtual bool HitTestContents(GraphicsWindow&, HitRegion&, const Matrix3&, const Matrix3&, bool) { return false; }

    // The rollups of the block's maps, each opened where not open yet; and all closed.
    void OpenMaps(IObjParam* ip, IParamMap2** maps, int count, const int* dialogs, const int* titles,
                  ParamMap2UserDlgProc* const* procs);
    static void CloseMaps(IParamMap2** maps, int count);

private:
    const char* displayEntry_;
    const char* hitEntry_;
};

// A gizmo's node pick: refuses the node its parameter holds already; takes nodes whose world state at
// the current time converts to the class.
class GizmoPickValidator : public PBValidator {
public:
    GizmoPickValidator(ParamID current, Class_ID convertsTo) : current_(current), convertsTo_(convertsTo) {}
    BOOL Validate(PB2Value& v) override;
    BOOL Validate(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex) override;

private:
    ParamID current_;
    Class_ID convertsTo_;
};

}  // namespace Presets

// The scripting mix-in "KavrHairPreset" the preset scripts call.
class KavrHairPresetInterface : public FPMixinInterface {
public:
    FPInterfaceDesc* GetDescByID(Interface_ID id) override;
    Interface_ID GetMixinID() override { return KavrHairPresetInterfaceId; }

    virtual void SetImage(const std::string& fileName) = 0;
    virtual void SetGuides(const std::string& fileName) = 0;
    virtual void SetGizmo(const std::string& type) = 0;
    virtual void SetMatrix(const Matrix3& tm) = 0;
    virtual bool Creating() = 0;

protected:
    FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* params) override;
};

class KavrHairPreset : public Presets::GizmoObject, public KavrHairPresetInterface {
public:
    static constexpr int ClassRow = 36;
    enum Param : ParamID { GizmX = 0, GizmY, GizmZ, DistrObj, CollapseGuides, Category, FileName };

    // Refuses the current distribution object; takes nodes whose world state converts to a mesh.
    using ObjectValidator = Presets::GizmoPickValidator;

    explicit KavrHairPreset(bool loading = false);
    ~KavrHairPreset() override;
    static ParamBlockDesc2& BlockDescription();

    Class_ID ClassID() override { return KavrHairPresetClassId; }
    void GetClassName(MSTR& name, bool localized = true) const override;
    MSTR GetObjectName();
    void InitNodeName(MSTR& name) override;
    BaseInterface* GetInterface(Interface_ID id) override;
    void* GetInterface(ULONG id) override { return GeomObject::GetInterface(id); }

    IOResult Load(ILoad* load) override;
    int CanConvertToType(Class_ID type) override;
    Object* ConvertToType(TimeValue t, Class_ID type) override;
    ReferenceTarget* Clone(RemapDir& remap) override;
    void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
    void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
    CreateMouseCallBack* GetCreateMouseCallBack() override;
    void GetLocalBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) override;

    // ---- published ----
    void SetImage(const std::string& fileName) override;
    void SetGuides(const std::string& fileName) override;
    void SetGizmo(const std::string& type) override;
    void SetMatrix(const Matrix3& tm) override;
    bool Creating() override { return baking != 0; }

    // Runs the chosen preset script once (with this preset's node selected by the caller).
    void LoadPresetScript();
    // Grounds the guides on the distribution object and replays the preset's modifiers on the
    // result; the preset is deleted at the end.
    void AssignPreset();
    // "Bake Preset": the flag is up while the bake runs, and nothing of the preset is touched after.
    static void BakePreset(KavrHairPreset* preset);
    // The category's scripts into the preset list; "fileName" becomes the first (or empty).
    void FillPresetList(HWND dialog);
    // After a scene load: the script runs with the preset's node selected alone.
    void RunAfterLoad();

    // The rollup open for this preset (map 1), or null.
    HWND MainRollup() const;

    HBITMAP presetBitmap = nullptr;
    Guides guides;
    Matrix3 gizmoMatrix;
    std::string imageName;
    std::string guidesName;
    int32_t baking = 0;
    int32_t scriptLoaded = 0;

protected:
    void DisplayContents(GraphicsWindow& gw, const Matrix3& scale, const Matrix3& objectTM) override;
    bool HitTestContents(GraphicsWindow& gw, HitRegion& region, const Matrix3& scale, const Matrix3& objectTM,
                         bool abortOnHit) override;

private:
    void FreeBitmap();
    Matrix3 GizmoTransform(TimeValue t) const;

    IParamMap2* maps_[2] = {nullptr, nullptr};
};

class KavrPresetMaker : public Presets::GizmoObject {
public:
    static constexpr int ClassRow = 37;
    enum Param : ParamID { GizmX = 0, GizmY, GizmZ, SrcHair };

    // Refuses the current source; takes nodes whose world state converts to strands.
    using ObjectValidator = Presets::GizmoPickValidator;

    explicit KavrPresetMaker(bool loading = false);
    ~KavrPresetMaker() override;
    static ParamBlockDesc2& BlockDescription();

    Class_ID ClassID() override { return KavrPresetMakerClassId; }
    void GetClassName(MSTR& name, bool localized = true) const override;
    MSTR GetObjectName();
    void InitNodeName(MSTR& name) override;

    int CanConvertToType(Class_ID) override { return FALSE; }
    Object* ConvertToType(TimeValue, Class_ID) override { return nullptr; }
    ReferenceTarget* Clone(RemapDir& remap) override;
    void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
    void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
    CreateMouseCallBack* GetCreateMouseCallBack() override;
    // "Create Preset": the source groom's guides and preset script into the output folder; false
    // when nothing was written.
    bool CreatePreset();
    // The preset script of the modifiers from firstIndex up to the top, with the source's transform
    // in gizmo space; false when the file could not be written.
    bool WriteKVP(IDerivedObject& derived, int firstIndex, const Matrix3& relative);

    // The rollup of a map open for this maker, or null.
    HWND Rollup(int map) const;

    std::string presetName = "New Preset";
    std::string imageName;
    std::string outputFolder;

private:
    IParamMap2* maps_[3] = {nullptr, nullptr, nullptr};
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
