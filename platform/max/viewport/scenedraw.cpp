#include "platform/max/viewport/scenedraw.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/meshes/mesh.h"
#include "platform/max/values/box3.h"
#include "platform/max/viewport/viewexp.h"

namespace {

Point3 FromRGB(DWORD rgb)
{
    return Point3(static_cast<float>(rgb & 0xFF) / 255.0f, static_cast<float>((rgb >> 8) & 0xFF) / 255.0f,
                  static_cast<float>((rgb >> 16) & 0xFF) / 255.0f);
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
        if (os.obj != nullptr && os.obj->Display(t, node, &view, 0) != 0)
            ++drawn;
    }
    return drawn;
}

bool FrameRecording(ViewExp& view, const Point3& direction)
{
    const GraphicsWindow& gw = *view.getGW();
    const GraphicsRecording& recording = gw.Recording();
    Box3 box;
    for (const DrawCall& call : recording.calls) {
        if (call.kind == DrawCall::WPolyline || call.kind == DrawCall::WMarker || call.kind == DrawCall::WText)
            continue;
        const Matrix3& tm = recording.transforms[call.transform];
        for (uint32_t i = 0; i < call.count; ++i)
            box += recording.points[call.first + i] * tm;
    }
    if (box.IsEmpty())
        return false;
    const Point3 centre = box.Center();
    const float radius = std::max(0.5f * Length(box.pmax - box.pmin), 1e-3f);

    ViewCamera camera = gw.getCamera();
    camera.perspective = true;
    // The narrower of the two opening angles decides the distance.
    const float aspect = static_cast<float>(gw.getWinSizeY()) / static_cast<float>(std::max(1, gw.getWinSizeX()));
    const float halfX = 0.5f * camera.fov;
    const float halfY = std::atan(std::tan(halfX) * aspect);
    const float distance = 1.05f * radius / std::sin(std::min(halfX, halfY));

    Point3 back = Normalize(direction);
    Point3 up(0.0f, 0.0f, 1.0f);
    if (Length(up ^ back) < 1e-4f)
        up = Point3(0.0f, 1.0f, 0.0f);
    const Point3 right = Normalize(up ^ back);
    const Point3 cameraUp = back ^ right;
    const Matrix3 cameraToWorld(right, cameraUp, back, centre + back * distance);
    camera.viewTM = Inverse(cameraToWorld);
    camera.hither = std::max(1e-3f, distance - 2.0f * radius);
    camera.yon = distance + 2.0f * radius;
    view.SetCamera(camera);
    return true;
}
