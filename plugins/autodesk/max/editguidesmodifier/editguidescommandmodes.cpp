// How the Edit Guides modifier enters, toggles and removes its command modes, and the modes that
// plant roots, change control points, rotate strands and groom with brushes.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <string>

#include "brushes/brushesbase.h"
#include "hair/hairhelpers.h"
#include "nativetools/assert.h"
#include "nativetools/dynamiclibrary.h"
#include "nativetools/log.h"
#include "nativetools/stringtools.h"
#include "nativetools/tablet.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/interaction/commandmode.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/undo/hold.h"
#include "platform/max/viewport/viewexp.h"
#include "platform/win32/messagebox.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/kavrcore/kavrcore.h"
#include "plugins/autodesk/max/services/cursors.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesmodifier.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesrollouts.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/maxview3d.h"
#include "plugins/autodesk/max/modifiers/undoscope.h"
#include "plugins/autodesk/max/services/strings.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

using Tavrin::Plugins::Kavrilon::EditContext;
using Data = EditGuidesModifier::Data;
namespace Brushes = Tavrin::Plugins::Kavrilon::Brushes;

namespace editguidesmodes_detail {

constexpr int CreateRootModeId = 0x11001;
constexpr int BrushModeId = 0x11003;
// The control-point and rotate-strands modes share their identifier.
constexpr int StrandModeId = 0x11004;
// "Braiding Controls is open: apply or cancel it before brushing."
constexpr int String_NoStrokeWhileBraiding = 7857;

TimeValue ModesNow()
{
    Interface* core = GetCOREInterface();
    return core ? core->GetTime() : 0;
}

Geometry::Vector2 ToScreen(IPoint2 m) { return Geometry::Vector2(static_cast<float>(m.x), static_cast<float>(m.y)); }

bool IsRightClick(int msg) { return msg == MOUSE_PROPCLICK || msg == MOUSE_ABORT; }

// The viewport of the event window.
ViewExp& ViewportOf(HWND window) { return GetCOREInterface()->GetViewExp(window); }

void ShowCursorKind(int kind)
{
    if (HCURSOR cursor = GetCursorIcon(kind))
        SetCursor(cursor);
}

// The distribution mesh and object transform of the first edit context's output.
struct SurfaceOfEdit {
    Tavrin::Plugins::Kavrilon::TriangleMeshAccessHandle mesh;
    Matrix34 nodeTransform = Matrix34::Identity();
    Data* data = nullptr;
};

SurfaceOfEdit FindSurface(EditGuidesModifier& modifier)
{
    SurfaceOfEdit surface;
    std::vector<INode*> nodes;
    const std::vector<Data*> contexts = modifier.EditContexts(&nodes);
    if (contexts.empty())
        return surface;
    surface.data = contexts.front();
    if (Hair* guides = surface.data->GetOutputGuides(ModesNow())) {
        const auto mesh = guides->GetDistributionMesh();
        if (Tavrin::Plugins::IsBeingEdited(mesh))
            surface.mesh = mesh;
    }
    if (!nodes.empty() && nodes.front())
        surface.nodeTransform = ToMatrix34(nodes.front()->GetObjectTM(ModesNow()));
    return surface;
}

// The modes share this base: the host's standard foreground object and its test.
class EditGuidesModeBase : public CommandMode {
public:
    explicit EditGuidesModeBase(EditGuidesModifier* owner) : owner(owner) {}
    ChangeForegroundCallback* ChangeFGProc() override { return &foreground; }
    BOOL ChangeFG(CommandMode* oldMode) override
    {
        return oldMode == nullptr || oldMode->ChangeFGProc() != &foreground ? TRUE : FALSE;
    }

    EditGuidesModifier* owner;
    ChangeFGObject foreground;
};

// ---- create root ----

class CreateRootCommandMode : public EditGuidesModeBase, public MouseCallBack {
public:
    using EditGuidesModeBase::EditGuidesModeBase;
    int Class() override { return PICK_COMMAND; }
    int ID() override { return CreateRootModeId; }
    MouseCallBack* MouseProc(int* numPoints) override
    {
        *numPoints = 1;
        return this;
    }
    void EnterMode() override
    {
        ShowEditGuidesModeButton(*owner, 0, true);
        surface = FindSurface(*owner);
    }
    void ExitMode() override
    {
        ShowEditGuidesModeButton(*owner, 0, false);
        surface.mesh.reset();
    }

    int proc(HWND hwnd, int msg, int, int, IPoint2 m) override
    {
        if (IsRightClick(msg)) {
            GetCOREInterface()->PopCommandMode();
            return TRUE;
        }
        if (msg != MOUSE_POINT && msg != MOUSE_FREEMOVE)
            return TRUE;
        ShowCursorKind(13);
        if (msg == MOUSE_POINT)
            GetCOREInterface()->SetActiveViewport(hwnd);
        if (!surface.mesh) {
            TAVRIN_CHECK(false, "distObj != nullptr");
            return FALSE;
        }
        MaxView3d view;
        view.SetViewport(&ViewportOf(hwnd));
        int32_t face = -1;
        Vector3 barycentric(0.0f);
        const bool hit = view.HitTestMesh(*surface.mesh.get(), surface.nodeTransform, ToScreen(m), face, barycentric);
        if (msg == MOUSE_FREEMOVE) {
            // The planting cursor over the surface, the arrow elsewhere.
            ShowCursorKind(hit ? 13 : 11);
            return TRUE;
        }
        if (!hit)
            return TRUE;
        if (!std::isfinite(barycentric.LengthSquared()) || barycentric.Length() > 99.0f) {
            TAVRIN_CHECK(false, "bary.LengthSquared() >= 0 && bary.Length() <= 99.0f");
            return FALSE;
        }
        const std::vector<Data*> contexts = owner->EditContexts();
        if (contexts.empty())
            return FALSE;
        UndoScope undo(GetString(7800));
        contexts.front()->CreateRoot(face, barycentric, 50.0f, owner->plantSegmentCount);
        return TRUE;
    }

    SurfaceOfEdit surface;
};

// ---- control points ----

class ControlPointCommandMode : public EditGuidesModeBase, public MouseCallBack {
public:
    using EditGuidesModeBase::EditGuidesModeBase;
    int Class() override { return PICK_COMMAND; }
    int ID() override { return StrandModeId; }
    MouseCallBack* MouseProc(int* numPoints) override
    {
        *numPoints = 2;
        return this;
    }
    void EnterMode() override
    {
        ShowEditGuidesModeButton(*owner, 2, true);
        const SurfaceOfEdit surface = FindSurface(*owner);
        guides = surface.data ? surface.data->GetOutputGuides(ModesNow()) : nullptr;
        nodeTransform = surface.nodeTransform;
        picked = -1;
    }
    void ExitMode() override
    {
        ShowEditGuidesModeButton(*owner, 2, false);
        guides = nullptr;
        picked = -1;
    }

    int proc(HWND hwnd, int msg, int point, int flags, IPoint2 m) override
    {
        if (IsRightClick(msg)) {
            GetCOREInterface()->PopCommandMode();
            return TRUE;
        }
        if (!guides)
            return FALSE;
        ViewExp& viewport = ViewportOf(hwnd);
        if (msg == MOUSE_POINT && point == 0) {
            ctrlDrag = (flags & MOUSE_CTRL) != 0;
            press = m;
            if (ctrlDrag) {
                for (Data* data : owner->EditContexts())
                    pressRange = data->ControlPoints().GetInfluenceRange();
            } else {
                picked = PickStrand(viewport, m);
                if (picked < 0)
                    return TRUE;
            }
        }
        if (msg == MOUSE_POINT || msg == MOUSE_MOVE)
            Update(viewport, m);
        return TRUE;
    }

private:
    // The strand with a point nearest the cursor within 4 pixels; the first of equal ones stays.
    int PickStrand(ViewExp& viewport, IPoint2 m)
    {
        MaxView3d view;
        view.SetViewport(&viewport);
        int best = -1;
        float bestDistance = 16.0f;
        for (int32_t s = 0; s < guides->GetStrandCount(); ++s)
            for (const Vector3& p : StrandPoints(s)) {
                Geometry::Vector2 screen(0.0f, 0.0f);
                if (!Tavrin::Kavrilon::ProjectVertexToScreen(view, p, screen))
                    continue;
                const float d = (screen - ToScreen(m)).LengthSquared();
                if (d < bestDistance || (best < 0 && d <= bestDistance)) {
                    bestDistance = d;
                    best = s;
                }
            }
        return best;
    }

    // World points of a strand.
    std::vector<Vector3> StrandPoints(int32_t strand) const
    {
        std::vector<Vector3> points = Brushes::ReadStrandPoints(*guides, strand, IHair::CoordinateSpace::Object);
        for (Vector3& p : points)
            p = TransformPoint(nodeTransform, p);
        return points;
    }

    void Update(ViewExp& viewport, IPoint2 m)
    {
        const TimeValue now = ModesNow();
        if (ctrlDrag) {
            const float dx = static_cast<float>(m.x - press.x), dy = static_cast<float>(m.y - press.y);
            const float sign = press.y - m.y < 0 ? -1.0f : 1.0f;
            const float range = std::max(0.0f, std::min(1.0f, pressRange + sign * std::sqrt(dx * dx + dy * dy) * 0.01f));
            for (Data* data : owner->EditContexts()) {
                data->ControlPoints().SetInfluenceRange(range);
                RebuildEditGuidesControlPoints(*data, now);
            }
            owner->NotifyDisplayChanged(now);
            return;
        }
        if (picked < 0 || picked >= guides->GetStrandCount()) {
            picked = -1;
            return;
        }
        MaxView3d view;
        view.SetViewport(&viewport);
        const std::vector<Vector3> points = StrandPoints(picked);
        const int n = static_cast<int>(points.size());
        float f = -1.0f, best = 0.0f;
        for (int i = 0; i < n; ++i) {
            Geometry::Vector2 screen(0.0f, 0.0f);
            if (!Tavrin::Kavrilon::ProjectVertexToScreen(view, points[static_cast<size_t>(i)], screen))
                continue;
            const float d = (screen - ToScreen(m)).LengthSquared();
            if (f < 0.0f || d < best) {
                best = d;
                f = n > 1 ? static_cast<float>(i) / static_cast<float>(n - 1) : 0.0f;
            }
        }
        for (Data* data : owner->EditContexts()) {
            data->ControlPoints().SetPosition(f);
            RebuildEditGuidesControlPoints(*data, now);
        }
        owner->NotifyDisplayChanged(now);
    }

    Hair* guides = nullptr;
    Matrix34 nodeTransform = Matrix34::Identity();
    int picked = -1;
    bool ctrlDrag = false;
    IPoint2 press{0, 0};
    float pressRange = 0.0f;
};

// ---- rotate strands ----

class RotateStrandsCommandMode : public EditGuidesModeBase, public MouseCallBack {
public:
    using EditGuidesModeBase::EditGuidesModeBase;
    ~RotateStrandsCommandMode() override { undo.reset(); }
    int Class() override { return PICK_COMMAND; }
    int ID() override { return StrandModeId; }
    MouseCallBack* MouseProc(int* numPoints) override
    {
        *numPoints = 2;
        return this;
    }
    void EnterMode() override
    {
        ShowEditGuidesModeButton(*owner, 4, true);
        surface = FindSurface(*owner);
    }
    void ExitMode() override
    {
        ShowEditGuidesModeButton(*owner, 4, false);
        Abort();
        surface.mesh.reset();
    }

    int proc(HWND hwnd, int msg, int point, int, IPoint2 m) override
    {
        if (IsRightClick(msg)) {
            // The drag ends here: its strands come back and its hold closes now, so later actions
            // do not join it.
            Abort();
            GetCOREInterface()->PopCommandMode();
            return TRUE;
        }
        Data* editor = surface.data;
        if (!editor)
            return TRUE;
        MaxView3d view;
        view.SetViewport(&ViewportOf(hwnd));
        if (msg == MOUSE_POINT && point != 0) {
            dragging = false;
            if (!idle)
                editor->CommitChanges();
            if (undo) {
                undo->SetLabel(GetString(7809));
                undo.reset();
            }
            idle = true;
        } else if (msg == MOUSE_POINT) {
            int32_t face = -1;
            Vector3 barycentric(0.0f);
            if (surface.mesh && view.HitTestMesh(*surface.mesh.get(), surface.nodeTransform, ToScreen(m), face, barycentric)) {
                start = Vector3(0.0f);
                for (int corner = 0; corner < 3; ++corner)
                    start += surface.mesh->GetVertex(surface.mesh->GetFaceVertexIndex(face, corner)) * barycentric[corner];
                dragging = true;
                idle = false;
                undo.reset();
                undo = std::make_unique<UndoScope>(GetString(7809));
                EditContext context;
                context.trackRotations = true;
                editor->BeginEdit(context);
            } else {
                dragging = false;
            }
            editor->NotifyChanged();
        } else if (msg == MOUSE_MOVE && dragging) {
            const Matrix34 camera = view.GetViewTransform();
            const Matrix34 toObject = Inverse(surface.nodeTransform);
            const Vector3 eye = TransformPoint(toObject, camera.GetTranslation());
            const float depth = (eye - start).Length();
            Vector3 p = view.GetPointOnConstructionPlane(ToScreen(m), depth);
            p = Vector3(-p.x(), -p.y(), -p.z());
            const Vector3 end = TransformPoint(toObject, TransformPoint(camera, p));
            editor->RotateSelectedRootsToDirection(end - start);
            editor->NotifyChanged();
        }
        return TRUE;
    }

private:
    void Abort()
    {
        if (!idle && surface.data)
            surface.data->EndEdit();
        idle = true;
        dragging = false;
        if (undo) {
            undo->Cancel();
            undo.reset();
        }
    }

    SurfaceOfEdit surface;
    Vector3 start{0.0f, 0.0f, 0.0f};
    bool dragging = false;
    bool idle = true;
    std::unique_ptr<UndoScope> undo;
};

// ---- brushes ----

// The tablet driver, loaded once per loaded plug-in; empty without one.
std::shared_ptr<WintabLibrary> TabletLibrary()
{
    static std::shared_ptr<WintabLibrary> library = [] {
        std::string error;
        DynamicLibrary module = DynamicLibrary::Load(L"Wintab32", L"", &error);
        if (!module)
            return std::shared_ptr<WintabLibrary>();
        try {
            return std::make_shared<WintabLibrary>(module);
        } catch (const std::exception&) {
            return std::shared_ptr<WintabLibrary>();
        }
    }();
    return library;
}

class BrushHairCommandMode : public EditGuidesModeBase, public MouseCallBack {
public:
    BrushHairCommandMode(EditGuidesModifier* owner, int fixedType, int toolButton = -1)
        : EditGuidesModeBase(owner), fixedType(fixedType), toolButton(toolButton)
    {
        tablet = TabletLibrary();
    }
    ~BrushHairCommandMode() override { undo.reset(); }
    int Class() override { return 10; }
    int ID() override { return BrushModeId; }
    MouseCallBack* MouseProc(int* numPoints) override
    {
        *numPoints = 2;
        return this;
    }
    int override(int) override { return 1; }

    void EnterMode() override
    {
        Brushes::Parameters& p = owner->brushParameters;
        const int type = fixedType != -1 ? fixedType : p.GetBrushType();
        buttonDown = false;
        p.brushModeActive = true;
        if (type != -1) {
            const std::vector<Data*> contexts = owner->EditContexts();
            p.editor = contexts.empty() ? nullptr : contexts.front();
            p.SetBrushType(type);
            owner->SyncBrushParametersFromBlock();
            owner->ShowBrushCurveOverrides();
        }
        ShowEditGuidesModeButton(*owner, 3, true);
        // The brushes draw and pick through the hardware drivers only.
        std::string driver = GetCOREInterface()->GetGraphicsDriverName();
        std::transform(driver.begin(), driver.end(), driver.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (driver.find("software") != std::string::npos || driver.find("heidi") != std::string::npos) {
            KavrMsgBox(L"Error! Software or HEIDI driver for viewports detected.\nPlease switch to OpenGL or Direct3D and try again.", MB_OK);
            ExitMode();
            return;
        }
        owner->NotifyDisplayChanged(ModesNow());
        // With a brush set a right click keeps the mode, the general one included.
        p.brushTypeSet = (fixedType != -1 ? fixedType : p.GetBrushType()) != -1;
        // A mode of a host tool shows that tool's button pressed.
        if (fixedType != -1 && toolButton != -1)
            GetCOREInterface()->SetToolButtonState(toolButton, TRUE);
    }

    void ExitMode() override
    {
        Brushes::Parameters& p = owner->brushParameters;
        if (undo) {
            undo->Cancel();
            undo.reset();
        }
        p.brushModeActive = false;
        ShowEditGuidesModeButton(*owner, 3, false);
        // A tool's mode releases its buttons itself: a script choosing a brush clears the shared
        // flag before the mode leaves, which would leave the tool shown pressed.
        if (p.brushTypeSet || fixedType != -1)
            for (int button : {MOVE_BUTTON, ROTATE_BUTTON, USCALE_BUTTON, SELECT_BUTTON})
                GetCOREInterface()->SetToolButtonState(button, FALSE);
        Brushes::ResetSharedBrushState();
        owner->NotifyDisplayChanged(ModesNow());
    }

    int proc(HWND hwnd, int msg, int, int flags, IPoint2 m) override
    {
        Brushes::Parameters& p = owner->brushParameters;
        if (!owner->brushView)
            owner->brushView = std::make_shared<MaxView3d>();
        owner->brushView->SetViewport(&ViewportOf(hwnd));
        p.view3d = owner->brushView.get();
        Brushes::Base* brush = p.GetBrush();
        if (!brush)
            return TRUE;
        const Geometry::Vector2 position = ToScreen(m);
        if (!(msg == MOUSE_MOVE && brush->freezeBrushPosition))
            p.cursorPosition = position;
        ShowCursorKind(brush->GetCursor() == Brushes::DefaultCursor ? 8 : brush->GetCursor());
        const int32_t keys = EditGuidesModifier::ModifierKeys();
        const bool shift = (flags & MOUSE_SHIFT) != 0, ctrl = (flags & MOUSE_CTRL) != 0;
        if (msg == MOUSE_POINT)
            GetCOREInterface()->SetActiveViewport(hwnd);
        switch (msg) {
        case MOUSE_ABORT:
            if (accepted && active) {
                brush->PostCompute();
                owner->CueInteractiveEdit();
                if (undo)
                    undo->Cancel();
            }
            undo.reset();
            buttonDown = false;
            break;
        case MOUSE_POINT:
            if (!buttonDown)
                Press(hwnd, brush, position, shift);
            else
                Release(brush, position);
            buttonDown = !buttonDown;
            break;
        case MOUSE_MOVE:
            if (shift && !ctrl)
                Resize(position);
            else if (shift && ctrl)
                ChangeStrength(position);
            else if (buttonDown && accepted) {
                if (context)
                    p.SetPenPressure(context->GetPressure());
                if (active)
                    brush->BrushMoved(last, position, keys);
                owner->NotifyDisplayChanged(ModesNow());
                last = position;
            }
            break;
        case MOUSE_FREEMOVE:
            p.hostWindow = hwnd;
            brush->BrushHovered(last, position, keys);
            last = position;
            break;
        case MOUSE_PROPCLICK:
            if (!p.brushTypeSet)
                GetCOREInterface()->PopCommandMode();
            break;
        default: break;
        }
        return TRUE;
    }

private:
    void Press(HWND hwnd, Brushes::Base* brush, const Geometry::Vector2& position, bool shift)
    {
        if (tablet) {
            if (!context || context->window != hwnd) {
                context.reset();
                context = TabletContext::Create(*tablet, hwnd, true);
            }
        }
        active = !shift;
        accepted = false;
        // The braiding preview is an open live edit that Cancel drops: a stroke would start from
        // the previewed guides and commit them with itself.
        if (active && owner->IsModelessDialogOpen(1)) {
            TAVRIN_LOG_WARNING("Edit Guides: no brush stroke while Braiding Controls is open");
            KavrMsgBox(Tavrin::Utf8ToUtf16(GetString(String_NoStrokeWhileBraiding)).c_str(), MB_OK);
            active = false;
        }
        if (active) {
            undo.reset();
            undo = std::make_unique<UndoScope>(Tavrin::Utf16ToUtf8(brush->GetUndoLabel()));
            accepted = brush->BrushStarted(position);
            if (!accepted) {
                undo->Cancel();
                undo.reset();
            } else {
                owner->NotifyDependents(FOREVER, PART_SELECT, REFMSG_CHANGE);
            }
        }
        last = position;
    }

    void Release(Brushes::Base* brush, const Geometry::Vector2& position)
    {
        if (accepted && active) {
            brush->PostCompute();
            owner->EndInteractiveEdit();
            undo.reset();
            const int type = owner->brushParameters.GetBrushType();
            if ((type == 1 || type == 2 || type == 3 || type == 7) && owner->autoPushAway)
                owner->PushAwayFromMesh(owner->brushParameters.GetAffectSelectedOnly());
        }
        undo.reset();
        last = position;
    }

    void Resize(const Geometry::Vector2& position)
    {
        Brushes::Parameters& p = owner->brushParameters;
        const float dy = last.y() - position.y(), dx = last.x() - position.x();
        const float w = p.GetBrushWidth(), h = p.GetBrushHeight();
        const int shape = p.GetBrushShape();
        if (shape == 0)
            p.SetBrushSize(std::max(2.0f, w + dy), h);
        else if (shape == 1 || shape == 3)
            p.SetBrushSize(std::max(2.0f, w + dx), std::max(2.0f, h + dy));
        owner->GetParamBlock()->SetValue(EditGuidesModifier::Parameter_SelectedBrushSize, 0, std::max(2.0f, p.GetBrushWidth() + dy));
        last = position;
    }

    void ChangeStrength(const Geometry::Vector2& position)
    {
        Brushes::Parameters& p = owner->brushParameters;
        const float dy = last.y() - position.y();
        // The strength as stored, not scaled by the pen: a scaled read would shrink it by the
        // pressure at every event.
        p.SetStrength(p.GetStrength(false) + 0.01f * dy);
        p.SetStrength(std::clamp(p.GetStrength(false) + 0.01f * dy, 0.0f, 10.0f));
        owner->GetParamBlock()->SetValue(EditGuidesModifier::Parameter_SelectedBrushStrength, 0, p.GetStrength(false));
        last = position;
    }

    int fixedType;
    int toolButton;
    Geometry::Vector2 last{0.0f, 0.0f};
    bool accepted = false;
    bool buttonDown = false;
    bool active = false;
    std::shared_ptr<WintabLibrary> tablet;
    std::shared_ptr<TabletContext> context;
    std::unique_ptr<UndoScope> undo;
};

// The modes of the modifier open in the panel; one set at a time, as the panel edits one modifier.
struct EditGuidesModes {
    EditGuidesModifier* owner = nullptr;
    std::unique_ptr<CreateRootCommandMode> createRoot;
    std::unique_ptr<CommandMode> importSpline;
    std::unique_ptr<ControlPointCommandMode> controlPoints;
    std::unique_ptr<BrushHairCommandMode> brush;
    std::unique_ptr<RotateStrandsCommandMode> rotateStrands;
    // The host's Move, Rotate, Uniform Scale and Select tools at the brush level: Comb, Rotate,
    // Scale and Select.
    std::unique_ptr<BrushHairCommandMode> fixedBrushes[4];

    CommandMode* Mode(int kind) const
    {
        switch (kind) {
        case 0: return createRoot.get();
        case 1: return importSpline.get();
        case 2: return controlPoints.get();
        case 3: return brush.get();
        case 4: return rotateStrands.get();
        default: return nullptr;
        }
    }
};

EditGuidesModes& ModesOfPanel()
{
    static EditGuidesModes modes;
    return modes;
}

EditGuidesModes& ModesFor(EditGuidesModifier* owner)
{
    EditGuidesModes& modes = ModesOfPanel();
    if (modes.owner != owner) {
        DestroyEditGuidesCommandModes();
        modes.owner = owner;
        modes.createRoot = std::make_unique<CreateRootCommandMode>(owner);
        modes.importSpline = MakeImportSplineCommandMode(owner);
        modes.controlPoints = std::make_unique<ControlPointCommandMode>(owner);
        modes.brush = std::make_unique<BrushHairCommandMode>(owner, -1);
        modes.rotateStrands = std::make_unique<RotateStrandsCommandMode>(owner);
        modes.fixedBrushes[0] = std::make_unique<BrushHairCommandMode>(owner, 1, MOVE_BUTTON);
        modes.fixedBrushes[1] = std::make_unique<BrushHairCommandMode>(owner, 2, ROTATE_BUTTON);
        modes.fixedBrushes[2] = std::make_unique<BrushHairCommandMode>(owner, 3, USCALE_BUTTON);
        modes.fixedBrushes[3] = std::make_unique<BrushHairCommandMode>(owner, 0, SELECT_BUTTON);
    }
    return modes;
}

}  // namespace editguidesmodes_detail

using namespace editguidesmodes_detail;

void DestroyEditGuidesCommandModes()
{
    EditGuidesModes& modes = ModesOfPanel();
    if (!modes.owner)
        return;
    if (Interface* core = GetCOREInterface())
        for (int kind = 0; kind <= 4; ++kind)
            if (CommandMode* mode = modes.Mode(kind))
                core->DeleteMode(mode);
    if (Interface* core = GetCOREInterface())
        for (auto& mode : modes.fixedBrushes)
            if (mode)
                core->DeleteMode(mode.get());
    for (auto& mode : modes.fixedBrushes)
        mode.reset();
    modes.createRoot.reset();
    modes.importSpline.reset();
    modes.controlPoints.reset();
    modes.brush.reset();
    modes.rotateStrands.reset();
    modes.owner = nullptr;
}

CommandMode* EditGuidesModifier::GetCommandModeOfKind(int kind)
{
    if (!GetEditInterface() || GetEditedModifier() != this)
        return nullptr;
    return ModesFor(this).Mode(kind);
}

void EditGuidesModifier::RemoveCommandModes(bool includeSubObjectModes)
{
    Interface* core = GetEditInterface();
    if (!core || GetEditedModifier() != this)
        return;
    EditGuidesModes& modes = ModesFor(this);
    for (int kind = 0; kind <= 4; ++kind)
        if (CommandMode* mode = modes.Mode(kind))
            core->DeleteMode(mode);
    if (includeSubObjectModes) {
        RemoveEditGuidesSubObjectModesFromStack(core);
        for (auto& mode : modes.fixedBrushes)
            core->DeleteMode(mode.get());
    }
    core->ClearPickMode();
}

CommandMode* GetEditGuidesFixedBrushMode(EditGuidesModifier* owner, int tool)
{
    if (!owner || tool < 0 || tool > 3 || !EditGuidesModifier::GetEditInterface() || EditGuidesModifier::GetEditedModifier() != owner)
        return nullptr;
    return ModesFor(owner).fixedBrushes[tool].get();
}

void EditGuidesModifier::EnterCommandMode(int kind)
{
    Interface* core = GetEditInterface();
    if (!core || GetEditedModifier() != this) {
        TAVRIN_LOG_WARNING("Edit Guides: command mode {} needs the modifier open in the modify panel", kind);
        return;
    }
    RemoveCommandModes(false);
    if (!TAVRIN_CHECK(kind >= 0 && kind <= 4, "mode >= 0 && mode <= 4"))
        return;
    static constexpr int levels[5] = {1, 0, 2, 3, 1};
    if (selectionLevel != levels[kind])
        core->SetSubObjectLevel(levels[kind]);
    core->PushCommandMode(ModesFor(this).Mode(kind));
}

void EditGuidesModifier::ToggleCommandMode(int kind)
{
    Interface* core = GetEditInterface();
    CommandMode* mode = GetCommandModeOfKind(kind);
    if (!core || !mode)
        return;
    if (core->GetCommandMode() == mode)
        core->DeleteMode(mode);
    else
        EnterCommandMode(kind);
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
