#pragma once
// What the hair and guides objects answer alike through the legacy strand access block: reads of
// one container with every index checked, and the colours strands are drawn in.

#include <cstdint>
#include <utility>
#include <vector>

#include "geometry/native/box.h"
#include "platform/max/values/box3.h"
#include "platform/max/values/matrix3.h"
#include "platform/max/values/point3.h"
#include "platform/max/values/tab.h"

class GraphicsWindow;
class INode;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

class Hair;

// The strand's points in object space; false (out untouched) for a strand the hair does not hold.
bool ReadStrandPoints(const Hair& hair, int strand, Point3* out);
// The identity and false without stored per-strand transforms or for a strand not held.
bool ReadRootTransform(Hair& hair, int strand, Matrix3& out);
void WriteRootTransform(Hair& hair, int strand, const Matrix3& tm);
bool HoldsRootTransforms(const Hair& hair);
void ReadRootTextureCoordinates(const Hair& hair, Tab<Point3>& out);
Point3 ReadPointTextureCoordinate(const Hair& hair, int strand, int point);
// ReadPointTextureCoordinate of every point of a hair, read at once: one search of the vertices'
// strands instead of one a point.
class PointTextureCoordinates {
public:
    explicit PointTextureCoordinates(const Hair& hair);
    // What ReadPointTextureCoordinate(hair, strand, point) answered when this was made.
    Point3 At(int strand, int point) const;

private:
    std::vector<Point3> coordinates_;
    std::vector<int32_t> first_, count_;  // count -1: a strand whose range cannot be read
};
int CountGuideLevels(const Hair& hair);
// (-1, 0) for an entry outside 0..2, a strand not held or hair without guide dependencies.
std::pair<int, float> ReadGuideDependency(const Hair& hair, int strand, int entry);
// The low 16 bits of the strand group; 0 without groups, with the listener message past the strands.
int ReadStrandGroup(const Hair& hair, int strand);
bool WriteStrandGroup(Hair& hair, int strand, int group);

Box3 ToHostBox(const Geometry::Box<3, float>& box);
// The selection colour for a selected node, the wire colour for one neither frozen nor dependent.
void SetStrandColors(GraphicsWindow* gw, INode* node);

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
