#include "plugins/autodesk/max/legacy/quickhair.h"

#include "nativetools/assert.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/modifier.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/shapes/nurbs.h"
#include "platform/max/undo/hold.h"
#include "platform/max/viewport/picknode.h"
#include "platform/max/viewport/viewexp.h"
#include "platform/win32/resources.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"
#include "plugins/autodesk/max/services/strings.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace quickhair_detail {

constexpr int32_t kQuickHairUndoName = 8600;  // "Kv: Create hair"

// The surface picked by the last click, until the aborted object's deletion builds on it.
INode*& PickedSurface()
{
    static INode* picked = nullptr;
    return picked;
}

class KavrObjPickNodeCallback : public PickNodeCallback {
public:
    BOOL Filter(INode* node) override { return IsQuickHairSurface(node) ? TRUE : FALSE; }
};

KavrObjPickNodeCallback& PickFilter()
{
    static KavrObjPickNodeCallback filter;
    return filter;
}

INode* PickAt(ViewExp* view, const IPoint2& m)
{
    Interface* core = GetCOREInterface();
    if (!core || !view)
        return nullptr;
    return PickNode(*core, *view, m, &PickFilter(), core->GetTime());
}

class KavrObjCreateCallBack : public CreateMouseCallBack {
public:
    int proc(ViewExp* view, int msg, int, int, IPoint2 m, Matrix3&) override
    {
        if (!arrow_) {
            arrow_ = LoadCursorW(nullptr, IDC_ARROW);
            hand_ = LoadCursorW(nullptr, IDC_HAND);
        }
        switch (msg) {
        case MOUSE_FREEMOVE: {
            // The hand over a surface the click would take.
            SetCursor(PickAt(view, m) ? hand_ : arrow_);
            IPoint2 snapped;
            if (view)
                view->SnapPreview(m, snapped, nullptr, 32);
            return CREATE_CONTINUE;
        }
        case MOUSE_POINT:
            PickedSurface() = PickAt(view, m);
            return CREATE_ABORT;
        case MOUSE_ABORT:
            return CREATE_ABORT;
        default:
            return CREATE_CONTINUE;
        }
    }

private:
    HCURSOR arrow_ = nullptr;
    HCURSOR hand_ = nullptr;
};

struct ModifierRow {
    Class_ID id;
    const char* check;
};

// Bottom first, as they go on the stack.
constexpr ModifierRow kQuickHairModifiers[] = {
    {Class_ID(0x3F0D7D07, 0x55B2FEFD), "ggMod != nullptr"},
    {Class_ID(0x67530274, 0x622AA5B5), "egMod != nullptr"},
    {Class_ID(0x5191AADE, 0x4AE372E8), "hgMod != nullptr"},
};

void BuildHairNode(INode* surface)
{
    Interface* core = GetCOREInterface();
    if (!core)
        return;
    const bool began = !theHold.Holding();
    if (began)
        theHold.Begin();
    // Whatever happens below, the pick is used once and the hold closes: a failed step leaves what
    // it made as one undo step rather than a hold that later actions would join.
    PickedSurface() = nullptr;
    const auto close = [&] {
        if (began)
            theHold.Accept(GetString(kQuickHairUndoName));
    };
    Tab<INode*> nodes;
    nodes.SetCount(1);
    nodes[0] = surface;
    Tab<INode*> made;
    core->CloneNodes(nodes, Point3(0.0f, 0.0f, 0.0f), true, NODE_REFERENCE, nullptr, &made);
    if (made.Count() == 0) {
        close();
        return;
    }
    INode* hair = made[0];
    hair->SetName((std::string(surface->GetName()) + "_Hair").c_str());
    surface->AttachChild(hair, TRUE);
    auto* object = static_cast<Object*>(hair->GetObjectRef());
    IDerivedObject* derived = nullptr;
    if (object && object->SuperClassID() == GEN_DERIVOB_CLASS_ID)
        derived = static_cast<IDerivedObject*>(object);
    else {
        derived = core->CreateDerivedObject(object);
        hair->SetObjectRef(derived);
    }
    for (const ModifierRow& row : kQuickHairModifiers) {
        auto* modifier = static_cast<Modifier*>(core->CreateInstance(OSM_CLASS_ID, row.id));
        if (!modifier) {
            Tavrin::Detail::ReportCheck(Tavrin::SourceLocation(__FILE__, "KavrObj::~KavrObj", __LINE__), row.check, {});
            close();
            return;
        }
        derived->AddModifier(modifier, nullptr, 0);
    }
    close();
}

}  // namespace quickhair_detail

namespace qh = quickhair_detail;

INode* GetQuickHairPick() { return qh::PickedSurface(); }

bool IsQuickHairSurface(INode* node)
{
    Interface* core = GetCOREInterface();
    if (!node || !core)
        return false;
    Object* object = node->EvalWorldState(core->GetTime()).obj;
    return object && (object->CanConvertToType(triObjectClassID) || object->CanConvertToType(patchObjectClassID) ||
                      object->CanConvertToType(EDITABLE_SURF_CLASS_ID));
}

KavrObj::~KavrObj()
{
    if (INode* surface = qh::PickedSurface())
        RunHostEntry("Quick Hair", [&] { qh::BuildHairNode(surface); });
}

void KavrObj::GetClassName(MSTR& name, bool) const { name = GetString(11); }

MSTR KavrObj::GetObjectName() { return MSTR(GetString(11)); }

void KavrObj::InitNodeName(MSTR& name) { name = GetString(11); }

ReferenceTarget* KavrObj::Clone(RemapDir& remap)
{
    auto* clone = new KavrObj();
    BaseClone(this, clone, remap);
    return clone;
}

CreateMouseCallBack* KavrObj::GetCreateMouseCallBack()
{
    static qh::KavrObjCreateCallBack callback;
    return &callback;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
