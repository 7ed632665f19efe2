/*
 * Answers nearest-triangle queries by discarding triangles through bounds before measuring any
 * exactly. The constructor transforms the vertices once, derives one sphere per triangle and
 * indexes the centres. A query gathers near centres in growing batches, lowering an upper bound on
 * the distance as it goes, then runs the exact test on spheres whose near side is below that
 * bound. When the batches cannot rule out the rest of the mesh, it scans the whole sphere list
 * with the bound reached so far. Vertices are copies from construction, but face indices are read
 * from the mesh handle again during queries, so the two must keep matching.
 */
#include "plugins/nearesttrianglefinder.h"

#include <algorithm>
#include <cmath>

#include <nanoflann.hpp>

#include "geometry/native/pointtriangledistance.h"
#include "nativetools/log.h"

namespace Tavrin {
namespace Plugins {

// Named rather than anonymous: the header's Index holds these types.
namespace nearesttrianglefinder_detail {

constexpr float kLargestFloat = 3.4028235e38f;
// Caps the three stack arrays of a query, at 4 bytes an entry 12 KB together.
constexpr uint32_t kMaxNeighbours = 1024;

// The dataset view nanoflann reads. It refers to the sphere vector, which therefore must outlive
// the tree and not change after the build.
struct SphereCentres {
    const std::vector<Geometry::Sphere>& spheres;

    size_t kdtree_get_point_count() const { return spheres.size(); }
    float kdtree_get_pt(size_t i, size_t d) const { return spheres[i].centre[static_cast<int>(d)]; }
    template <class Box>
    bool kdtree_get_bbox(Box&) const
    {
        // False makes nanoflann compute the bounding box itself.
        return false;
    }
};

using KdTree =
    nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, SphereCentres>, SphereCentres, 3, uint32_t>;

}  // namespace nearesttrianglefinder_detail
using namespace nearesttrianglefinder_detail;

// The tree keeps a reference to the adaptor, so adaptor has to stay declared before tree: members
// are initialised in declaration order.
struct NearestTriangleFinder::Index {
    explicit Index(const std::vector<Geometry::Sphere>& spheres)
        : adaptor{spheres}, tree(3, adaptor, nanoflann::KDTreeSingleIndexAdaptorParams(10))
    {
    }
    SphereCentres adaptor;
    KdTree tree;
};

NearestTriangleFinder::NearestTriangleFinder(const Geometry::Matrix34& ownerTransform, const MaxTriangleMeshAccess& mesh,
                                             const Geometry::Matrix34& meshTransform)
    : ownerTransform_(ownerTransform), mesh_(mesh), transform_(meshTransform)
{
    triangleCount_ = static_cast<uint32_t>(GetTriangleCount(mesh));
    vertexCount_ = static_cast<uint32_t>(GetVertexCount(mesh));
    vertices_.reserve(vertexCount_);
    for (uint32_t i = 0; i < vertexCount_; ++i)
        vertices_.push_back(Geometry::TransformPoint(transform_, ToVector3(GetVertex(mesh, static_cast<int32_t>(i)))));
    spheres_.reserve(triangleCount_);
    for (uint32_t f = 0; f < triangleCount_; ++f) {
        const int32_t i0 = GetFaceVertexIndex(mesh, static_cast<int32_t>(f), 0);
        const int32_t i1 = GetFaceVertexIndex(mesh, static_cast<int32_t>(f), 1);
        const int32_t i2 = GetFaceVertexIndex(mesh, static_cast<int32_t>(f), 2);
        // Spheres are pushed in face order, so a tree result is directly a face index.
        spheres_.push_back(Geometry::GetTriangleBoundingSphere(vertices_[static_cast<size_t>(i0)],
                                                               vertices_[static_cast<size_t>(i1)],
                                                               vertices_[static_cast<size_t>(i2)]));
        // The largest radius limits how far a triangle can reach towards the point from a centre
        // the search has not visited.
        maxRadius_ = std::max(maxRadius_, spheres_.back().radius);
    }
    // An index over no points would fail its first search.
    if (triangleCount_ > 0)
        index_ = std::make_unique<Index>(spheres_);
}

// Defined here because unique_ptr needs the complete Index to delete it.
NearestTriangleFinder::~NearestTriangleFinder() = default;

// When nothing is accepted, barycentricCoordinate and faceIndex keep the caller's values;
// squaredDistance is overwritten unless the mesh has no triangles.
bool NearestTriangleFinder::FindNearestTriangle(const Geometry::Vector3& point, Geometry::Vector3& barycentricCoordinate,
                                                float& squaredDistance, int32_t& faceIndex) const
{
    if (triangleCount_ == 0 || index_ == nullptr)
        return false;

    uint32_t neighbours[kMaxNeighbours];
    float squaredCentreDistances[kMaxNeighbours];
    float centreDistances[kMaxNeighbours];

    uint32_t k = 64;
    float bound = kLargestFloat;
    uint32_t done = 0;
    uint32_t found = 0;
    bool useNeighbours = false;
    for (;;) {
        const uint32_t wanted = std::min(std::min(k, triangleCount_), kMaxNeighbours);
        found = static_cast<uint32_t>(index_->tree.knnSearch(point.data(), wanted, neighbours, squaredCentreDistances));
        // Results come sorted by distance, so a larger search repeats the earlier distances and
        // just the new tail needs work.
        for (uint32_t j = done; j < found; ++j) {
            centreDistances[j] = Geometry::Detail::SquareRoot(squaredCentreDistances[j]);
            // The triangle lies inside its sphere, so its surface is no farther than this: centre
            // at 5 with radius 1 gives a bound of 6.
            bound = std::min(bound, centreDistances[j] + spheres_[neighbours[j]].radius);
        }
        done = found;
        // Unvisited centres are at least as far as the last one found. With that at 10, maxRadius_
        // 2 and bound 7, they cannot come nearer than 8, so the search can stop; a bound of 9
        // would need more neighbours.
        if (found > 0 && centreDistances[found - 1] - maxRadius_ > bound) {
            useNeighbours = true;
            break;
        }
        if (wanted == triangleCount_ || wanted == kMaxNeighbours || found < wanted)
            break;
        k = 2 * wanted;
    }

    squaredDistance = kLargestFloat;
    bool result = false;
    const auto test = [&](uint32_t f) {
        const int32_t i0 = GetFaceVertexIndex(mesh_, static_cast<int32_t>(f), 0);
        const int32_t i1 = GetFaceVertexIndex(mesh_, static_cast<int32_t>(f), 1);
        const int32_t i2 = GetFaceVertexIndex(mesh_, static_cast<int32_t>(f), 2);
        if (i0 == i1 || i1 == i2 || i0 == i2) {
            TAVRIN_LOG_ERROR("Strand grounder detected a degenerate triangle ({}), skipping it", uint64_t(f));
            return;
        }
        float s = 0.0f, t = 0.0f;
        const float d2 = Geometry::GetSquaredDistanceToTriangle(point, vertices_[static_cast<size_t>(i0)],
                                                                vertices_[static_cast<size_t>(i1)],
                                                                vertices_[static_cast<size_t>(i2)], s, t);
        // The strict comparison keeps the first triangle tested when two are equally near, so on a
        // shared edge the face reported depends on the test order.
        if (d2 < squaredDistance) {
            // Corner 0 takes the remainder: s = 0.25 and t = 0.25 give (0.5, 0.25, 0.25).
            barycentricCoordinate = Geometry::Vector3(1.0f - s - t, s, t);
            faceIndex = static_cast<int32_t>(f);
            squaredDistance = d2;
            result = true;
        }
    };
    if (useNeighbours) {
        for (uint32_t j = 0; j < found; ++j)
            if (bound > centreDistances[j] - spheres_[neighbours[j]].radius)
                test(neighbours[j]);
    } else {
        for (uint32_t f = 0; f < triangleCount_; ++f) {
            const Geometry::Sphere& sphere = spheres_[f];
            // Negative when the point is inside the sphere, which then is tested whatever the
            // bound.
            const float lowerBound =
                static_cast<float>(std::sqrt(static_cast<double>((sphere.centre - point).LengthSquared()))) - sphere.radius;
            if (bound > lowerBound)
                test(f);
        }
    }
    return result;
}

}  // namespace Plugins
}  // namespace Tavrin
