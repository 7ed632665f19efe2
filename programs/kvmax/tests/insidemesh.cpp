#include "programs/kvmax/tests/insidemesh.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "deps/alembic/AbcCoreFactory/All.h"
#include "deps/alembic/AbcGeom/All.h"
#include "programs/kvmax/objfile.h"

namespace kvmax::testing {

namespace {

using Corner = std::array<double, 3>;

// The edge function of (px, py) against the edge u -> v in x and y, evaluated from the edge's
// lexicographically first end so that the two faces of an edge get exactly opposite values;
// forward tells whether u is that end. From float input the differences and products are exact.
double InsideEdgeFunction(const Corner& u, const Corner& v, double px, double py, bool& forward)
{
    forward = u[0] < v[0] || (u[0] == v[0] && u[1] < v[1]);
    const Corner& a = forward ? u : v;
    const Corner& b = forward ? v : u;
    const double e = (b[0] - a[0]) * (py - a[1]) - (b[1] - a[1]) * (px - a[0]);
    return forward ? e : -e;
}

// Whether the face covers (px, py) seen from above. A point on an edge belongs to the face that
// runs along the edge forward once its winding is made counter-clockwise, so of two faces meeting
// there exactly one takes it; the rule is a half-plane of edge directions, so of a fan of faces
// around a vertex exactly one takes the vertex.
bool InsideCovers(const std::array<Corner, 3>& c, int32_t sign, double px, double py)
{
    for (size_t k = 0; k < 3; ++k) {
        const Corner& u = c[k];
        const Corner& v = c[(k + 1) % 3];
        // An edge seen end-on bounds nothing: the other two edges bound the face.
        if (u[0] == v[0] && u[1] == v[1])
            continue;
        bool forward = false;
        const double e = InsideEdgeFunction(u, v, px, py, forward) * sign;
        if (e > 0.0)
            continue;
        if (e < 0.0 || forward == (sign < 0))
            return false;
    }
    return true;
}

}  // namespace

bool InsideMesh::ReadObj(const std::string& path, std::string& error)
{
    Mesh mesh;
    if (!ReadObjFile(path, mesh, error))
        return false;
    std::vector<Point> vertices;
    for (const Point3& p : mesh.verts)
        vertices.push_back({p.x, p.y, p.z});
    std::vector<std::array<int32_t, 3>> faces;
    for (const Face& f : mesh.faces)
        faces.push_back({static_cast<int32_t>(f.v[0]), static_cast<int32_t>(f.v[1]), static_cast<int32_t>(f.v[2])});
    Set(std::move(vertices), faces);
    return true;
}

void InsideMesh::Set(std::vector<Point> vertices, const std::vector<std::array<int32_t, 3>>& faces)
{
    triangles.clear();
    buckets.clear();
    double high[2] = {-HUGE_VAL, -HUGE_VAL};
    low[0] = low[1] = HUGE_VAL;
    zHigh = -HUGE_VAL;
    for (const auto& face : faces) {
        Triangle t;
        for (size_t k = 0; k < 3; ++k) {
            const Point& p = vertices[static_cast<size_t>(face[k])];
            t.corners[k] = {p[0], p[1], p[2]};
        }
        const auto& c = t.corners;
        const double area = (c[1][0] - c[0][0]) * (c[2][1] - c[0][1]) - (c[1][1] - c[0][1]) * (c[2][0] - c[0][0]);
        // Seen edge-on from above, or of no area at all, a face is crossed by no upward ray.
        if (area == 0.0)
            continue;
        t.sign = area > 0.0 ? 1 : -1;
        for (const Corner& corner : c) {
            for (size_t axis = 0; axis < 2; ++axis) {
                low[axis] = std::min(low[axis], corner[axis]);
                high[axis] = std::max(high[axis], corner[axis]);
            }
            zHigh = std::max(zHigh, corner[2]);
        }
        triangles.push_back(t);
    }
    if (triangles.empty()) {
        cells[0] = cells[1] = 0;
        return;
    }
    // About four faces to a cell.
    const int32_t side = std::clamp(static_cast<int32_t>(std::sqrt(static_cast<double>(triangles.size()) / 4.0)), 1, 512);
    for (size_t axis = 0; axis < 2; ++axis) {
        cells[axis] = side;
        cell[axis] = std::max((high[axis] - low[axis]) / side, 1e-30);
    }
    buckets.assign(static_cast<size_t>(side) * static_cast<size_t>(side), {});
    for (size_t i = 0; i < triangles.size(); ++i) {
        const auto& c = triangles[i].corners;
        const int32_t x0 = CellOf(std::min({c[0][0], c[1][0], c[2][0]}), 0), x1 = CellOf(std::max({c[0][0], c[1][0], c[2][0]}), 0);
        const int32_t y0 = CellOf(std::min({c[0][1], c[1][1], c[2][1]}), 1), y1 = CellOf(std::max({c[0][1], c[1][1], c[2][1]}), 1);
        for (int32_t y = y0; y <= y1; ++y)
            for (int32_t x = x0; x <= x1; ++x)
                buckets[static_cast<size_t>(y) * static_cast<size_t>(side) + static_cast<size_t>(x)].push_back(static_cast<uint32_t>(i));
    }
}

int32_t InsideMesh::CellOf(double value, size_t axis) const
{
    return std::clamp(static_cast<int32_t>(std::floor((value - low[axis]) / cell[axis])), 0, cells[axis] - 1);
}

int32_t InsideMesh::WindingNumber(const Point& point) const
{
    const double px = point[0], py = point[1], pz = point[2];
    if (buckets.empty() || !(pz < zHigh) || !(px >= low[0]) || !(py >= low[1]) || px > low[0] + cell[0] * cells[0] ||
        py > low[1] + cell[1] * cells[1])
        return 0;
    const size_t bucket = static_cast<size_t>(CellOf(py, 1)) * static_cast<size_t>(cells[0]) + static_cast<size_t>(CellOf(px, 0));
    int32_t winding = 0;
    for (uint32_t index : buckets[bucket]) {
        const Triangle& t = triangles[index];
        if (!InsideCovers(t.corners, t.sign, px, py))
            continue;
        // The face's height over the point, from its plane.
        const auto& c = t.corners;
        const double e1[3] = {c[1][0] - c[0][0], c[1][1] - c[0][1], c[1][2] - c[0][2]};
        const double e2[3] = {c[2][0] - c[0][0], c[2][1] - c[0][1], c[2][2] - c[0][2]};
        const double nx = e1[1] * e2[2] - e1[2] * e2[1], ny = e1[2] * e2[0] - e1[0] * e2[2], nz = e1[0] * e2[1] - e1[1] * e2[0];
        const double z = c[0][2] - (nx * (px - c[0][0]) + ny * (py - c[0][1])) / nz;
        if (z > pz)
            winding += t.sign;
    }
    return winding;
}

bool ReadAbcStrands(const std::string& path, const std::string& object, size_t sample, Strands& strands, std::string& error)
{
    namespace Abc = Alembic::Abc;
    namespace AbcGeom = Alembic::AbcGeom;
    try {
        Alembic::AbcCoreFactory::IFactory factory;
        Abc::IArchive archive = factory.getArchive(path);
        if (!archive.valid()) {
            error = "cannot read '" + path + "' as an Alembic archive";
            return false;
        }
        AbcGeom::ICurves curves(archive.getTop(), object);
        if (!curves.valid()) {
            error = "'" + path + "' holds no curves named '" + object + "'";
            return false;
        }
        const size_t samples = curves.getSchema().getNumSamples();
        if (samples <= sample) {
            error = "'" + path + "': '" + object + "' has " + std::to_string(samples) + " samples, none at " + std::to_string(sample);
            return false;
        }
        AbcGeom::ICurvesSchema::Sample read;
        curves.getSchema().get(read, Abc::ISampleSelector(static_cast<Abc::index_t>(sample)));
        const auto positions = read.getPositions();
        const auto counts = read.getCurvesNumVertices();
        strands.counts.assign(counts->get(), counts->get() + counts->size());
        strands.points.clear();
        for (size_t i = 0; i < positions->size(); ++i)
            strands.points.push_back({(*positions)[i].x, (*positions)[i].y, (*positions)[i].z});
        size_t total = 0;
        for (int32_t count : strands.counts)
            total += static_cast<size_t>(std::max(count, 0));
        if (total != strands.points.size()) {
            error = "'" + path + "': '" + object + "' counts " + std::to_string(total) + " points but holds " +
                    std::to_string(strands.points.size());
            return false;
        }
        return true;
    } catch (const std::exception& failure) {
        error = "cannot read '" + path + "': " + failure.what();
        return false;
    }
}

InsideCount CountInside(const InsideMesh& mesh, const Strands& strands)
{
    InsideCount count;
    size_t offset = 0;
    for (size_t s = 0; s < strands.counts.size(); ++s) {
        const size_t n = static_cast<size_t>(std::max(strands.counts[s], 0));
        ++count.strands;
        bool inside = false;
        for (size_t k = 1; k < n; ++k) {
            ++count.points;
            if (mesh.Contains(strands.points[offset + k])) {
                ++count.pointsInside;
                inside = true;
            }
        }
        if (inside)
            count.strandsInside.push_back(s);
        offset += n;
    }
    return count;
}

}  // namespace kvmax::testing
