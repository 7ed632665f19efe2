// Curves become guides: a picked spline planted at clicked surface points, or the curves of chosen
// shape nodes handed to the guides editor, which updates near guides and adds the others.

#include <memory>
#include <set>
#include <vector>

#include "brushes/guidesdelta.h"
#include "brushes/guideseditor.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "platform/max/core/hitbyname.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/interaction/commandmode.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/shapes/shapeobject.h"
#include "platform/max/undo/hold.h"
#include "platform/max/viewport/picknode.h"
#include "platform/max/viewport/viewexp.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesmodifier.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesrollouts.h"
#include "plugins/autodesk/max/kavrcore/kavrcore.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/maxview3d.h"
#include "plugins/autodesk/max/maxcurves.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodesk/max/modifiers/undoscope.h"
#include "plugins/autodesk/max/services/cursors.h"
#include "plugins/autodesk/max/services/strings.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

using Tavrin::Plugins::Kavrilon::GuidesDelta;
using Data = EditGuidesModifier::Data;

namespace editguidescurves_detail {

TimeValue CurvesNow()
{
    Interface* core = GetCOREInterface();
    return core ? core->GetTime() : 0;
}

// Only shapes can be picked for the spline import.
class ImportSplinePickNodeCallback : public PickNodeCallback {
public:
    BOOL Filter(INode* node) override
    {
        Object* object = node ? node->EvalWorldState(CurvesNow()).obj : nullptr;
        return object && object->SuperClassID() == SHAPE_CLASS_ID ? TRUE : FALSE;
    }
};

// The select-by-name dialog of the multiple import: shapes and what converts to them, never the
// modifier's own node.
class CurveHitByNameDlgCallback : public HitByNameDlgCallback {
public:
    const MCHAR* dialogTitle() override { return GetString(7815); }
    const MCHAR* buttonText() override { return GetString(7816); }
    BOOL singleSelect() override { return FALSE; }
    BOOL useFilter() override { return TRUE; }
    BOOL useProc() override { return TRUE; }
    int filter(INode* node) override
    {
        if (!node || excluded.count(node))
            return FALSE;
        const ObjectState state = node->EvalWorldState(0);
        if (!state.obj)
            return FALSE;
        const Class_ID id = state.obj->ClassID();
        return id == splineShapeClassID || id == Class_ID(0x76A11646, 0x12A822FB) ||
                       state.obj->CanConvertToType(splineShapeClassID)
                   ? TRUE
                   : FALSE;
    }
    void proc(Tab<INode*>& nodes) override
    {
        chosen.clear();
        for (int i = 0; i < nodes.Count(); ++i)
            chosen.push_back(nodes[i]);
    }

    std::set<INode*> excluded;
    std::vector<INode*> chosen;
};

CurveHitByNameDlgCallback& CurveDialog()
{
    static CurveHitByNameDlgCallback callback;
    return callback;
}

class ImportSplineCMode : public CommandMode, public MouseCallBack {
public:
    explicit ImportSplineCMode(EditGuidesModifier* owner) : owner(owner) {}
    int Class() override { return PICK_COMMAND; }
    int ID() override { return 0x11002; }
    MouseCallBack* MouseProc(int* numPoints) override
    {
        *numPoints = 1;
        return this;
    }
    ChangeForegroundCallback* ChangeFGProc() override { return &foreground; }
    BOOL ChangeFG(CommandMode* oldMode) override
    {
        return oldMode == nullptr || oldMode->ChangeFGProc() != &foreground ? TRUE : FALSE;
    }

    void EnterMode() override
    {
        ShowEditGuidesModeButton(*owner, 1, true);
        mesh.reset();
        surfaceTransform = Matrix34::Identity();
        for (Data* data : owner->EditContexts())
            if (Hair* guides = data->GetOutputGuides(CurvesNow())) {
                const auto handle = guides->GetDistributionMesh();
                mesh = Tavrin::Plugins::IsBeingEdited(handle) ? handle : Tavrin::Plugins::Kavrilon::TriangleMeshAccessHandle();
            }
        if (INode* node = FindDependentNode(owner))
            surfaceTransform = ToMatrix34(node->GetObjectTM(CurvesNow()));
        picked = nullptr;
    }
    void ExitMode() override
    {
        ShowEditGuidesModeButton(*owner, 1, false);
        mesh.reset();
        picked = nullptr;
    }

    int proc(HWND hwnd, int msg, int, int, IPoint2 m) override
    {
        Interface* core = GetCOREInterface();
        if (msg == MOUSE_PROPCLICK || msg == MOUSE_ABORT) {
            core->PopCommandMode();
            return TRUE;
        }
        if (!mesh)
            return FALSE;
        if (msg == MOUSE_FREEMOVE) {
            ShowCursorUnder(core->GetViewExp(hwnd), m);
            return TRUE;
        }
        if (msg != MOUSE_POINT)
            return TRUE;
        ViewExp& viewport = core->GetActiveViewExp();
        if (!picked) {
            ImportSplinePickNodeCallback filter;
            INode* node = PickNode(*core, viewport, m, &filter, CurvesNow());
            // The modifier's own node is never a curve source.
            if (node && node != FindDependentNode(owner))
                picked = node;
            return TRUE;
        }
        Object* object = picked->EvalWorldState(CurvesNow()).obj;
        // A picked node whose object has gone would be read as a shape.
        if (!object) {
            TAVRIN_LOG_WARNING("Edit Guides: the picked shape node has no object; pick another");
            picked = nullptr;
            return TRUE;
        }
        const int count = owner->splineImportPointCount;
        if (count < 2) {
            TAVRIN_LOG_WARNING("Edit Guides: a spline is imported with at least 2 points, not {}", count);
            return TRUE;
        }
        MaxView3d view;
        view.SetViewport(&viewport);
        int32_t face = -1;
        Vector3 barycentric(0.0f);
        if (!view.HitTestMesh(*mesh.get(), surfaceTransform, Geometry::Vector2(static_cast<float>(m.x), static_cast<float>(m.y)),
                              face, barycentric))
            return TRUE;
        owner->ImportSplineAsGuide(face, barycentric, picked, count);
        return TRUE;
    }

    // Before the pick a hand over a shape to pick, after it the import cursor over the surface;
    // the arrow elsewhere. The viewport previews its snap at the point either way.
    void ShowCursorUnder(ViewExp& viewport, IPoint2 m)
    {
        int kind = 11;
        if (!picked) {
            ImportSplinePickNodeCallback filter;
            INode* node = PickNode(*GetCOREInterface(), viewport, m, &filter, CurvesNow());
            if (node && node != FindDependentNode(owner))
                kind = 10;
        } else {
            MaxView3d view;
            view.SetViewport(&viewport);
            int32_t face = -1;
            Vector3 barycentric(0.0f);
            if (view.HitTestMesh(*mesh.get(), surfaceTransform, Geometry::Vector2(static_cast<float>(m.x), static_cast<float>(m.y)),
                                 face, barycentric))
                kind = 13;
        }
        if (HCURSOR cursor = GetCursorIcon(kind))
            SetCursor(cursor);
        IPoint2 snapped = m;
        viewport.SnapPreview(m, snapped);
    }

    EditGuidesModifier* owner;
    ChangeFGObject foreground;
    Tavrin::Plugins::Kavrilon::TriangleMeshAccessHandle mesh;
    Matrix34 surfaceTransform = Matrix34::Identity();
    INode* picked = nullptr;
};

}  // namespace editguidescurves_detail

using namespace editguidescurves_detail;

std::unique_ptr<CommandMode> MakeImportSplineCommandMode(EditGuidesModifier* owner)
{
    return std::make_unique<ImportSplineCMode>(owner);
}

bool EditGuidesModifier::ImportSplineAsGuide(int faceIndex, const Vector3& barycentric, INode* shapeNode, int pointCount)
{
    if (!IsOpenInPanel() || !shapeNode)
        return false;
    if (pointCount < 2) {
        TAVRIN_LOG_WARNING("Edit Guides: a spline is imported with at least 2 points, not {}", pointCount);
        return false;
    }
    const TimeValue now = CurvesNow();
    const ObjectState state = shapeNode->EvalWorldState(now);
    auto* shape = state.obj && state.obj->SuperClassID() == SHAPE_CLASS_ID ? static_cast<ShapeObject*>(state.obj) : nullptr;
    if (!shape || shape->NumberOfCurves(now) < 1)
        return false;
    Data* data = FirstContextData();
    if (!data)
        return false;
    Hair* guides = data->GetOutputGuides(now);
    if (!guides)
        return false;
    const auto mesh = guides->GetDistributionMesh();
    if (!Tavrin::Plugins::IsBeingEdited(mesh) || faceIndex < 0 || faceIndex >= mesh->GetFaceCount()) {
        TAVRIN_LOG_WARNING("Edit Guides: face {} is not a face of the distribution mesh", faceIndex);
        return false;
    }
    const int n = pointCount;
    // The root frame: Z along the normal blended at the point.
    Vector3 normal(0.0f);
    for (int corner = 0; corner < 3; ++corner)
        normal += (mesh->HasVertexNormals() ? mesh->GetVertexNormal(mesh->GetFaceVertexIndex(faceIndex, corner))
                                            : mesh->GetFaceNormal(faceIndex)) *
                  barycentric[corner];
    Vector3 rootPosition(0.0f);
    for (int corner = 0; corner < 3; ++corner)
        rootPosition += mesh->GetVertex(mesh->GetFaceVertexIndex(faceIndex, corner)) * barycentric[corner];
    ::Matrix3 rootFrame;
    ::Mesh* hostMesh = guides->GetDistributionHostMesh();
    if (guides->GetTopologyOrientationFlag() && hostMesh) {
        // Guides whose roots follow the surface topology: the surface frame there, as their roots have.
        rootFrame = GetSurfaceTransform(*hostMesh, faceIndex, ::Point3(barycentric.x(), barycentric.y(), barycentric.z()), nullptr);
    } else {
        KavrMatrixFromNormal(rootFrame, ::Point3(normal.x(), normal.y(), normal.z()));
        rootFrame.SetTrans(::Point3(rootPosition.x(), rootPosition.y(), rootPosition.z()));
    }
    INode* own = FindDependentNode(this);
    const Matrix34 surface = own ? ToMatrix34(own->GetObjectTM(now)) : Matrix34::Identity();
    const Matrix34 m = Inverse(ToMatrix34(rootFrame)) * Inverse(surface) * ToMatrix34(shapeNode->GetObjectTM(now));
    std::vector<Vector3> samples(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const ::Point3 p = shape->InterpCurve3D(now, 0, static_cast<float>(i) / static_cast<float>(n - 1), PARAM_SIMPLE);
        samples[static_cast<size_t>(i)] = TransformPoint(m, Vector3(p.x, p.y, p.z));
    }
    const Vector3 first = samples.front();
    for (Vector3& p : samples)
        p = p - first;
    data->EnsureInputRecorded(now);
    guides = data->GetOutputGuides(now);
    GuidesDelta delta(*guides);
    const int32_t index = delta.AddPoints(samples.data(), n);
    delta.CreateRoot(faceIndex, barycentric, index, n);
    {
        UndoScope undo(GetString(7810));
        data->MergeDelta(delta, this, now);
    }
    if (Interface* core = GetCOREInterface())
        core->RedrawViews(now);
    RebuildEditGuidesControlPoints(*data, now);
    return true;
}

bool EditGuidesModifier::ImportMultipleCurves(const std::vector<INode*>* objects, int pointCount, float distanceThreshold)
{
    if (!IsOpenInPanel())
        return false;
    std::vector<INode*> nodes;
    if (objects) {
        for (INode* node : *objects)
            if (node)
                nodes.push_back(node);
    } else {
        CurveHitByNameDlgCallback& dialog = CurveDialog();
        dialog.excluded.clear();
        dialog.chosen.clear();
        if (INode* own = FindDependentNode(this))
            dialog.excluded.insert(own);
        if (Interface* core = GetCOREInterface())
            core->DoHitByNameDialog(&dialog);
        nodes = dialog.chosen;
    }
    if (nodes.empty())
        return false;
    const TimeValue now = CurvesNow();
    std::vector<INode*> contextNodes;
    const std::vector<Data*> contexts = EditContexts(&contextNodes);
    UndoScope undo(GetString(7811));
    for (size_t c = 0; c < contexts.size(); ++c) {
        std::vector<MaxCurve> curves;
        std::vector<std::shared_ptr<NURBSSet>> nurbsSets;
        std::vector<Matrix34> transforms;
        for (INode* node : nodes) {
            const size_t before = curves.size();
            const ObjectState state = node->EvalWorldState(now);
            if (state.obj)
                GetShapeCurves(state.obj, now, curves, nurbsSets);
            transforms.resize(curves.size(), ToMatrix34(node->GetObjTMAfterWSM(now)));
            (void)before;
        }
        std::vector<Tavrin::Plugins::Kavrilon::CurveWithTransform> pairs;
        for (size_t i = 0; i < curves.size(); ++i)
            pairs.push_back({&curves[i], transforms[i]});
        Hair scratch;
        const Matrix34 target = contextNodes[c] ? ToMatrix34(contextNodes[c]->GetObjTMAfterWSM(now)) : Matrix34::Identity();
        contexts[c]->ImportCurves(scratch, pairs, target, distanceThreshold, pointCount);
    }
    return true;
}

bool EditGuidesModifier::ImportMultipleFromPanel()
{
    IParamBlock2* block = GetParamBlock();
    if (!block)
        return false;
    const int count = block->GetInt(Parameter_ImportCurveCustomPointCount, 0) != 0 ? block->GetInt(Parameter_ImportCurvePointCount, 0) : -1;
    return ImportMultipleCurves(nullptr, count, block->GetFloat(Parameter_ImportCurveDistanceThreshold, 0));
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
