/*
 * Builds a bounding-box tree over a triangle list and answers closest-point and signed-distance
 * queries from it, and makes surface frames for points on a host mesh. Both constructors fill the
 * vertex and index vectors and then run Build, which works out the normals, the edge table and the
 * tree in one go. A query descends the tree to the nearest triangle and notes whether the hit lies
 * on its face, an edge or a corner. The signed query uses that note to pick the normal that
 * decides the sign. Queries only read what Build left behind.
 */
#include "operators/shaping/signeddistance.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

namespace Tavrin::Plugins::Kavrilon {

namespace {

// Ranges of at most this many triangles stay leaves. Ten triangles split into 5 and 5, and each
// five into 2 and 3, which are leaves.
constexpr int32_t LeafSize = 4;

Vector3d ToDouble(const Vector3& v) { return Vector3d(v.x(), v.y(), v.z()); }

// The feature number follows TriangleMeshQuery::Feature: 0 is the face, 1 to 3 are corners a, b,
// c, and 4 to 6 are edges ab, bc, ca. GetSignedDistance does index arithmetic on it, so the two
// numberings must stay in step.
struct TriangleClosest {
    Vector3d point;
    Vector3d barycentric;
    int32_t feature;
};

// The closest point of triangle abc to p by Voronoi regions, with the feature it lies on.
TriangleClosest ClosestOnTriangle(const Vector3d& p, const Vector3d& a, const Vector3d& b, const Vector3d& c)
{
    using Geometry::Dot;
    // The six dot products d1 to d6 place p along ab and ac as seen from a, b and c. Corners and
    // edges are tested before the face, so a point exactly on a border is reported as the corner
    // or edge.
    const Vector3d ab = b - a, ac = c - a, ap = p - a;
    const double d1 = Dot(ab, ap), d2 = Dot(ac, ap);
    if (d1 <= 0.0 && d2 <= 0.0)
        return {a, Vector3d(1.0, 0.0, 0.0), 1};
    const Vector3d bp = p - b;
    const double d3 = Dot(ab, bp), d4 = Dot(ac, bp);
    if (d3 >= 0.0 && d4 <= d3)
        return {b, Vector3d(0.0, 1.0, 0.0), 2};
    // This is the unnormalised barycentric weight of c. When it is not positive, p lies on or
    // beyond edge ab, and the signs of d1 and d3 confirm that it projects between a and b.
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) {
        // With d1 = 1 and d3 = -3 the point is a quarter of the way from a to b, so the weights
        // are 0.75, 0.25 and 0.
        const double v = d1 / (d1 - d3);
        return {a + ab * v, Vector3d(1.0 - v, v, 0.0), 4};
    }
    const Vector3d cp = p - c;
    const double d5 = Dot(ab, cp), d6 = Dot(ac, cp);
    if (d6 >= 0.0 && d5 <= d6)
        return {c, Vector3d(0.0, 0.0, 1.0), 3};
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) {
        const double w = d2 / (d2 - d6);
        return {a + ac * w, Vector3d(1.0 - w, 0.0, w), 6};
    }
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0.0 && (d4 - d3) >= 0.0 && (d5 - d6) >= 0.0) {
        // d4 - d3 is bp projected on bc, and d5 - d6 is cp projected on cb. Their sum is the
        // squared length of bc, so w runs from 0 at b to 1 at c.
        const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        return {b + (c - b) * w, Vector3d(0.0, 1.0 - w, w), 5};
    }
    // The sum of the three weights is the squared length of the triangle's cross product. Build
    // keeps triangles of zero area out of the tree, so the division has a positive divisor.
    const double denominator = 1.0 / (va + vb + vc);
    const double v = vb * denominator, w = vc * denominator;
    return {a + ab * v + ac * w, Vector3d(1.0 - v - w, v, w), 0};
}

// The arctangent form needs no unit vectors and no clamping as an arccosine would. Perpendicular
// unit vectors give atan2(1, 0), which is half of pi.
double AngleBetween(const Vector3d& u, const Vector3d& v)
{
    return std::atan2(Geometry::Cross(u, v).Length(), Geometry::Dot(u, v));
}

}  // namespace

// The children of an inner node sit side by side in nodes_, so one index finds both. A count of 0
// marks an inner node, which works because a leaf holds at least one triangle.
struct TriangleMeshQuery::Node {
    double low[3];
    double high[3];
    int32_t first;  // leaf: first entry of order_; inner: first child (the second follows it)
    int32_t count;  // leaf: entry count; inner: 0
};

Vector3 GetCornerNormal(const TriangleMeshAccessHandle& mesh, int32_t face, int32_t corner)
{
    if (mesh->HasVertexNormals())
        return Geometry::Normalized(mesh->GetVertexNormal(mesh->GetFaceVertexIndex(face, corner)));
    return mesh->GetFaceNormal(face);
}

Matrix34 GetSurfaceTransform(const TriangleMeshAccessHandle& mesh, int32_t face, const Vector3& b, Vector3* surfaceNormal)
{
    Vector3 v[3], normal(0.0f), position(0.0f);
    for (int32_t corner = 0; corner < 3; ++corner) {
        v[corner] = mesh->GetVertex(mesh->GetFaceVertexIndex(face, corner));
        position += v[corner] * b[corner];
        normal += GetCornerNormal(mesh, face, corner) * b[corner];
    }
    // A weighted sum of unit normals is shorter than 1 where the corners disagree, so it is
    // brought back to unit length before it serves as an axis.
    normal.Normalize();
    if (surfaceNormal != nullptr)
        *surfaceNormal = normal;
    const Vector3 edge = Geometry::Normalized(v[1] - v[0]);
    return Matrix34::LookAt(position, normal, edge);
}

TriangleMeshQuery::TriangleMeshQuery(std::vector<Vector3d> vertices, std::vector<int32_t> triangles)
    : vertices_(std::move(vertices)), triangles_(std::move(triangles))
{
    // Drops an incomplete last triangle: 7 indices become 6. Build reads three indices at a time
    // and relies on this.
    triangles_.resize(triangles_.size() / 3 * 3);
    Build();
}

TriangleMeshQuery::TriangleMeshQuery(const TriangleMeshAccessHandle& mesh, const Matrix34& transform)
{
    // If the handle fails this check the vectors stay empty, Build makes no nodes and each query
    // reports that nothing was found.
    if (IsBeingEdited(mesh)) {
        const int32_t vertexCount = mesh->GetVertexCount(), faceCount = mesh->GetFaceCount();
        vertices_.reserve(static_cast<size_t>(std::max(vertexCount, 0)));
        for (int32_t v = 0; v < vertexCount; ++v)
            vertices_.push_back(ToDouble(transform * mesh->GetVertex(v)));
        triangles_.reserve(static_cast<size_t>(std::max(faceCount, 0)) * 3);
        for (int32_t f = 0; f < faceCount; ++f)
            for (int32_t corner = 0; corner < 3; ++corner)
                triangles_.push_back(mesh->GetFaceVertexIndex(f, corner));
    }
    Build();
}

TriangleMeshQuery::~TriangleMeshQuery() = default;

void TriangleMeshQuery::Build()
{
    const int32_t triangleCount = GetTriangleCount();
    const int32_t vertexCount = static_cast<int32_t>(vertices_.size());
    faceNormals_.assign(static_cast<size_t>(triangleCount), Vector3d(0.0));
    vertexNormals_.assign(vertices_.size(), Vector3d(0.0));
    faceEdges_.assign(static_cast<size_t>(triangleCount) * 3, -1);
    edgeNormals_.clear();
    order_.clear();
    nodes_.clear();

    // Maps a vertex pair to its slot in edgeNormals_. It is needed only while building, since
    // faceEdges_ keeps the slot for each triangle side.
    std::map<std::pair<int32_t, int32_t>, int32_t> edgeIndices;
    std::vector<Vector3d> centres(static_cast<size_t>(triangleCount));
    for (int32_t t = 0; t < triangleCount; ++t) {
        const int32_t* corners = &triangles_[static_cast<size_t>(t) * 3];
        bool valid = true;
        for (int32_t k = 0; k < 3; ++k)
            valid = valid && corners[k] >= 0 && corners[k] < vertexCount;
        // A skipped triangle keeps its number, with a zero normal and edge slots of -1, but does
        // not enter order_. Face indices in the results therefore still match the input.
        if (!valid)
            continue;
        const Vector3d& a = vertices_[static_cast<size_t>(corners[0])];
        const Vector3d& b = vertices_[static_cast<size_t>(corners[1])];
        const Vector3d& c = vertices_[static_cast<size_t>(corners[2])];
        const Vector3d n = Geometry::Cross(b - a, c - a);
        const double length = n.Length();
        // Written as a negated comparison so that a NaN length is rejected along with zero.
        if (!(length > 0.0) || !std::isfinite(length))
            continue;
        faceNormals_[static_cast<size_t>(t)] = n / length;
        order_.push_back(t);
        centres[static_cast<size_t>(t)] = (a + b + c) / 3.0;
        const Vector3d p[3] = {a, b, c};
        for (int32_t k = 0; k < 3; ++k) {
            const Vector3d e1 = p[(k + 1) % 3] - p[k], e2 = p[(k + 2) % 3] - p[k];
            // Weighting by the corner angle keeps the vertex normal independent of how a flat area
            // is cut up: two 45 degree corners add as much as one of 90.
            vertexNormals_[static_cast<size_t>(corners[k])] += faceNormals_[static_cast<size_t>(t)] * AngleBetween(e1, e2);
            const int32_t u = corners[k], v = corners[(k + 1) % 3];
            // Neighbouring triangles run along a shared edge in opposite directions. Sorting the
            // pair turns both 5 to 2 and 2 to 5 into the key (2, 5), so their normals meet in one
            // slot.
            const auto key = std::make_pair(std::min(u, v), std::max(u, v));
            auto [it, inserted] = edgeIndices.emplace(key, static_cast<int32_t>(edgeNormals_.size()));
            if (inserted)
                edgeNormals_.push_back(Vector3d(0.0));
            edgeNormals_[static_cast<size_t>(it->second)] += faceNormals_[static_cast<size_t>(t)];
            faceEdges_[static_cast<size_t>(t) * 3 + static_cast<size_t>(k)] = it->second;
        }
    }
    if (order_.empty())
        return;

    // Top-down split at the median of the longest axis of the centres' box.
    nodes_.reserve(order_.size() / LeafSize * 2 + 2);
    // The root is node 0, where FindClosest starts. The reserved size is an estimate: ten
    // triangles reserve 6 places but need 7 nodes, so the vector may move and nodes are written by
    // index.
    nodes_.push_back({});
    struct Task {
        int32_t node, first, count;
    };
    std::vector<Task> stack{{0, 0, static_cast<int32_t>(order_.size())}};
    while (!stack.empty()) {
        const Task task = stack.back();
        stack.pop_back();
        Node node;
        double centreLow[3], centreHigh[3];
        for (int32_t k = 0; k < 3; ++k) {
            node.low[k] = centreLow[k] = std::numeric_limits<double>::infinity();
            node.high[k] = centreHigh[k] = -std::numeric_limits<double>::infinity();
        }
        for (int32_t i = task.first; i < task.first + task.count; ++i) {
            const int32_t t = order_[static_cast<size_t>(i)];
            for (int32_t corner = 0; corner < 3; ++corner) {
                const Vector3d& v = vertices_[static_cast<size_t>(triangles_[static_cast<size_t>(t) * 3 + static_cast<size_t>(corner)])];
                for (int32_t k = 0; k < 3; ++k) {
                    node.low[k] = std::min(node.low[k], v[k]);
                    node.high[k] = std::max(node.high[k], v[k]);
                }
            }
            for (int32_t k = 0; k < 3; ++k) {
                centreLow[k] = std::min(centreLow[k], centres[static_cast<size_t>(t)][k]);
                centreHigh[k] = std::max(centreHigh[k], centres[static_cast<size_t>(t)][k]);
            }
        }
        if (task.count <= LeafSize) {
            node.first = task.first;
            node.count = task.count;
            nodes_[static_cast<size_t>(task.node)] = node;
            continue;
        }
        // The axis comes from the spread of the centres rather than the node's box, because the
        // centres are what gets divided.
        int32_t axis = 0;
        for (int32_t k = 1; k < 3; ++k)
            if (centreHigh[k] - centreLow[k] > centreHigh[axis] - centreLow[axis])
                axis = k;
        const int32_t half = task.count / 2;
        auto begin = order_.begin() + task.first;
        // The triangle number breaks ties, so even coinciding centres have a strict order.
        // Splitting by count, not position, leaves neither half empty: 9 triangles become 4 and 5.
        std::nth_element(begin, begin + half, begin + task.count, [&](int32_t x, int32_t y) {
            const double cx = centres[static_cast<size_t>(x)][axis], cy = centres[static_cast<size_t>(y)][axis];
            return cx < cy || (cx == cy && x < y);
        });
        node.first = static_cast<int32_t>(nodes_.size());
        node.count = 0;
        nodes_[static_cast<size_t>(task.node)] = node;
        nodes_.push_back({});
        nodes_.push_back({});
        stack.push_back({node.first, task.first, half});
        stack.push_back({node.first + 1, task.first + half, task.count - half});
    }
}

bool TriangleMeshQuery::FindClosest(const Vector3d& point, ClosestPoint& out, int32_t& feature) const
{
    // The caller must pass a fresh ClosestPoint, since its face of -1 is what the return value
    // tests. A point with NaN coordinates beats no distance and also ends in false.
    if (nodes_.empty())
        return false;
    const auto boxDistance = [&](const Node& node) {
        double sum = 0.0;
        // Squared distance to the box, 0 for a point inside. With low 0, high 2 and a point at 5,
        // that axis adds 3 * 3 = 9.
        for (int32_t k = 0; k < 3; ++k) {
            const double below = node.low[k] - point[k], above = point[k] - node.high[k];
            const double d = below > 0.0 ? below : (above > 0.0 ? above : 0.0);
            sum += d * d;
        }
        return sum;
    };
    double best = std::numeric_limits<double>::infinity();
    struct Entry {
        int32_t node;
        double distance;
    };
    // Popping an inner node and pushing two children adds one entry per level. Halving an int32_t
    // count reaches leaves in about 30 levels, well within 128 entries.
    Entry stack[128];
    int32_t top = 0;
    stack[top++] = {0, boxDistance(nodes_[0])};
    while (top > 0) {
        const Entry entry = stack[--top];
        // A box at exactly the best distance is still opened, because it may hold an equally near
        // triangle with a lower index.
        if (entry.distance > best)
            continue;
        const Node& node = nodes_[static_cast<size_t>(entry.node)];
        if (node.count > 0) {
            for (int32_t i = node.first; i < node.first + node.count; ++i) {
                const int32_t t = order_[static_cast<size_t>(i)];
                const int32_t* corners = &triangles_[static_cast<size_t>(t) * 3];
                const TriangleClosest c =
                    ClosestOnTriangle(point, vertices_[static_cast<size_t>(corners[0])], vertices_[static_cast<size_t>(corners[1])],
                                      vertices_[static_cast<size_t>(corners[2])]);
                const double d = (c.point - point).LengthSquared();
                // Ties go to the lower face index so that the answer does not depend on the tree.
                if (d < best || (d == best && t < out.face)) {
                    best = d;
                    out.face = t;
                    out.point = c.point;
                    out.barycentricCoordinate = c.barycentric;
                    out.squaredDistance = d;
                    feature = c.feature;
                }
            }
            continue;
        }
        const double da = boxDistance(nodes_[static_cast<size_t>(node.first)]);
        const double db = boxDistance(nodes_[static_cast<size_t>(node.first + 1)]);
        // The nearer child is searched first.
        if (da <= db) {
            // The last entry pushed is popped first, so the farther child goes in before the
            // nearer one. An early close hit lets more boxes be skipped.
            stack[top++] = {node.first + 1, db};
            stack[top++] = {node.first, da};
        } else {
            stack[top++] = {node.first, da};
            stack[top++] = {node.first + 1, db};
        }
    }
    return out.face >= 0;
}

bool TriangleMeshQuery::FindClosestPoint(const Vector3d& point, ClosestPoint& out) const
{
    out = ClosestPoint();
    int32_t feature = 0;
    return FindClosest(point, out, feature);
}

double TriangleMeshQuery::GetSignedDistance(const Vector3d& point, ClosestPoint& out) const
{
    out = ClosestPoint();
    int32_t feature = 0;
    if (!FindClosest(point, out, feature))
        return std::numeric_limits<double>::infinity();
    const size_t t = static_cast<size_t>(out.face);
    Vector3d normal;
    switch (feature) {
        case FeatureVertex0:
        case FeatureVertex1:
        case FeatureVertex2:
            // Subtracting the first corner feature gives the corner number 0 to 2. Edges work
            // likewise with their own base.
            normal = vertexNormals_[static_cast<size_t>(triangles_[t * 3 + static_cast<size_t>(feature - FeatureVertex0)])];
            break;
        case FeatureEdge01:
        case FeatureEdge12:
        case FeatureEdge20:
            normal = edgeNormals_[static_cast<size_t>(faceEdges_[t * 3 + static_cast<size_t>(feature - FeatureEdge01)])];
            break;
        default:
            normal = faceNormals_[t];
            break;
    }
    const double distance = std::sqrt(out.squaredDistance);
    // Only the sign of the dot product counts, so the summed vertex and edge normals need no
    // normalising. A point on the surface gives 0 and stays on the positive side.
    return Geometry::Dot(point - out.point, normal) < 0.0 ? -distance : distance;
}

}  // namespace Tavrin::Plugins::Kavrilon
