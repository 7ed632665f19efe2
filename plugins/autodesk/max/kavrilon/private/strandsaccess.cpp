/*
 * Reads and writes a Hair container by strand index and converts its vectors, matrices and boxes
 * to host types. StrandRange turns a strand into its slice of the flat vertex array, and the point
 * readers build on that slice. PointTextureCoordinates copies coordinates and ranges once at
 * construction, so its lookups no longer touch the hair. HoldsRootTransforms gates both the
 * reading and the writing of root transforms.
 */
#include "plugins/autodesk/max/kavrilon/private/strandsaccess.h"

#include <algorithm>
#include <vector>

#include "platform/max/core/inode.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/viewport/graphicswindow.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace {

// A later test can fail after first or count was written, so callers may use the two only when
// this answers true.
bool StrandRange(const Hair& hair, int strand, int32_t& first, int32_t& count)
{
    return strand >= 0 && strand < hair.GetStrandCount() && hair.GetStrandFirstVertexIndices(strand, 1, &first) &&
           hair.GetStrandPointCounts(strand, 1, &count) && count >= 0;
}

}  // namespace

bool ReadStrandPoints(const Hair& hair, int strand, Point3* out)
{
    int32_t first = 0;
    int32_t count = 0;
    if (!out || !StrandRange(hair, strand, first, count))
        return false;
    // Vertices land in a local buffer first, so a failed read leaves out as it was. No capacity is
    // passed: the caller must have room for the strand's full point count.
    std::vector<Vector3> points(static_cast<size_t>(count));
    if (count > 0 && !hair.GetVertices(first, count, points.data(), IHair::CoordinateSpace::Object))
        return false;
    for (int32_t i = 0; i < count; ++i)
        out[i] = Point3(points[static_cast<size_t>(i)].x(), points[static_cast<size_t>(i)].y(), points[static_cast<size_t>(i)].z());
    return true;
}

bool HoldsRootTransforms(const Hair& hair)
{
    Matrix34 probe;
    // The flag alone is not enough: strand 0 is read as a probe that transforms can be fetched.
    // Hair with no strands has nothing to probe and counts as holding them.
    return hair.UsesPerStrandTransformations() &&
           (hair.GetStrandCount() == 0 || hair.GetStrandToObjectTransforms(0, 1, &probe));
}

bool ReadRootTransform(Hair& hair, int strand, Matrix3& out)
{
    out.IdentityMatrix();
    if (!HoldsRootTransforms(hair) || strand < 0 || strand >= hair.GetStrandCount())
        return false;
    return hair.GetStrandTransform(strand, out);
}

void WriteRootTransform(Hair& hair, int strand, const Matrix3& tm)
{
    if (!HoldsRootTransforms(hair) || strand < 0 || strand >= hair.GetStrandCount())
        return;
    Matrix34 m;
    // Host row r goes to m[3r] to m[3r + 2], so row 3, the translation, fills m[9] to m[11].
    for (int row = 0; row < 4; ++row) {
        const Point3 r = tm.GetRow(row);
        m[row * 3] = r.x;
        m[row * 3 + 1] = r.y;
        m[row * 3 + 2] = r.z;
    }
    hair.SetStrandToObjectTransforms(strand, 1, &m);
}

void ReadRootTextureCoordinates(const Hair& hair, Tab<Point3>& out)
{
    const int32_t count = hair.GetStrandCount();
    out.SetCount(count);
    // Zero-filled, so hair without a texture coordinate channel still gives (0, 0, 0) for each
    // strand.
    std::vector<Vector3> values(static_cast<size_t>(count), Vector3(0.0f));
    if (count > 0 && hair.GetTextureCoordinateChannelCount() > 0)
        hair.GetTextureCoordinates(0, 0, count, values.data(), IHair::StrandDataType::PerStrand);
    for (int32_t i = 0; i < count; ++i)
        out[i] = Point3(values[static_cast<size_t>(i)].x(), values[static_cast<size_t>(i)].y(), values[static_cast<size_t>(i)].z());
}

Point3 ReadPointTextureCoordinate(const Hair& hair, int strand, int point)
{
    int32_t first = 0;
    int32_t count = 0;
    if (!StrandRange(hair, strand, first, count) || point < 0 || point >= count)
        return Point3(0.0f, 0.0f, 0.0f);
    // point counts from the strand's start: with first 40 and point 3, vertex 43 is read.
    const Vector3 uvw = hair.GetChannel0TextureCoordinate(first + point);
    return Point3(uvw.x(), uvw.y(), uvw.z());
}

PointTextureCoordinates::PointTextureCoordinates(const Hair& hair)
{
    const int32_t vertices = std::max(0, hair.GetVertexCount());
    std::vector<Vector3> read(static_cast<size_t>(vertices));
    hair.GetChannel0TextureCoordinates(0, vertices, read.data());
    coordinates_.resize(read.size());
    for (size_t i = 0; i < read.size(); ++i)
        coordinates_[i] = Point3(read[i].x(), read[i].y(), read[i].z());
    const size_t strands = static_cast<size_t>(std::max(0, hair.GetStrandCount()));
    first_.assign(strands, 0);
    count_.assign(strands, -1);
    // A failed StrandRange may have left a count behind, so -1 is put back; At then rejects each
    // point of that strand.
    for (size_t s = 0; s < strands; ++s)
        if (!StrandRange(hair, static_cast<int>(s), first_[s], count_[s]))
            count_[s] = -1;
}

Point3 PointTextureCoordinates::At(int strand, int point) const
{
    if (strand < 0 || static_cast<size_t>(strand) >= count_.size() || point < 0 || point >= count_[static_cast<size_t>(strand)])
        return Point3(0.0f, 0.0f, 0.0f);
    // Added in 64 bits so a large first index cannot overflow before the bounds test.
    const int64_t vertex = static_cast<int64_t>(first_[static_cast<size_t>(strand)]) + point;
    return vertex >= 0 && vertex < static_cast<int64_t>(coordinates_.size()) ? coordinates_[static_cast<size_t>(vertex)]
                                                                              : Point3(0.0f, 0.0f, 0.0f);
}

int CountGuideLevels(const Hair& hair)
{
    int levels = 0;
    // The hair itself is not counted: guides that have guides of their own give 2.
    for (const Hair* level = hair.GetGuides().get(); level; level = level->GetGuides().get())
        ++levels;
    return levels;
}

std::pair<int, float> ReadGuideDependency(const Hair& hair, int strand, int entry)
{
    if (entry < 0 || entry > 2 || !hair.HasGuideDependency() || strand < 0 || strand >= hair.GetStrandCount())
        return {-1, 0.0f};
    GuideDependency dependency;
    if (!hair.GetGuideDependencies(strand, 1, &dependency))
        return {-1, 0.0f};
    return {dependency.guideIndex[entry], dependency.weight[entry]};
}

int ReadStrandGroup(const Hair& hair, int strand)
{
    if (!hair.HasStrandGroups())
        return 0;
    if (strand < 0 || strand >= hair.GetStrandCount()) {
        mprintf(L"Cannot access strand group: Ind %d, StrandCount %d\n", strand, hair.GetStrandCount());
        return 0;
    }
    int32_t group = 0;
    // Only the low 16 bits are answered: a stored 65541 reads as 5.
    return hair.GetStrandGroups(strand, 1, &group) ? static_cast<int>(static_cast<uint16_t>(group)) : 0;
}

bool WriteStrandGroup(Hair& hair, int strand, int group)
{
    if (!hair.HasStrandGroups() || strand < 0 || strand >= hair.GetStrandCount())
        return false;
    const int32_t low = static_cast<uint16_t>(group);
    return hair.SetStrandGroups(strand, 1, &low);
}

Box3 ToHostBox(const Geometry::Box<3, float>& box)
{
    Box3 out;
    // One inverted axis is enough to return the default Box3. Equal bounds pass, so a flat box
    // keeps its extent.
    if (box.min()[0] > box.max()[0] || box.min()[1] > box.max()[1] || box.min()[2] > box.max()[2])
        return out;
    out.pmin = Point3(box.min()[0], box.min()[1], box.min()[2]);
    out.pmax = Point3(box.max()[0], box.max()[1], box.max()[2]);
    return out;
}

void SetStrandColors(GraphicsWindow* gw, INode* node)
{
    // Selection is tested first, so a selected frozen node still gets the selection colour. A
    // frozen, unselected node leaves the colours already set in gw.
    if (node->Selected()) {
        const Point3 selection = GetUIColor(COLOR_SELECTION);
        gw->setColor(TEXT_COLOR, selection);
        gw->setColor(LINE_COLOR, selection);
    } else if (!node->IsFrozen()) {
        // A Windows colour: red in the low byte.
        const DWORD wire = node->GetWireColor();
        const Point3 color((wire & 0xFF) / 255.0f, ((wire >> 8) & 0xFF) / 255.0f, ((wire >> 16) & 0xFF) / 255.0f);
        gw->setColor(TEXT_COLOR, color);
        gw->setColor(LINE_COLOR, color);
    }
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
