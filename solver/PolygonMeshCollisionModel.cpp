/*
 * Answers closest-point queries against a triangle mesh. Build copies the vertices and faces into
 * a heap-held mesh, makes a bounding-sphere tree over it and then keeps both; Distance asks that
 * tree. Build must have succeeded before the first Distance, since the tree pointer starts out
 * empty.
 */
#include "solver/PolygonMeshCollisionModel.h"

#include <stdexcept>

#include "geometry/native/boundingspheretree.h"
#include "nativetools/assert.h"

namespace Tavrin::Zelk {

// The tree refers to the mesh copy, so the copy is replaced only together with the tree.
class PolygonMeshCollisionModelTavrin : public PolygonMeshCollisionModel::PolygonMeshCollisionModelImpl {
public:
    MeshQueryResult Distance(const Zelk_Vector3& point, float) const override
    {
        MeshQueryResult result;
        Geometry::Vector3 closest;
        // The tree reports a hit through this index: while it stays negative, the point and face
        // keep the defaults of the result and only the distance is set.
        int64_t triangle = -1;
        result.distance = hierarchy->GetClosestPoint(Geometry::Vector3(point[0], point[1], point[2]), closest,
                                                     triangle);
        if (triangle >= 0) {
            result.point = {{closest.x(), closest.y(), closest.z()}};
            result.faceIndex = static_cast<int32_t>(triangle);
        }
        return result;
    }

    MeshQueryResult Intersect(const Zelk_Vector3&, const Zelk_Vector3&, float) const override
    {
        throw std::runtime_error("Not implemented");
    }

    bool Build(std::span<const Zelk_Vector3> vertices, std::span<const uint32_t> triangleIndices) override
    {
        // Three indices make a face and a remainder is dropped: 8 indices give 2 faces.
        const size_t faceCount = triangleIndices.size() / 3;
        TAVRIN_CHECK_LOGIC(faceCount > 0u);
        auto data = std::make_unique<Geometry::TriangleMeshData>();
        data->vertices.reserve(vertices.size());
        for (const Zelk_Vector3& v : vertices)
            data->vertices.emplace_back(v[0], v[1], v[2]);
        data->triangles.reserve(faceCount);
        for (size_t f = 0; f < faceCount; ++f)
            data->triangles.push_back({{triangleIndices[3 * f], triangleIndices[3 * f + 1],
                                        triangleIndices[3 * f + 2]}});
        // The old mesh and tree stay in place if this throws. The new tree reads *data, whose
        // address survives the move of its owner below; the old tree is replaced first, before the
        // mesh it refers to.
        Geometry::BoundingSphereTree::Pointer tree = Geometry::BoundingSphereTree::Create(*data);
        hierarchy = std::move(tree);
        meshData = std::move(data);
        return true;
    }

private:
    std::unique_ptr<Geometry::TriangleMeshData> meshData;
    Geometry::BoundingSphereTree::Pointer hierarchy;  // declared last: released before the data it reads
};

PolygonMeshCollisionModel::PolygonMeshCollisionModel() : impl(std::make_unique<PolygonMeshCollisionModelTavrin>()) {}

PolygonMeshCollisionModel::~PolygonMeshCollisionModel() = default;

}  // namespace Tavrin::Zelk
