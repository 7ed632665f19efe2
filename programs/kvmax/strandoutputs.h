#pragma once
// The strands of a scene in scene mode: strand objects that load a native hair file, stacks
// collapsed into baked objects, each node's evaluated strands written as a native hair file and as
// Alembic curves, and a fingerprint of every node's strands that a read-back scene must repeat.
// Everything goes through what the plug-in publishes (interface lookup and scripting interfaces).

#include <cstdint>
#include <string>
#include <vector>

class INode;
class Object;

namespace kvmax {

// Asks the object for its strands, as a strand object makes (or loads) them only when asked; false
// when it holds none.
bool AskForStrands(Object* object);
// False (why in error) when the object has no scripting hair or the file does not load.
bool LoadNativeHairFile(Object* object, const std::string& path, std::string& error);
// The host's collapse of the node's stack (its modifiers told before and after); false when the
// node has no stack or it gives nothing.
bool CollapseNodeStack(INode* node, std::string& error);
// With render, the node is evaluated as a render sees it (the caller has begun one).
bool WriteNativeHairFile(INode* node, int time, const std::string& path, bool render, std::string& error);
// One archive holding a sample of the node's strands per time; version names the plug-in in the
// archive's application text.
bool WriteAlembicCurves(INode* node, const std::vector<int>& times, const std::string& path, const std::string& version,
                        bool render, std::string& error);
// The strands mental ray builds of the geometry shader the node hands it, from one mental ray render
// of the scene at time, in world space, written as a native hair file. With sameAs, they must be
// that node's strands in world space as the same render evaluates them. False (why in error) when
// the node hands mental ray no hair, the two differ or the file is not written.
bool WriteMentalRayStrands(INode* node, int time, const std::string& path, INode* sameAs, std::string& error);
// A strand node's strands in object space: per strand its point count, then x, y, z of every point
// one strand after another.
struct NodeStrands {
    std::string name;
    std::vector<int32_t> pointCounts;
    std::vector<float> coordinates;
};
// For an object that holds strands, what the node's evaluation at time gave: one summary line
// "'Name' at t: s viewport strands, p points, box (x0 y0 z0)-(x1 y1 z1)" added to summary and, with
// fingerprint, its strands appended. Taken from that evaluation's object, as evaluating the same
// time again may give other strands (a modifier that keeps state while time advances starts
// afresh on a time it has seen). Nothing for an object without strands.
void TakeEvaluatedStrands(INode* node, Object* evaluated, int time, std::string& summary, std::vector<NodeStrands>* fingerprint);
// Empty when again holds the strands of saved: the same nodes, strand and point counts, and every
// point within a relative 1e-4 (an evaluation in another order moves the last bits); else one line
// naming the first difference: the node, and the strand and point with how far apart they are.
std::string StrandsFingerprintDifference(const std::vector<NodeStrands>& saved, const std::vector<NodeStrands>& again);
// Empty when the two nodes hold the same strands in world space as a render sees them at time (to a
// relative 1e-4); else what differs: the strand counts, or the first differing strand and point.
std::string RenderedStrandsDifference(INode* node, INode* other, int time);

}  // namespace kvmax
