#include "plugins/autodesk/max/maxgeometricutilities.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "nativetools/stringtools.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/refs/reference.h"
#include "platform/max/viewport/viewexp.h"
#include "plugins/surfacetransform.h"

namespace Tavrin::Plugins::Autodesk::Max {

MaxDrawable::MaxDrawable(ViewExp* viewport) : viewport_(viewport), gw_(viewport != nullptr ? viewport->getGW() : nullptr) {}

void MaxDrawable::SetTransform(const Geometry::Matrix34& transform)
{
    if (gw_ != nullptr)
        gw_->setTransform(ToMatrix3(transform));
}

void MaxDrawable::SetColor(const Geometry::Vector3& rgb)
{
    if (gw_ == nullptr)
        return;
    gw_->setColor(LINE_COLOR, rgb.x(), rgb.y(), rgb.z());
    gw_->setColor(TEXT_COLOR, rgb.x(), rgb.y(), rgb.z());
}

void MaxDrawable::DrawScreenPolyline(const Geometry::Vector2* points, int count, bool closed)
{
    if (gw_ == nullptr || points == nullptr || count <= 0)
        return;
    const int height = gw_->getWinSizeY();
    std::vector<IPoint3> window(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        window[static_cast<size_t>(i)] =
            IPoint3(static_cast<int>(points[i].x()), height - static_cast<int>(points[i].y()), 0);
    gw_->wPolyline(count, window.data(), nullptr, closed ? TRUE : FALSE, nullptr);
}

void MaxDrawable::DrawWorldPolyline(const Geometry::Vector3* points, int count, bool closed)
{
    if (gw_ == nullptr || points == nullptr || count <= 0)
        return;
    std::vector<::Point3> host(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        host[static_cast<size_t>(i)] = ToPoint3(points[i]);
    gw_->polyline(count, host.data(), nullptr, closed ? TRUE : FALSE, nullptr);
}

void MaxDrawable::DrawScreenText(const Geometry::Vector2& position, const std::wstring& text)
{
    if (gw_ == nullptr)
        return;
    const IPoint3 at(static_cast<int>(position.x()), static_cast<int>(position.y()), 0);
    gw_->wText(&at, Tavrin::Utf16ToUtf8(text).c_str());
}

Geometry::Vector2 MaxDrawable::GetScreenSize() const
{
    if (gw_ == nullptr)
        return Geometry::Vector2(0.0f, 0.0f);
    return Geometry::Vector2(static_cast<float>(gw_->getWinSizeX()), static_cast<float>(gw_->getWinSizeY()));
}

void DrawPolyline(GraphicsWindow* gw, int count, const ::Point3* points)
{
    if (gw == nullptr || points == nullptr)
        return;
    for (int first = 0; first < count; first += 31)
        gw->polyline(std::min(32, count - first), points + first, nullptr, FALSE, nullptr);
}

void SetQuadFaces(Face* faces, int a, int b, int c, int d, DWORD smoothingGroup, MtlID materialId)
{
    const int corners[2][3] = {{a, b, c}, {c, d, a}};
    for (int i = 0; i < 2; ++i) {
        Face& face = faces[i];
        face.setVerts(corners[i]);
        face.setSmGroup(smoothingGroup);
        face.setMatID(materialId);
        face.setEdgeVisFlags(EDGE_VIS, EDGE_VIS, EDGE_INVIS);
    }
}

::Matrix3 GetSurfaceTransform(::Mesh& mesh, int face, const ::Point3& barycentric, SmoothingGroupNormalTable* normals)
{
    const MaxTriangleMeshAccess handle(&mesh, 0u);
    return ToMatrix3(Plugins::GetSurfaceTransform(handle, face, ToVector3(barycentric), nullptr, normals));
}

void InterpolateFaceAttributes(::Mesh& mesh, int face, const ::Point3& barycentric, ::Point3& normal,
                               ::Point3& position, ::Point3& textureCoordinate)
{
    const MaxTriangleMeshAccess handle(&mesh, 0u);
    SmoothingGroupNormalTable table;
    FillSmoothingGroupNormals(handle, table);
    const Face& f = mesh.faces[static_cast<size_t>(face)];
    const bool textured = mesh.getNumMapFaces(1) > face && mesh.mapVerts(1) != nullptr;
    normal = ::Point3();
    position = ::Point3();
    textureCoordinate = ::Point3();
    for (int corner = 0; corner < 3; ++corner) {
        const float w = barycentric[corner];
        const ::Point3& p = mesh.verts[f.v[corner]];
        normal += GetFaceVertexNormal(handle, face, corner, table) * w;
        position += p * w;
        textureCoordinate += (textured ? mesh.mapVerts(1)[mesh.mapFaces(1)[face].t[corner]] : p) * w;
    }
}

void GetRotationFromDirection(::Matrix3& out, const ::Point3& direction)
{
    out.IdentityMatrix();
    const float length = direction.Length();
    const float azimuth = std::atan2(direction.y, direction.x);
    const float polar = length > 0.0f ? std::acos(std::clamp(direction.z / length, -1.0f, 1.0f)) : 0.0f;
    out.RotateY(polar);
    out.RotateZ(azimuth);
}

namespace {

INode* FindDependentNode(ReferenceTarget* target, std::set<ReferenceTarget*>& seen);

INode* GetNode(ReferenceMaker* maker, std::set<ReferenceTarget*>& seen)
{
    if (maker == nullptr)
        return nullptr;
    if (maker->SuperClassID() == BASENODE_CLASS_ID)
        return static_cast<INode*>(maker);
    if (!maker->IsRefTarget())
        return nullptr;
    return FindDependentNode(static_cast<ReferenceTarget*>(maker), seen);
}

INode* FindDependentNode(ReferenceTarget* target, std::set<ReferenceTarget*>& seen)
{
    // A dependency loop would walk for ever; each target is looked at once.
    if (target == nullptr || !seen.insert(target).second)
        return nullptr;
    DependentIterator dependents(target);
    for (ReferenceMaker* maker = dependents.Next(); maker != nullptr; maker = dependents.Next())
        if (INode* node = GetNode(maker, seen))
            return node;
    return nullptr;
}

}  // namespace

INode* GetNode(ReferenceMaker* maker)
{
    std::set<ReferenceTarget*> seen;
    return GetNode(maker, seen);
}

INode* FindDependentNode(ReferenceTarget* target)
{
    std::set<ReferenceTarget*> seen;
    return FindDependentNode(target, seen);
}

INode* FindNodeByName(INode* node, const std::string& name)
{
    if (node == nullptr)
        return nullptr;
    if (name == node->GetName())
        return node;
    for (int i = 0; i < node->NumberOfChildren(); ++i)
        if (INode* found = FindNodeByName(node->GetChildNode(i), name))
            return found;
    return nullptr;
}

INode* FindSceneNodeByName(const std::string& name) { return FindNodeByName(GetCOREInterface()->GetRootNode(), name); }

}  // namespace Tavrin::Plugins::Autodesk::Max
