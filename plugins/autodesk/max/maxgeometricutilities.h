#pragma once
// Host-side helpers of the plug-in's objects and modifiers: drawing through a viewport, bounded
// polylines, quads written into host meshes, surface frames and attributes at barycentric points,
// and the search for an object's scene node.

#include <string>

#include "core/idrawable.h"
#include "platform/max/meshes/mesh.h"
#include "plugins/autodeskmaxtypes.h"

class ViewExp;
class GraphicsWindow;
class INode;
class ReferenceMaker;
class ReferenceTarget;

namespace Tavrin::Plugins::Autodesk::Max {

// Drawing on a viewport for the length of one draw call.
class MaxDrawable final : public Tavrin::Core::IDrawable {
public:
    explicit MaxDrawable(ViewExp* viewport);
    MaxDrawable(const MaxDrawable&) = delete;
    MaxDrawable& operator=(const MaxDrawable&) = delete;

    void SetTransform(const Geometry::Matrix34& transform) override;
    // The line and the text colour.
    void SetColor(const Geometry::Vector3& rgb) override;
    // Pixels with y up from the bottom edge are turned into the window's (x, height - y).
    void DrawScreenPolyline(const Geometry::Vector2* points, int count, bool closed) override;
    void DrawWorldPolyline(const Geometry::Vector3* points, int count, bool closed) override;
    // At (x, y) as given.
    void DrawScreenText(const Geometry::Vector2& position, const std::wstring& text) override;
    Geometry::Vector2 GetScreenSize() const override;

private:
    ViewExp* viewport_;
    GraphicsWindow* gw_;
};

// An open polyline in pieces of at most 32 points, each starting where the last ended.
void DrawPolyline(GraphicsWindow* gw, int count, const ::Point3* points);

// Triangles (a, b, c) and (c, d, a) into faces[0] and faces[1], their shared diagonal hidden.
void SetQuadFaces(Face* faces, int a, int b, int c, int d, DWORD smoothingGroup, MtlID materialId);

// The surface frame at a barycentric point of a face (Z along the smoothed normal); a null table is
// built for the call.
::Matrix3 GetSurfaceTransform(::Mesh& mesh, int face, const ::Point3& barycentric, SmoothingGroupNormalTable* normals);
// Normal (not renormalised), position and default-channel texture coordinate blended at a barycentric
// point; the smoothing-group normals are built afresh on every call.
void InterpolateFaceAttributes(::Mesh& mesh, int face, const ::Point3& barycentric, ::Point3& normal,
                               ::Point3& position, ::Point3& textureCoordinate);

// Rotation taking Z to the direction: about Y by its polar angle, then about Z by its azimuth.
void GetRotationFromDirection(::Matrix3& out, const ::Point3& direction);

// The node of a maker: itself when it is a node, else the first node among its dependents, depth first.
INode* GetNode(ReferenceMaker* maker);
INode* FindDependentNode(ReferenceTarget* target);
// The node or, depth first, the first of its descendants with exactly this name.
INode* FindNodeByName(INode* node, const std::string& name);
INode* FindSceneNodeByName(const std::string& name);

}  // namespace Tavrin::Plugins::Autodesk::Max
