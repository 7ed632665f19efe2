#include "plugins/autodesk/max/legacy/hairpreset.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/stringtools.h"
#include "platform/max/classes/dlldir.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/pathconfig.h"
#include "platform/max/maps/bitmap.h"
#include "platform/max/maxscript/executescript.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/meshes/mesh.h"
#include "platform/max/pblock/cpparammap.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/modifier.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/scenefile/iload.h"
#include "platform/max/scenefile/scenefile.h"
#include "platform/max/viewport/graphicswindow.h"
#include "platform/max/viewport/hitregion.h"
#include "platform/max/viewport/viewexp.h"
#include "platform/win32/controls.h"
#include "platform/win32/gdi.h"
#include "platform/win32/resources.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvediagramuser.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"
#include "plugins/autodesk/max/kavrilon/private/groundstrandsmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"
#include "plugins/autodesk/max/legacy/presetmaker.h"
#include "plugins/autodesk/max/legacy/presetscript.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/hostui.h"
#include "plugins/autodesk/max/services/pluginmodule.h"
#include "plugins/autodesk/max/services/publishedinterfaces.h"
#include "plugins/autodesk/max/services/sceneconsent.h"
#include "plugins/autodesk/max/services/strings.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace fs = std::filesystem;

namespace hairpreset_detail {

constexpr int kNoSurfaceMessage = 8610;  // "I need a surface to put the preset on."
constexpr int kNoSourceMessage = 8611;   // "Please select a hair object to create preset from."

[[noreturn]] void FailedCheck(const char* function, const char* expression)
{
    Tavrin::Detail::ReportCheck(Tavrin::SourceLocation(__FILE__, function, __LINE__), expression, {});
    throw std::logic_error("Assert failed");
}

std::string Text(IParamBlock2* block, ParamID id)
{
    const MCHAR* text = block ? block->GetStr(id, 0) : nullptr;
    return text ? std::string(text) : std::string();
}

std::string ComboText(HWND dialog, int id, int index)
{
    const LRESULT length = SendDlgItemMessageW(dialog, id, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length < 0)
        return {};
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    SendDlgItemMessageW(dialog, id, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
    return Tavrin::Utf16ToUtf8(std::wstring(text.c_str()));
}

std::string ItemText(HWND dialog, int id, size_t most)
{
    std::wstring text(most + 1, L'\0');
    GetDlgItemTextW(dialog, id, text.data(), static_cast<int>(text.size()));
    return Tavrin::Utf16ToUtf8(std::wstring(text.c_str()));
}

void SetItemText(HWND dialog, int id, const std::string& text)
{
    SetDlgItemTextW(dialog, id, Tavrin::Utf8ToUtf16(text).c_str());
}

Box3 GizmoBox(IParamBlock2* block, TimeValue t)
{
    const float x = block ? block->GetFloat(KavrHairPreset::GizmX, t) / 2.0f : 5.0f;
    const float y = block ? block->GetFloat(KavrHairPreset::GizmY, t) / 2.0f : 5.0f;
    const float z = block ? block->GetFloat(KavrHairPreset::GizmZ, t) / 2.0f : 5.0f;
    return Box3(Point3(-x, -y, -z), Point3(x, y, z));
}

void WorldBox(const Box3& local, const Matrix3& tm, Box3& box)
{
    box.Init();
    for (int i = 0; i < 8; ++i)
        box += tm.PointTransform(Point3((i & 1) ? local.pmax.x : local.pmin.x, (i & 2) ? local.pmax.y : local.pmin.y,
                                        (i & 4) ? local.pmax.z : local.pmin.z));
}

// The wire colour rules every gizmo draws with.
void SetWireColours(GraphicsWindow& gw, INode* node)
{
    if (node->Selected()) {
        gw.setColor(LINE_COLOR, GetUIColor(COLOR_SELECTION));
        gw.setColor(TEXT_COLOR, GetUIColor(COLOR_SELECTION));
    } else if (!node->IsFrozen()) {
        const DWORD wire = node->GetWireColor();
        const Point3 colour((wire & 0xFF) / 255.0f, ((wire >> 8) & 0xFF) / 255.0f, ((wire >> 16) & 0xFF) / 255.0f);
        gw.setColor(LINE_COLOR, colour);
        gw.setColor(TEXT_COLOR, colour);
    }
}

// The gizmo's creation: a press places it, the drag's y distance sizes it.
class PresetGizmoCreateCallBack : public CreateMouseCallBack {
public:
    int proc(ViewExp* view, int msg, int point, int, IPoint2 m, Matrix3& mat) override
    {
        if (msg == MOUSE_ABORT)
            return CREATE_ABORT;
        if (msg != MOUSE_POINT && msg != MOUSE_MOVE)
            return CREATE_CONTINUE;
        if (!view || !block)
            return CREATE_ABORT;
        IPoint2 snapped;
        if (point == 0) {
            for (ParamID id = 0; id < 3; ++id)
                block->SetValue(id, 0, 0.0f);
            p0 = view->SnapPoint(m, snapped, nullptr, SNAP_IN_3D);
            mat.SetTrans(p0);
            return CREATE_CONTINUE;
        }
        if (point == 1) {
            const Point3 p1 = view->SnapPoint(m, snapped, nullptr);
            const Presets::GizmoSize size = Presets::GizmoSizeFromDrag(p0.y, p1.y);
            block->SetValue(0, 0, size.width);
            block->SetValue(1, 0, size.length);
            block->SetValue(2, 0, size.height);
            if (msg == MOUSE_MOVE)
                return CREATE_CONTINUE;
            if (preset)
                RunHostEntry("Hair Preset creation", [&] { preset->LoadPresetScript(); });
            return CREATE_STOP;
        }
        return CREATE_CONTINUE;
    }

    IParamBlock2* block = nullptr;
    KavrHairPreset* preset = nullptr;
    Point3 p0;
};

PresetGizmoCreateCallBack& PresetCreateCallBack()
{
    static PresetGizmoCreateCallBack callback;
    return callback;
}

PresetGizmoCreateCallBack& MakerCreateCallBack()
{
    static PresetGizmoCreateCallBack callback;
    return callback;
}

CreateMouseCallBack* ArmCreateCallBack(PresetGizmoCreateCallBack& callback, IParamBlock2* block, KavrHairPreset* preset)
{
    callback.block = block;
    callback.preset = preset;
    return &callback;
}

KavrHairPreset::ObjectValidator& PresetValidator()
{
    static KavrHairPreset::ObjectValidator validator(KavrHairPreset::DistrObj, triObjectClassID);
    return validator;
}

KavrPresetMaker::ObjectValidator& MakerValidator()
{
    static KavrPresetMaker::ObjectValidator validator(KavrPresetMaker::SrcHair, StrandsInputTypeClassId);
    return validator;
}

void AddGizmoParameters(ParamBlockDesc2& d)
{
    const int names[3] = {295, 1267, 1119};
    const char* internal[3] = {"gizmX", "gizmY", "gizmZ"};
    const int edits[3][2] = {{1265, 1266}, {1267, 1268}, {1119, 1120}};
    for (ParamID id = 0; id < 3; ++id)
        d.AddParam(id, internal[id], TYPE_FLOAT, 0, names[id])
            .Default(10.0f)
            .Range(0.0f, 100000000.0f)
            .Map(0)
            .Spinner(EDITTYPE_UNIVERSE, edits[id][0], edits[id][1], SPIN_AUTOSCALE);
}

void LogRefusedName(const char* what, const std::string& category, const std::string& name)
{
    TAVRIN_LOG_WARNING("The preset {} \"{}\" of category \"{}\" is not a plain name inside the presets folder; nothing is read",
                       what, name, category);
}

// ---- rollups ----

class KavrHPresetMainDlgProc : public ParamMap2UserDlgProc {
public:
    INT_PTR DlgProc(TimeValue, IParamMap2* map, ParamMapHWND dialog, UINT msg, UINT_PTR wParam, INT_PTR) override
    {
        auto* preset = map && map->GetParamBlock() ? dynamic_cast<KavrHairPreset*>(map->GetParamBlock()->GetOwner()) : nullptr;
        if (!preset)
            return FALSE;
        INT_PTR handled = FALSE;
        RunHostEntry("Hair Preset Settings", [&] {
            if (msg == WM_INITDIALOG) {
                SendDlgItemMessageW(dialog, 1262, CB_RESETCONTENT, 0, 0);
                const std::string category = Text(preset->pblock, KavrHairPreset::Category);
                int selected = 0;
                int index = 0;
                for (const std::string& name : Presets::ListPresetCategories(Presets::HostPresetsFolder())) {
                    SendDlgItemMessageW(dialog, 1262, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Tavrin::Utf8ToUtf16(name).c_str()));
                    if (name == category)
                        selected = index;
                    ++index;
                }
                SendDlgItemMessageW(dialog, 1262, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
                preset->FillPresetList(dialog);
                preset->LoadPresetScript();
                handled = TRUE;
                return;
            }
            if (msg != WM_COMMAND)
                return;
            const int id = LOWORD(wParam);
            const int code = HIWORD(wParam);
            if (id == 1262 && code == CBN_SELCHANGE) {
                const int at = static_cast<int>(SendDlgItemMessageW(dialog, 1262, CB_GETCURSEL, 0, 0));
                preset->pblock->SetValue(KavrHairPreset::Category, 0, ComboText(dialog, 1262, at).c_str());
                preset->FillPresetList(dialog);
                preset->scriptLoaded = 0;
                preset->LoadPresetScript();
                handled = TRUE;
            } else if (id == 1199 && code == CBN_SELCHANGE) {
                const int at = static_cast<int>(SendDlgItemMessageW(dialog, 1199, CB_GETCURSEL, 0, 0));
                preset->pblock->SetValue(KavrHairPreset::FileName, 0, ComboText(dialog, 1199, at).c_str());
                preset->scriptLoaded = 0;
                preset->LoadPresetScript();
                handled = TRUE;
            } else if (id == 1191 && code == BN_CLICKED) {
                // The bake deletes the preset and may close this rollup: nothing is read after it.
                KavrHairPreset::BakePreset(preset);
                handled = TRUE;
            }
        });
        return handled;
    }
    void DeleteThis() override {}
};

class KavrPresetMakerMainDlgProc : public ParamMap2UserDlgProc {
public:
    INT_PTR DlgProc(TimeValue, IParamMap2* map, ParamMapHWND dialog, UINT msg, UINT_PTR wParam, INT_PTR) override
    {
        auto* maker = map && map->GetParamBlock() ? dynamic_cast<KavrPresetMaker*>(map->GetParamBlock()->GetOwner()) : nullptr;
        if (!maker)
            return FALSE;
        INT_PTR handled = FALSE;
        RunHostEntry("Preset Options", [&] {
            Interface* core = GetCOREInterface();
            if (msg == WM_INITDIALOG) {
                SendDlgItemMessageW(dialog, 1272, CB_RESETCONTENT, 0, 0);
                SendDlgItemMessageW(dialog, 1272, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"Male head"));
                SendDlgItemMessageW(dialog, 1272, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"Female head"));
                SendDlgItemMessageW(dialog, 1272, CB_SETCURSEL, 0, 0);
                SetItemText(dialog, 1271, maker->presetName);
                SetItemText(dialog, 1269, maker->imageName);
                SetItemText(dialog, 1270, maker->outputFolder);
                handled = TRUE;
                return;
            }
            if (msg != WM_COMMAND)
                return;
            const int id = LOWORD(wParam);
            const int code = HIWORD(wParam);
            const bool edit = id == 1271 || id == 1269 || id == 1270;
            if (edit && code == EN_SETFOCUS) {
                core->DisableAccelerators();
            } else if (edit && code == EN_KILLFOCUS) {
                core->EnableAccelerators();
            } else if (id == 1271 && code == EN_CHANGE) {
                maker->presetName = ItemText(dialog, 1271, 127);
            } else if (id == 1269 && code == EN_CHANGE) {
                maker->imageName = ItemText(dialog, 1269, 255);
            } else if (id == 1270 && code == EN_CHANGE) {
                maker->outputFolder = ItemText(dialog, 1270, 255);
            } else if (id == 1272 && code == CBN_SELCHANGE) {
                maker->gizmoType = static_cast<int32_t>(SendDlgItemMessageW(dialog, 1272, CB_GETCURSEL, 0, 0));
                core->RedrawViews(core->GetTime());
            } else if (id == 1192 && code == BN_CLICKED) {
                BitmapInfo info;
                maker->imageName = TheManager->SelectFileInput(&info, core->GetMAXHWnd(), "Preset Image")
                                       ? fs::path(info.Name()).filename().string()
                                       : std::string();
                SetItemText(dialog, 1269, maker->imageName);
            } else if (id == 1193 && code == BN_CLICKED) {
                MCHAR folder[260] = {};
                const std::string start = maker->outputFolder.substr(0, 259);
                std::copy(start.begin(), start.end(), folder);
                if (core->ChooseDirectory(core->GetMAXHWnd(), "Choose Preset Directory", folder)) {
                    // The files are named by joining folder and name: a chosen folder ends with its
                    // separator so they land inside it.
                    std::string chosen = folder;
                    if (!chosen.empty() && chosen.back() != '/' && chosen.back() != '\\')
                        chosen += '/';
                    maker->outputFolder = chosen;
                }
                SetItemText(dialog, 1270, maker->outputFolder);
            } else if (id == 1273 && code == BN_CLICKED) {
                maker->CreatePreset();
            } else {
                return;
            }
            handled = TRUE;
        });
        return handled;
    }
    void DeleteThis() override {}
};

KavrHPresetMainDlgProc& PresetMainProc()
{
    static KavrHPresetMainDlgProc proc;
    return proc;
}

KavrPresetMakerMainDlgProc& MakerMainProc()
{
    static KavrPresetMakerMainDlgProc proc;
    return proc;
}

Mesh& EmptyRenderMesh()
{
    static Mesh mesh;
    return mesh;
}

}  // namespace hairpreset_detail

namespace hp = hairpreset_detail;

// ---------------------------------------------------------------- shared gizmo

namespace Presets {

fs::path HostPresetsFolder()
{
    const char* config = IPathConfigMgr::GetPathConfigMgr()->GetDir(APP_PLUGCFG_DIR);
    return PresetsFolder(fs::path(config ? config : ""));
}

Matrix3 GizmoScaleMatrix(IParamBlock2* block, TimeValue t)
{
    if (!block)
        return Matrix3();
    return ScaleMatrix(Point3(block->GetFloat(0, t) / 2.0f, block->GetFloat(1, t) / 2.0f, block->GetFloat(2, t) / 2.0f));
}

void DrawPolylineChunked(GraphicsWindow& gw, const float* points, int count)
{
    if (!points)
        return;
    std::vector<Point3> run;
    for (const auto& [offset, n] : PolylineChunks(count)) {
        run.clear();
        for (int k = 0; k < n; ++k) {
            const float* p = points + 3 * static_cast<size_t>(offset + k);
            run.emplace_back(p[0], p[1], p[2]);
        }
        gw.polyline(n, run.data(), nullptr, FALSE, nullptr);
    }
}

void DrawGizmo(GraphicsWindow& gw, int gizmoType)
{
    const Matrix3 saved = gw.getTransform();
    gw.setTransform(RotateXMatrix(-1.57f) * saved);
    for (int i = 0; i < GetHeadOutlineCount(gizmoType); ++i)
        DrawPolylineChunked(gw, GetHeadOutlinePoints(gizmoType, i), GetHeadOutlinePointCount(gizmoType, i));
    gw.setTransform(saved);
}

RefTargetHandle GizmoObject::GetReference(int i) { return i == 0 ? reinterpret_cast<RefTargetHandle>(pblock) : nullptr; }

void GizmoObject::SetReference(int i, RefTargetHandle target)
{
    if (i != 0)
        return;
    pblock = reinterpret_cast<IParamBlock2*>(target);
    if (pblock)
        pblock->SetOwner(this);
}

Animatable* GizmoObject::SubAnim(int i) { return i == 0 ? reinterpret_cast<Animatable*>(pblock) : nullptr; }
MSTR GizmoObject::SubAnimName(int i, bool) { return i == 0 ? MSTR(GetString(4)) : MSTR(""); }

Mesh* GizmoObject::GetRenderMesh(TimeValue, INode*, View&, BOOL& needDelete)
{
    needDelete = FALSE;
    return &hp::EmptyRenderMesh();
}

int GizmoObject::Display(TimeValue t, INode* node, ViewExp* vpt, int)
{
    if (!node || !vpt || !vpt->getGW())
        return 0;
    RunHostEntry(displayEntry_, [&] {
        GraphicsWindow& gw = *vpt->getGW();
        GraphicsWindowScope scope(&gw);
        hp::SetWireColours(gw, node);
        const Matrix3 s = GizmoScaleMatrix(pblock, t);
        const Matrix3 n = node->GetObjectTM(t);
        gw.setTransform(s * n);
        DrawGizmo(gw, gizmoType);
        DisplayContents(gw, s, n);
    });
    return 0;
}

int GizmoObject::HitTest(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt)
{
    if (!node || !vpt || !vpt->getGW())
        return 0;
    bool hit = false;
    RunHostEntry(hitEntry_, [&] {
        GraphicsWindow& gw = *vpt->getGW();
        GraphicsWindowScope scope(&gw);
        HitRegion region;
        MakeHitRegion(region, type, crossing, 4, p);
        gw.setHitRegion(&region);
        gw.setRndLimits((gw.getRndLimits() | GW_PICK) & ~GW_ILLUM);
        gw.clearHitCode();
        const Matrix3 s = GizmoScaleMatrix(pblock, t);
        const Matrix3 n = node->GetObjectTM(t);
        gw.setTransform(s * n);
        DrawGizmo(gw, gizmoType);
        hit = gw.checkHitCode() != FALSE;
        if (!hit)
            hit = HitTestContents(gw, region, s, n, (flags & HIT_ABORTONHIT) != 0);
    });
    return hit ? 1 : 0;
}

void GizmoObject::GetLocalBoundBox(TimeValue t, INode*, ViewExp*, Box3& box) { box = hp::GizmoBox(pblock, t); }

void GizmoObject::GetWorldBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box)
{
    Box3 local;
    GetLocalBoundBox(t, node, vpt, local);
    hp::WorldBox(local, node ? node->GetObjectTM(t) : Matrix3(), box);
}

void GizmoObject::GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm, BOOL)
{
    Box3 local;
    GetLocalBoundBox(t, nullptr, nullptr, local);
    hp::WorldBox(local, tm ? *tm : Matrix3(), box);
}

void GizmoObject::OpenMaps(IObjParam* ip, IParamMap2** maps, int count, const int* dialogs, const int* titles,
                           ParamMap2UserDlgProc* const* procs)
{
    for (int map = 0; map < count; ++map)
        if (!maps[map])
            maps[map] = CreateCPParamMap2(map, pblock, ip, ModuleHandle(), MAKEINTRESOURCEW(dialogs[map]), GetString(titles[map]),
                                          0, procs[map]);
}

void GizmoObject::CloseMaps(IParamMap2** maps, int count)
{
    for (int i = 0; i < count; ++i)
        if (maps[i]) {
            DestroyCPParamMap2(maps[i]);
            maps[i] = nullptr;
        }
}

BOOL GizmoPickValidator::Validate(PB2Value& v)
{
    auto* node = reinterpret_cast<INode*>(v.r);
    Interface* core = GetCOREInterface();
    if (!node || !core)
        return FALSE;
    Object* object = node->EvalWorldState(core->GetTime()).obj;
    return object && object->CanConvertToType(convertsTo_) ? TRUE : FALSE;
}

BOOL GizmoPickValidator::Validate(PB2Value& v, ReferenceMaker* owner, ParamID, int)
{
    auto* gizmo = dynamic_cast<GizmoObject*>(owner);
    if (gizmo && gizmo->pblock && reinterpret_cast<INode*>(v.r) == gizmo->pblock->GetINode(current_, 0))
        return FALSE;
    return Validate(v);
}

}  // namespace Presets

// ---------------------------------------------------------------- the preset

FPInterfaceDesc* KavrHairPresetInterface::GetDescByID(Interface_ID id)
{
    return PublishedDescriptionOf(TableDescriptor(KavrHairPreset::ClassRow), id);
}

FPStatus KavrHairPresetInterface::_dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams* params)
{
    if (fid < 0 || fid > 4)
        return FPS_NO_SUCH_FUNCTION;
    // A call without its argument is refused as the host's argument array refuses a missing one.
    if (fid < 4 && (!params || params->Count() < 1))
        return FPS_FAIL;
    const auto text = [&](int i) {
        const FPValue& value = params->params[i];
        return std::string(value.s ? value.s : "");
    };
    const bool ran = RunHostEntry("KavrHairPreset", [&] {
        switch (fid) {
        case 0:
            SetImage(text(0));
            break;
        case 1:
            SetGuides(text(0));
            break;
        case 2:
            SetGizmo(text(0));
            break;
        case 3: {
            const FPValue& value = params->params[0];
            if (value.m)
                SetMatrix(*value.m);
            break;
        }
        case 4:
            result = FPValue(TYPE_BOOL, Creating() ? 1 : 0);
            break;
        default:
            break;
        }
    });
    return ran ? FPS_OK : FPS_FAIL;
}

ParamBlockDesc2& KavrHairPreset::BlockDescription()
{
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(ClassRow), P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0);
        d->AddMap({0, 168, 294, 4000, nullptr, 0});
        d->AddMap({1, 167, 291, 4000, &hp::PresetMainProc(), 0});
        hp::AddGizmoParameters(*d);
        d->AddParam(DistrObj, "distrObj", TYPE_INODE, 0, 292).Map(1).Control(TYPE_PICKNODEBUTTON, {1263}).Validator(&hp::PresetValidator());
        d->AddParam(CollapseGuides, "collapseGuides", TYPE_BOOL, P_ANIMATABLE, 293).Default(0).Map(1).Control(TYPE_SINGLECHECKBOX, {1264});
        d->AddParam(Category, "category", TYPE_STRING, 0, 0);
        d->AddParam(FileName, "fileName", TYPE_STRING, 0, 0);
        return d;
    }();
    return *desc;
}

KavrHairPreset::KavrHairPreset(bool loading) : GizmoObject("Hair Preset display", "Hair Preset hit test")
{
    BlockDescription();
    if (!loading) {
        if (ClassDesc2* desc = TableDescriptor(ClassRow))
            desc->MakeAutoParamBlocks(this);
        if (pblock)
            pblock->SetValue(Category, 0, "Default");
    }
}

KavrHairPreset::~KavrHairPreset()
{
    if (HWND rollup = MainRollup())
        SetWindowLongPtrW(GetDlgItem(rollup, 1192), GWLP_USERDATA, 0);
    CloseMaps(maps_, static_cast<int>(std::size(maps_)));
    auto& callback = hp::PresetCreateCallBack();
    if (callback.preset == this) {
        callback.preset = nullptr;
        callback.block = nullptr;
    }
    FreeBitmap();
}

void KavrHairPreset::FreeBitmap()
{
    if (presetBitmap)
        DeleteObject(presetBitmap);
    presetBitmap = nullptr;
}

void KavrHairPreset::GetClassName(MSTR& name, bool) const { name = GetString(290); }
MSTR KavrHairPreset::GetObjectName() { return MSTR(GetString(290)); }
void KavrHairPreset::InitNodeName(MSTR& name) { name = GetString(290); }

BaseInterface* KavrHairPreset::GetInterface(Interface_ID id)
{
    if (id == KavrHairPresetInterfaceId)
        return reinterpret_cast<BaseInterface*>(static_cast<FPMixinInterface*>(static_cast<KavrHairPresetInterface*>(this)));
    return GeomObject::GetInterface(id);
}

IOResult KavrHairPreset::Load(ILoad* load)
{
    if (load)
        load->RegisterPostLoadCallback(new LambdaPostLoadCallback<KavrHairPreset>(this, [](KavrHairPreset* preset) {
            RunHostEntry("Hair Preset load", [&] { preset->RunAfterLoad(); });
        }));
    return IO_OK;
}

void KavrHairPreset::RunAfterLoad()
{
    Interface* core = GetCOREInterface();
    Tab<INode*> remembered;
    for (int i = 0; i < core->GetSelNodeCount(); ++i) {
        INode* selected = core->GetSelNode(i);
        remembered.Append(1, &selected);
    }
    INode* node = FindDependentNode(this);
    // The scene chooses which library script runs: opening a scene is no consent to run code.
    std::string why;
    if (!(scriptLoaded & 1) && !hp::Text(pblock, Category).empty() && !hp::Text(pblock, FileName).empty() &&
        !MaySceneScriptsRun(GetSceneFilePath(), &why)) {
        TAVRIN_LOG_WARNING("Hair Preset '{}' did not run its preset script '{}/{}': {}", node ? node->GetName() : "",
                           hp::Text(pblock, Category), hp::Text(pblock, FileName), why);
        return;
    }
    if (node)
        core->SelectNode(node, TRUE);
    LoadPresetScript();
    core->SelectNode(nullptr, TRUE);
    core->SelectNodeTab(remembered, TRUE, TRUE);
}

int KavrHairPreset::CanConvertToType(Class_ID type)
{
    return type == GuidesObjectClassId || type == StrandsInputTypeClassId ? TRUE : FALSE;
}

Object* KavrHairPreset::ConvertToType(TimeValue t, Class_ID type)
{
    if (!CanConvertToType(type))
        return nullptr;
    GuidesObject* converted = CreateGuidesObject();
    if (!converted)
        return nullptr;
    auto* target = dynamic_cast<Guides*>(static_cast<const GuidesObject*>(converted)->GetGuides(0));
    if (!target)
        return converted;
    *target = guides;
    const Matrix3 g = GizmoTransform(t);
    for (int32_t i = 0; i < target->GetStrandCount(); ++i)
        target->SetStrandTransform(i, target->StrandTransform(i) * g);
    target->UpdateBoundingBox();
    return converted;
}

Matrix3 KavrHairPreset::GizmoTransform(TimeValue t) const { return gizmoMatrix * Presets::GizmoScaleMatrix(pblock, t); }

ReferenceTarget* KavrHairPreset::Clone(RemapDir& remap)
{
    auto* clone = new KavrHairPreset(true);
    clone->ReplaceReference(0, remap.CloneRef(pblock));
    BaseClone(this, clone, remap);
    return clone;
}

void KavrHairPreset::BeginEditParams(IObjParam* ip, ULONG, Animatable*)
{
    if (!pblock)
        return;
    const int dialogs[2] = {168, 167};
    const int titles[2] = {294, 291};
    ParamMap2UserDlgProc* procs[2] = {nullptr, &hp::PresetMainProc()};
    OpenMaps(ip, maps_, 2, dialogs, titles, procs);
    if (HWND rollup = MainRollup()) {
        HWND image = GetDlgItem(rollup, 1192);
        SetWindowLongPtrW(image, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        InvalidateRect(image, nullptr, TRUE);
    }
}

void KavrHairPreset::EndEditParams(IObjParam*, ULONG, Animatable*)
{
    if (HWND rollup = MainRollup())
        SetWindowLongPtrW(GetDlgItem(rollup, 1192), GWLP_USERDATA, 0);
    CloseMaps(maps_, static_cast<int>(std::size(maps_)));
}

HWND KavrHairPreset::MainRollup() const { return maps_[1] ? maps_[1]->GetHWnd() : nullptr; }

CreateMouseCallBack* KavrHairPreset::GetCreateMouseCallBack()
{
    return hp::ArmCreateCallBack(hp::PresetCreateCallBack(), pblock, this);
}

void KavrHairPreset::DisplayContents(GraphicsWindow& gw, const Matrix3& scale, const Matrix3& objectTM)
{
    gw.setTransform(gizmoMatrix * scale * objectTM);
    guides.DisplayStrands(gw, nullptr);
}

bool KavrHairPreset::HitTestContents(GraphicsWindow& gw, HitRegion& region, const Matrix3& scale, const Matrix3& objectTM,
                                     bool abortOnHit)
{
    gw.setTransform(gizmoMatrix * scale * objectTM);
    return guides.HitTestStrands(gw, region, abortOnHit);
}

void KavrHairPreset::GetLocalBoundBox(TimeValue t, INode*, ViewExp*, Box3& box)
{
    box = hp::GizmoBox(pblock, t);
    if (guides.GetStrandCount() > 0) {
        Box3 placed;
        hp::WorldBox(guides.LegacyBoundingBox(), GizmoTransform(t), placed);
        box += placed;
    }
}

void KavrHairPreset::SetImage(const std::string& fileName)
{
    FreeBitmap();
    const std::string category = hp::Text(pblock, Category);
    if (category.empty())
        return;
    imageName = fileName;
    const fs::path folder = Presets::HostPresetsFolder();
    std::optional<fs::path> path;
    if (fileName.empty() || fileName == "no_image")
        path = folder / "no_image.jpg";
    else
        path = Presets::ResolvePresetFile(folder, category, fileName);
    if (!path) {
        hp::LogRefusedName("image", category, fileName);
        return;
    }
    BitmapInfo info;
    info.SetName(path->string().c_str());
    if (Bitmap* bitmap = TheManager->Load(&info)) {
        if (BITMAPINFO* dib = bitmap->ToDib(32, nullptr, FALSE, FALSE)) {
            HDC screen = GetDC(nullptr);
            presetBitmap = CreateDIBitmap(screen, &dib->bmiHeader, CBM_INIT, reinterpret_cast<const uint8_t*>(dib) + sizeof(BITMAPINFOHEADER),
                                          dib, DIB_RGB_COLORS);
            if (screen)
                ReleaseDC(nullptr, screen);
            LocalFree(dib);
        }
        bitmap->DeleteThis();
    }
    if (HWND rollup = MainRollup())
        InvalidateRect(GetDlgItem(rollup, 1192), nullptr, TRUE);
}

void KavrHairPreset::SetGuides(const std::string& fileName)
{
    guides = Guides();
    guides.UpdateBoundingBox();
    if (fileName.empty())
        return;
    guidesName = fileName;
    const std::string category = hp::Text(pblock, Category);
    if (category.empty())
        return;
    const std::optional<fs::path> path = Presets::ResolvePresetFile(Presets::HostPresetsFolder(), category, fileName);
    if (!path) {
        hp::LogRefusedName("guides", category, fileName);
        return;
    }
    uint32_t flags = 0;
    const bool loaded = guides.LoadFromFile(Tavrin::Utf8ToUtf16(path->string()), &flags);
    if (!loaded || !guides.HasStoredSurfaceDependency())
        hp::FailedCheck("KavrHairPreset::SetGuides", "guides.HasSurfaceDependencyDeprecated()");
}

void KavrHairPreset::SetGizmo(const std::string& type) { gizmoType = Presets::GizmoTypeFromName(type); }

void KavrHairPreset::SetMatrix(const Matrix3& tm) { gizmoMatrix = tm; }

void KavrHairPreset::LoadPresetScript()
{
    if (scriptLoaded & 1)
        return;
    const std::string fileName = hp::Text(pblock, FileName);
    const std::string category = hp::Text(pblock, Category);
    if (category.empty())
        return;
    Interface* core = GetCOREInterface();
    if (fileName.empty() || core->GetSelNodeCount() == 0) {
        SetImage("no_image");
        SetGuides("");
        return;
    }
    // Stored names come from scene files: only a plain script inside its category folder runs.
    const std::optional<fs::path> path = Presets::ResolvePresetFile(Presets::HostPresetsFolder(), category, fileName, ".kvp");
    if (!path) {
        hp::LogRefusedName("script", category, fileName);
    } else {
        std::ifstream in(*path, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Set before running: a script that asks for this preset's script again runs nothing more.
        scriptLoaded |= 1;
        if (!text.empty())
            ExecuteMAXScriptScript(text.c_str(), TRUE, nullptr);
    }
    scriptLoaded |= 1;
}

void KavrHairPreset::FillPresetList(HWND dialog)
{
    SendDlgItemMessageW(dialog, 1199, CB_RESETCONTENT, 0, 0);
    const std::vector<std::string> scripts = Presets::ListPresetScripts(Presets::HostPresetsFolder(), hp::Text(pblock, Category));
    for (const std::string& name : scripts)
        SendDlgItemMessageW(dialog, 1199, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Tavrin::Utf8ToUtf16(name).c_str()));
    SendDlgItemMessageW(dialog, 1199, CB_SETCURSEL, 0, 0);
    pblock->SetValue(FileName, 0, scripts.empty() ? "" : scripts.front().c_str());
}

void KavrHairPreset::BakePreset(KavrHairPreset* preset)
{
    if (!preset)
        return;
    preset->baking = 1;
    // AssignPreset puts the flag down itself before the preset can go.
    preset->AssignPreset();
}

void KavrHairPreset::AssignPreset()
{
    // Every way out resets the flag, and the last step deletes this object: nothing of it is used
    // after that.
    struct Lowered {
        int32_t* flag;
        ~Lowered()
        {
            if (flag)
                *flag = 0;
        }
    } lowered{&baking};

    Interface* core = GetCOREInterface();
    const TimeValue t = core->GetTime();
    INode* surface = pblock ? pblock->GetINode(DistrObj, 0) : nullptr;
    if (!surface) {
        ShowMessage(GetString(hp::kNoSurfaceMessage));
        return;
    }
    INode* presetNode = FindDependentNode(this);
    if (!presetNode)
        hp::FailedCheck("KavrHairPreset::AssignPreset", "presetNode != nullptr");
    IDerivedObject* stack = core->CreateDerivedObject(presetNode->GetObjectRef());
    INode* temporary = core->CreateObjectNode(stack);
    const auto dropTemporary = [&] {
        if (temporary)
            core->DeleteNode(temporary);
        temporary = nullptr;
    };
    try {
        temporary->SetNodeTM(t, presetNode->GetObjectTM(t));
        auto* ground = static_cast<Modifier*>(core->CreateInstance(OSM_CLASS_ID, GroundStrandsModifierClassId));
        if (!ground)
            hp::FailedCheck("KavrHairPreset::AssignPreset", "groundMod != nullptr");
        stack->AddModifier(ground, nullptr, 0);
        if (IParamBlock2* block = ground->GetParamBlock(0))
            block->SetValue(GroundStrandsModifier::Parameter_Surface, 0, surface);
        stack->Eval(0);
        ModContext* context = stack->GetModContext(0);
        if (!context) {
            dropTemporary();
            return;
        }
        if (auto* data = dynamic_cast<GroundStrandsModifier::Data*>(context->localData))
            data->Ground();
        const ObjectState state = stack->Eval(t);
        if (!state.obj)
            hp::FailedCheck("KavrHairPreset::AssignPreset", "os.obj != nullptr");
        Object* collapsed = state.obj->CollapseObject();
        if (!collapsed)
            hp::FailedCheck("KavrHairPreset::AssignPreset", "collapsed != nullptr");
        INode* baked = core->CreateObjectNode(collapsed);
        baked->SetNodeTM(t, surface->GetObjectTM(t));
        if (IParamBlock2* block = collapsed->GetParamBlock(0))
            block->SetValue(0, 0, surface);
        dropTemporary();
        core->SelectNode(baked, TRUE);
        scriptLoaded = 0;
        LoadPresetScript();
    } catch (...) {
        dropTemporary();
        throw;
    }
    baking = 0;
    lowered.flag = nullptr;
    core->DeleteNode(presetNode);
}

// ---------------------------------------------------------------- the maker

ParamBlockDesc2& KavrPresetMaker::BlockDescription()
{
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(ClassRow), P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0);
        d->AddMap({0, 168, 294, 4000, nullptr, 0});
        d->AddMap({1, 169, 297, 4000, &hp::MakerMainProc(), 0});
        d->AddMap({2, 170, 299, 4000, nullptr, 0});
        hp::AddGizmoParameters(*d);
        d->AddParam(SrcHair, "srcHair", TYPE_INODE, 0, 298).Map(2).Control(TYPE_PICKNODEBUTTON, {1274}).Validator(&hp::MakerValidator());
        return d;
    }();
    return *desc;
}

KavrPresetMaker::KavrPresetMaker(bool loading) : GizmoObject("Preset Maker display", "Preset Maker hit test")
{
    BlockDescription();
    const char* config = IPathConfigMgr::GetPathConfigMgr()->GetDir(APP_PLUGCFG_DIR);
    outputFolder = (Presets::PresetsFolder(fs::path(config ? config : "")) / "Custom").string() + "/";
    if (!loading)
        if (ClassDesc2* desc = TableDescriptor(ClassRow))
            desc->MakeAutoParamBlocks(this);
}

KavrPresetMaker::~KavrPresetMaker()
{
    CloseMaps(maps_, static_cast<int>(std::size(maps_)));
    auto& callback = hp::MakerCreateCallBack();
    if (callback.block == pblock)
        callback.block = nullptr;
}

void KavrPresetMaker::GetClassName(MSTR& name, bool) const { name = GetString(296); }
MSTR KavrPresetMaker::GetObjectName() { return MSTR(GetString(296)); }
void KavrPresetMaker::InitNodeName(MSTR& name) { name = GetString(296); }

ReferenceTarget* KavrPresetMaker::Clone(RemapDir& remap)
{
    auto* clone = new KavrPresetMaker(true);
    clone->ReplaceReference(0, remap.CloneRef(pblock));
    BaseClone(this, clone, remap);
    return clone;
}

void KavrPresetMaker::BeginEditParams(IObjParam* ip, ULONG, Animatable*)
{
    if (!pblock)
        return;
    const int dialogs[3] = {168, 169, 170};
    const int titles[3] = {294, 297, 299};
    ParamMap2UserDlgProc* procs[3] = {nullptr, &hp::MakerMainProc(), nullptr};
    OpenMaps(ip, maps_, 3, dialogs, titles, procs);
}

void KavrPresetMaker::EndEditParams(IObjParam*, ULONG, Animatable*)
{
    CloseMaps(maps_, static_cast<int>(std::size(maps_)));
}

HWND KavrPresetMaker::Rollup(int map) const { return map >= 0 && map < 3 && maps_[map] ? maps_[map]->GetHWnd() : nullptr; }

CreateMouseCallBack* KavrPresetMaker::GetCreateMouseCallBack()
{
    return hp::ArmCreateCallBack(hp::MakerCreateCallBack(), pblock, nullptr);
}

bool KavrPresetMaker::CreatePreset()
{
    Interface* core = GetCOREInterface();
    const TimeValue t = core->GetTime();
    INode* source = pblock ? pblock->GetINode(SrcHair, 0) : nullptr;
    if (!source) {
        ShowMessage(GetString(hp::kNoSourceMessage));
        return false;
    }
    INode* makerNode = FindDependentNode(this);
    if (!makerNode)
        hp::FailedCheck("KavrPresetMaker::CreatePreset", "makerNode != nullptr");
    const Matrix3 relative = source->GetObjectTM(t) * Inverse(Presets::GizmoScaleMatrix(pblock, t) * makerNode->GetObjectTM(t));
    auto* object = static_cast<Object*>(source->GetObjectRef());
    if (!object || object->SuperClassID() != GEN_DERIVOB_CLASS_ID)
        return false;
    auto* derived = static_cast<IDerivedObject*>(object);
    const std::optional<int> found = Presets::FindPresetGuidesModifier(derived->NumModifiers(), [&](int i) {
        Object* result = derived->Eval(t, i).obj;
        return result && result->ClassID() == GuidesObjectClassId;
    });
    if (!found) {
        // Without a guides modifier no step below has a modifier to start from.
        mprintf(L"hmm...werd\n");
        return false;
    }
    const int c = *found;
    Modifier* last = derived->GetModifier(c);
    mprintf("last mod %s\n", last ? last->GetName(true).data() : "");
    const std::optional<fs::path> guidesPath = Presets::PresetOutputPath(outputFolder, presetName, ".kvh");
    if (!guidesPath) {
        TAVRIN_LOG_WARNING("\"{}\" cannot name a preset: no control characters, separators or quotes", presetName);
        return false;
    }
    auto* guidesObject = dynamic_cast<GuidesObject*>(derived->Eval(t, c).obj);
    Hair* groom = guidesObject ? static_cast<const GuidesObject*>(guidesObject)->GetGuides(0) : nullptr;
    // A preset without its guides is no preset: a failed save fails it, and the script is not written.
    if (!groom || !groom->SaveToFile(Tavrin::Utf8ToUtf16(guidesPath->string()), 0xFFFFFFFEu)) {
        mprintf("Can't save: %s\n", guidesPath->string().c_str());
        return false;
    }
    return WriteKVP(*derived, c - 1, relative);
}

bool KavrPresetMaker::WriteKVP(IDerivedObject& derived, int firstIndex, const Matrix3& relative)
{
    const std::optional<fs::path> path = Presets::PresetOutputPath(outputFolder, presetName, ".kvp");
    if (!path) {
        TAVRIN_LOG_WARNING("\"{}\" cannot name a preset: no control characters, separators or quotes", presetName);
        return false;
    }
    Presets::PresetScriptSource source;
    source.presetName = presetName;
    source.imageName = imageName;
    source.gizmoType = gizmoType;
    for (int row = 0; row < 4; ++row) {
        const Point3 r = relative.GetRow(row);
        source.transform[row][0] = r.x;
        source.transform[row][1] = r.y;
        source.transform[row][2] = r.z;
    }
    source.modifiers = Presets::CollectPresetModifiers(derived, firstIndex, GetCOREInterface()->GetTime());
    if (!Presets::WritePresetScriptFile(*path, Presets::WritePresetScript(source))) {
        mprintf("Kavrilon: cannot create the preset script in %s\n", outputFolder.c_str());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- the image control

LRESULT CALLBACK KavrHPresetImageWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
    case WM_DESTROY:
    case WM_SIZE:
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT client;
        GetClientRect(window, &client);
        Rectangle(dc, client.left, client.top, client.right, client.bottom);
        auto* preset = reinterpret_cast<KavrHairPreset*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (preset && preset->presetBitmap) {
            HDC memory = CreateCompatibleDC(dc);
            HGDIOBJ before = SelectObject(memory, preset->presetBitmap);
            // Shown shifted left by 11 columns, the first 11 at the right end.
            BitBlt(dc, 1, 1, 134, 123, memory, 11, 0, SRCCOPY);
            BitBlt(dc, 135, 1, 11, 123, memory, 0, 0, SRCCOPY);
            SelectObject(memory, before);
            DeleteDC(memory);
        }
        EndPaint(window, &paint);
        return 0;
    }
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
