#include "platform/max/viewport/renderitems.h"

#include <algorithm>
#include <vector>

#include "platform/max/meshes/chunkedmesh.h"
#include "platform/max/meshes/mesh.h"
#include "platform/max/viewport/graphicswindow.h"

namespace MaxSDK::Graphics {

RenderItemHandle RenderItemHandle::FromMesh(const Mesh& mesh, const Point3& color)
{
    return FromSharedMesh(std::make_shared<const Mesh>(mesh), color);
}

RenderItemHandle RenderItemHandle::FromSharedMesh(std::shared_ptr<const Mesh> mesh, const Point3& color)
{
    RenderItemHandle item;
    if (!mesh)
        return item;
    item.kind_ = Kind::Mesh;
    item.mesh_ = std::move(mesh);
    item.color_ = color;
    return item;
}

RenderItemHandle RenderItemHandle::FromChunkedMesh(std::shared_ptr<const ChunkedMesh> mesh, const Point3& color)
{
    RenderItemHandle item;
    if (!mesh)
        return item;
    item.kind_ = Kind::Mesh;
    item.chunks_ = std::move(mesh);
    item.color_ = color;
    return item;
}

std::shared_ptr<const Mesh> RenderItemHandle::SharedMesh() const
{
    if (chunks_)
        return chunks_->GetWholeMesh();
    return mesh_;
}

RenderItemHandle RenderItemHandle::FromLines(std::vector<Point3> points, std::vector<int> counts, const Point3& color)
{
    size_t total = 0;
    for (int count : counts)
        total += count > 0 ? static_cast<size_t>(count) : 0;
    RenderItemHandle item;
    // Counts that claim more points than there are make no item.
    if (total > points.size())
        return item;
    item.kind_ = Kind::Lines;
    item.points_ = std::move(points);
    item.counts_ = std::move(counts);
    item.color_ = color;
    return item;
}

void IRenderItemContainer::AddRenderItems(const IRenderItemContainer& items)
{
    for (size_t i = 0; i < items.GetNumberOfRenderItems(); ++i)
        AddRenderItem(items.GetRenderItem(i));
}

RenderItemHandle RenderItemHandleArray::GetRenderItem(size_t i) const
{
    return i < items_.size() ? items_[i] : RenderItemHandle();
}

void RenderItemHandleArray::AddRenderItem(const RenderItemHandle& item)
{
    if (item.IsValid())
        items_.push_back(item);
}

void RenderItemHandleArray::RemoveRenderItem(size_t i)
{
    if (i < items_.size())
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
}

bool GenerateMeshRenderItems(const Mesh& mesh, const GenerateMeshRenderItemsContext&, IRenderItemContainer& container,
                             const Point3& color)
{
    if (mesh.getNumFaces() == 0)
        return false;
    container.AddRenderItem(RenderItemHandle::FromMesh(mesh, color));
    return true;
}

bool GenerateMeshRenderItems(std::shared_ptr<const Mesh> mesh, const GenerateMeshRenderItemsContext&,
                             IRenderItemContainer& container, const Point3& color)
{
    if (!mesh || mesh->getNumFaces() == 0)
        return false;
    container.AddRenderItem(RenderItemHandle::FromSharedMesh(std::move(mesh), color));
    return true;
}

bool GenerateMeshRenderItems(std::shared_ptr<const ChunkedMesh> mesh, const GenerateMeshRenderItemsContext&,
                             IRenderItemContainer& container, const Point3& color)
{
    if (!mesh || mesh->GetChunkCount() == 0)
        return false;
    container.AddRenderItem(RenderItemHandle::FromChunkedMesh(std::move(mesh), color));
    return true;
}

namespace {

// Faces as one call that holds the mesh (edges in a wireframe window, as the mesh draws itself):
// a mesh of millions of faces needs no second copy.
void DrawMesh(const std::shared_ptr<const Mesh>& mesh, GraphicsWindow& gw)
{
    if ((gw.getRndLimits() & GW_WIREFRAME) != 0) {
        // Drawing leaves the mesh as it is.
        const_cast<Mesh&>(*mesh).render(&gw, nullptr, nullptr, 0);
        return;
    }
    gw.meshFaces(mesh);
}

// A chunked mesh no one has asked to hold whole is drawn a chunk at a time: a wireframe window
// takes each chunk's edges as it is written, a shaded one records the chunks to be written when
// they are pictured.
void DrawChunkedMesh(const std::shared_ptr<const ChunkedMesh>& chunks, GraphicsWindow& gw)
{
    if ((gw.getRndLimits() & GW_WIREFRAME) != 0) {
        Mesh chunk;
        for (size_t c = 0; c < chunks->GetChunkCount(); ++c) {
            chunks->WriteChunk(c, chunk);
            chunk.render(&gw, nullptr, nullptr, 0);
        }
        return;
    }
    gw.meshChunks(chunks);
}

}  // namespace

void DrawRenderItems(const IRenderItemContainer& items, GraphicsWindow& gw, const Matrix3& nodeTM)
{
    const Matrix3 saved = gw.getTransform();
    const Material savedMaterial = *gw.getMaterial();
    for (size_t i = 0; i < items.GetNumberOfRenderItems(); ++i) {
        const RenderItemHandle item = items.GetRenderItem(i);
        gw.setTransform(item.Transform() * nodeTM);
        gw.setColor(LINE_COLOR, item.Color());
        gw.setColor(FILL_COLOR, item.Color());
        // Lit faces take the material's colour: the item's, not what the last node left.
        Material material;
        material.Kd = Color(item.Color());
        gw.setMaterial(material);
        if (item.GetKind() == RenderItemHandle::Kind::Mesh) {
            if (item.Chunks() && !item.Chunks()->HasWholeMesh())
                DrawChunkedMesh(item.Chunks(), gw);
            else
                DrawMesh(item.SharedMesh(), gw);
            continue;
        }
        size_t first = 0;
        for (int count : item.Counts()) {
            if (count > 0)
                gw.polyline(count, item.Points().data() + first, nullptr, FALSE, nullptr);
            first += count > 0 ? static_cast<size_t>(count) : 0;
        }
    }
    gw.setTransform(saved);
    gw.setMaterial(savedMaterial);
}

}  // namespace MaxSDK::Graphics
