#include "platform/max/viewport/scenedraw.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "nativetools/parallel.h"

#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/meshes/mesh.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/modifier.h"
#include "platform/max/pipeline/object.h"
#include "platform/max/values/box3.h"
#include "platform/max/viewport/nodedisplay.h"
#include "platform/max/viewport/renderitems.h"
#include "platform/max/viewport/viewexp.h"

namespace {

Point3 FromRGB(DWORD rgb)
{
    return Point3(static_cast<float>(rgb & 0xFF) / 255.0f, static_cast<float>((rgb >> 8) & 0xFF) / 255.0f,
                  static_cast<float>((rgb >> 16) & 0xFF) / 255.0f);
}

// The host's active viewport takes the camera and size of the view drawn, for objects that turn
// what they draw to the active viewport (hair drawn as meshes); it is given back as it was.
class ActiveViewportAs {
public:
    explicit ActiveViewportAs(const ViewExp& view)
        : active_(GetCOREInterface()->GetActiveViewExp()), camera_(active_.getGW()->getCamera()),
          width_(active_.getGW()->getWinSizeX()), height_(active_.getGW()->getWinSizeY())
    {
        active_.SetSize(view.getGW()->getWinSizeX(), view.getGW()->getWinSizeY());
        active_.SetCamera(view.getGW()->getCamera());
    }
    ~ActiveViewportAs()
    {
        active_.SetSize(width_, height_);
        active_.SetCamera(camera_);
    }
    ActiveViewportAs(const ActiveViewportAs&) = delete;
    ActiveViewportAs& operator=(const ActiveViewportAs&) = delete;

private:
    ViewExp& active_;
    ViewCamera camera_;
    int width_;
    int height_;
};

// As the host's display shows an object: through Display when it asks for the legacy display, else
// through the render items it fills for its node (and for the view, when it asks for that), drawn
// with the node's object transform. An object that fills no items (this host's own objects draw
// only through Display) draws through Display.
bool DrawObject(Object& object, ViewExp& view, TimeValue t, INode* node)
{
    NodeDisplay shown;
    shown.node = node;
    shown.requirement = object.GetObjectDisplayRequirement();
    if (shown.requirement != MaxSDK::Graphics::ObjectDisplayRequireLegacyDisplayMode) {
        UpdateRenderItems(object, t, {&view}, shown);
        for (const MaxSDK::Graphics::RenderItemHandleArray& items : shown.perViewItems)
            shown.perNodeItems.AddRenderItems(items);
        if (shown.perNodeItems.GetNumberOfRenderItems() > 0) {
            DrawRenderItems(shown.perNodeItems, *view.getGW(), node->GetObjectTM(t));
            return true;
        }
    }
    return object.Display(t, node, &view, 0) != 0;
}

// The modifier open in the modify panel draws its own parts (gizmos, sub-objects) on each node it
// is applied to, after the node's object.
void DrawEditedModifier(ViewExp& view, TimeValue t, INode* node)
{
    auto* edited = dynamic_cast<Modifier*>(static_cast<Animatable*>(GetCOREInterface()->GetCurEditObject()));
    auto* derived = edited != nullptr ? dynamic_cast<IDerivedObject*>(node->GetObjectRef()) : nullptr;
    for (int i = 0; derived != nullptr && i < derived->NumModifiers(); ++i)
        if (derived->GetModifier(i) == edited)
            edited->Display(t, node, &view, 0, derived->GetModContext(i));
}

}  // namespace

void PrepareNodeDrawing(GraphicsWindow* gw, TimeValue t, INode* node)
{
    gw->setTransform(node != nullptr ? node->GetObjectTM(t) : Matrix3());
    // Frozen nodes draw in the frozen colour whatever their wire colour; selected ones keep their
    // fill and take the selection colour for lines and their material.
    const bool frozen = node != nullptr && node->IsFrozen();
    const bool selected = node != nullptr && node->Selected();
    const Point3 wire = frozen ? GetUIColor(COLOR_FREEZE)
                               : node != nullptr ? FromRGB(node->GetWireColor()) : Point3(1.0f, 1.0f, 1.0f);
    gw->setColor(LINE_COLOR, selected && !frozen ? GetUIColor(COLOR_SELECTION) : wire);
    gw->setColor(FILL_COLOR, wire);
    Material material;
    material.Kd = Color(selected && !frozen ? GetUIColor(COLOR_SELECTION) : wire);
    gw->setMaterial(material);
}

int DisplayMesh(const Mesh& mesh, TimeValue t, INode* node, ViewExp* vpt)
{
    if (vpt == nullptr)
        return 0;
    GraphicsWindow* gw = vpt->getGW();
    PrepareNodeDrawing(gw, t, node);
    Material* material = gw->getMaterial();
    const_cast<Mesh&>(mesh).render(gw, material, nullptr, COMP_ALL, 1);
    return 1;
}

int DrawScene(ViewExp& view, TimeValue t)
{
    const ActiveViewportAs through(view);
    int drawn = 0;
    std::vector<INode*> pending{GetCOREInterface()->GetRootNode()};
    while (!pending.empty()) {
        INode* node = pending.back();
        pending.pop_back();
        for (int i = node->NumberOfChildren() - 1; i >= 0; --i)
            pending.push_back(node->GetChildNode(i));
        if (node->IsRootNode())
            continue;
        // Hidden nodes answer an empty state.
        const ObjectState os = node->EvalWorldState(t, FALSE);
        if (os.obj != nullptr && DrawObject(*os.obj, view, t, node))
            ++drawn;
        DrawEditedModifier(view, t, node);
    }
    return drawn;
}

Box3 RecordingBounds(const GraphicsWindow& gw)
{
    const GraphicsRecording& recording = gw.Recording();
    // Side by side over the calls, a mesh call in runs of faces; a box is the same in any order.
    const std::vector<RecordingPiece> pieces = SplitRecording(recording, 65536);
    Box3 box;
    std::mutex joined;
    Tavrin::ParallelFor(static_cast<uint32_t>(pieces.size()), [&](uint32_t begin, uint32_t end) {
        Box3 part;
        for (uint32_t p = begin; p < end; ++p) {
            const DrawCall& call = recording.calls[pieces[p].call];
            if (call.kind == DrawCall::WPolyline || call.kind == DrawCall::WMarker || call.kind == DrawCall::WText)
                continue;
            const Matrix3& tm = recording.transforms[call.transform];
            if (call.kind == DrawCall::MeshFaces)
                ForEachDrawnCornerOf(recording, call, pieces[p].first, pieces[p].last,
                                     [&](const Point3& corner) { part += corner * tm; });
            for (uint32_t i = 0; i < call.count; ++i)
                part += recording.points[call.first + i] * tm;
        }
        const std::lock_guard<std::mutex> lock(joined);
        box += part;
    });
    return box;
}

namespace {

// The camera at eye looking down -back; its depth range reaches from near to far.
void PlaceCamera(ViewExp& view, ViewCamera camera, const Point3& eye, const Point3& back, float near, float far)
{
    Point3 up(0.0f, 0.0f, 1.0f);
    if (Length(up ^ back) < 1e-4f)
        up = Point3(0.0f, 1.0f, 0.0f);
    const Point3 right = Normalize(up ^ back);
    const Point3 cameraUp = back ^ right;
    camera.perspective = true;
    camera.viewTM = Inverse(Matrix3(right, cameraUp, back, eye));
    camera.hither = near;
    camera.yon = std::max(far, 2.0f * near);
    view.SetCamera(camera);
}

}  // namespace

bool FrameBox(ViewExp& view, const Box3& box, const Point3& direction)
{
    if (box.IsEmpty())
        return false;
    const GraphicsWindow& gw = *view.getGW();
    const Point3 centre = box.Center();
    const float radius = std::max(0.5f * Length(box.pmax - box.pmin), 1e-3f);
    const ViewCamera& camera = gw.getCamera();
    // The narrower of the two opening angles decides the distance.
    const float aspect = static_cast<float>(gw.getWinSizeY()) / static_cast<float>(std::max(1, gw.getWinSizeX()));
    const float halfX = 0.5f * camera.fov;
    const float halfY = std::atan(std::tan(halfX) * aspect);
    const float distance = 1.05f * radius / std::sin(std::min(halfX, halfY));
    const Point3 back = Normalize(direction);
    PlaceCamera(view, camera, centre + back * distance, back, std::max(1e-3f, distance - 2.0f * radius),
                distance + 2.0f * radius);
    return true;
}

bool FrameRecording(ViewExp& view, const Point3& direction)
{
    return FrameBox(view, RecordingBounds(*view.getGW()), direction);
}

bool AimCamera(ViewExp& view, const Point3& eye, const Point3& target, float fov, const Box3& box)
{
    const float distance = Length(eye - target);
    if (!(distance > 0.0f))
        return false;
    const Point3 back = (eye - target) / distance;
    ViewCamera camera = view.getGW()->getCamera();
    camera.fov = fov;
    // The depth range spans the box's bounding sphere; from inside it the near plane stays close.
    float near = 1e-3f * distance;
    float far = 2.0f * distance;
    if (!box.IsEmpty()) {
        const float radius = 0.5f * Length(box.pmax - box.pmin);
        const float along = (eye - box.Center()) % back;
        near = std::max(near, along - 1.01f * radius);
        far = std::max(far, along + 1.01f * radius);
    }
    PlaceCamera(view, camera, eye, back, near, far);
    return true;
}
