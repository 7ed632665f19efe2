#pragma once
// The retained-mode display of objects: an object fills a container with render items (meshes and
// polylines with a colour) per node or per view, for the display time of the update. Here the
// items are kept as data, so tests can look at them and pictures can draw them.

#include <memory>
#include <vector>

#include "platform/max/values/interval.h"
#include "platform/max/values/matrix3.h"
#include "platform/max/values/point3.h"

class ChunkedMesh;
class INode;
class Mesh;
class ViewExp;
class GraphicsWindow;

namespace MaxSDK::Graphics {

// What an object's GetObjectDisplayRequirement answers.
constexpr int ObjectDisplayRequireDefault = 0;
constexpr int ObjectDisplayRequireLegacyDisplayMode = 1;
constexpr int ObjectDisplayRequireUpdatePerViewItems = 2;

class RenderItemHandle {
public:
    enum class Kind { None, Mesh, Lines };

    RenderItemHandle() = default;
    static RenderItemHandle FromMesh(const Mesh& mesh, const Point3& color);
    // Holds the mesh itself: whoever made it replaces it, rather than changing it, while an item
    // may still hold it.
    static RenderItemHandle FromSharedMesh(std::shared_ptr<const Mesh> mesh, const Point3& color);
    // A mesh drawn chunk by chunk, never whole unless the mesh is asked for (GetMesh, SharedMesh).
    static RenderItemHandle FromChunkedMesh(std::shared_ptr<const ChunkedMesh> mesh, const Point3& color);
    // Polylines: counts[i] points each, one after the other in points.
    static RenderItemHandle FromLines(std::vector<Point3> points, std::vector<int> counts, const Point3& color);

    bool IsValid() const { return kind_ != Kind::None; }
    Kind GetKind() const { return kind_; }
    // A chunked item's whole mesh is made here when first asked for.
    const Mesh* GetMesh() const { return SharedMesh().get(); }
    std::shared_ptr<const Mesh> SharedMesh() const;
    const std::shared_ptr<const ChunkedMesh>& Chunks() const { return chunks_; }
    const std::vector<Point3>& Points() const { return points_; }
    const std::vector<int>& Counts() const { return counts_; }
    const Point3& Color() const { return color_; }
    void SetTransform(const Matrix3& tm) { transform_ = tm; }
    const Matrix3& Transform() const { return transform_; }

private:
    Kind kind_ = Kind::None;
    std::shared_ptr<const Mesh> mesh_;
    std::shared_ptr<const ChunkedMesh> chunks_;
    std::vector<Point3> points_;
    std::vector<int> counts_;
    Point3 color_{1.0f, 1.0f, 1.0f};
    Matrix3 transform_;
};

class IRenderItemContainer {
public:
    virtual ~IRenderItemContainer() = default;
    virtual size_t GetNumberOfRenderItems() const = 0;
    virtual RenderItemHandle GetRenderItem(size_t i) const = 0;
    virtual void AddRenderItem(const RenderItemHandle& item) = 0;
    virtual void AddRenderItems(const IRenderItemContainer& items);
    virtual void RemoveRenderItem(size_t i) = 0;
    virtual void ClearAllRenderItems() = 0;
};

// The container the host hands to objects; invalid items are not added.
class RenderItemHandleArray : public IRenderItemContainer {
public:
    size_t GetNumberOfRenderItems() const override { return items_.size(); }
    RenderItemHandle GetRenderItem(size_t i) const override;
    void AddRenderItem(const RenderItemHandle& item) override;
    void RemoveRenderItem(size_t i) override;
    void ClearAllRenderItems() override { items_.clear(); }

private:
    std::vector<RenderItemHandle> items_;
};

class UpdateDisplayContext {
public:
    TimeValue GetDisplayTime() const { return time_; }
    void SetDisplayTime(TimeValue t) { time_ = t; }

private:
    TimeValue time_ = 0;
};

class UpdateNodeContext {
public:
    explicit UpdateNodeContext(INode* node = nullptr) : node_(node) {}
    INode* GetNode() const { return node_; }

private:
    INode* node_;
};

class UpdateViewContext {
public:
    explicit UpdateViewContext(ViewExp* view = nullptr) : view_(view) {}
    ViewExp* GetView() const { return view_; }

private:
    ViewExp* view_;
};

class GenerateMeshRenderItemsContext {
public:
    // Takes the update's time; everything else keeps its default.
    void GenerateDefaultContext(const UpdateDisplayContext& context) { time_ = context.GetDisplayTime(); }
    TimeValue GetDisplayTime() const { return time_; }

private:
    TimeValue time_ = 0;
};

// The default render item of a mesh: the mesh (copied) in the given colour.
bool GenerateMeshRenderItems(const Mesh& mesh, const GenerateMeshRenderItemsContext& context,
                             IRenderItemContainer& container, const Point3& color = Point3(0.7f, 0.7f, 0.7f));
// The same item holding the mesh itself, for meshes too large to copy (FromSharedMesh).
bool GenerateMeshRenderItems(std::shared_ptr<const Mesh> mesh, const GenerateMeshRenderItemsContext& context,
                             IRenderItemContainer& container, const Point3& color = Point3(0.7f, 0.7f, 0.7f));
// The same for a mesh drawn chunk by chunk (FromChunkedMesh); none for a mesh without chunks.
bool GenerateMeshRenderItems(std::shared_ptr<const ChunkedMesh> mesh, const GenerateMeshRenderItemsContext& context,
                             IRenderItemContainer& container, const Point3& color = Point3(0.7f, 0.7f, 0.7f));
// Draws render items into a graphics window (through its primitives, so they can be pictured and
// picked like the rest), each with its own transform and then the node's, in its colour.
void DrawRenderItems(const IRenderItemContainer& items, GraphicsWindow& gw, const Matrix3& nodeTM = Matrix3());

}  // namespace MaxSDK::Graphics
