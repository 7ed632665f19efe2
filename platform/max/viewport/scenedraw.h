#pragma once
// Drawing a scene into a viewport, as the host does on a redraw: each visible node's evaluated
// object draws itself (Object::Display) through the viewport's graphics window, with the node's
// object transform and wire colour. A camera can then be fitted around what was drawn.

#include "platform/max/values/interval.h"
#include "platform/max/values/maxtypes.h"
#include "platform/max/values/point3.h"

class Box3;
class GraphicsWindow;
class INode;
class Mesh;
class ViewExp;

// The node's object transform (identity without a node) and colours: lines, fill and the material
// in the wire colour, lines white while the node is selected.
void PrepareNodeDrawing(GraphicsWindow* gw, TimeValue t, INode* node);
// What a mesh object draws: its faces (edges in wireframe) through PrepareNodeDrawing.
int DisplayMesh(const Mesh& mesh, TimeValue t, INode* node, ViewExp* vpt);

// Draws every node below the root that is not hidden, parents before children, each object as the
// host's display asks it to (its legacy display or its render items), with the view standing in
// for the active viewport meanwhile, and the modifier open in the modify panel drawing its parts on
// the nodes it is applied to; answers how many nodes drew something.
int DrawScene(ViewExp& view, TimeValue t);

// The world box of everything recorded in 3D (what was drawn in window coordinates left out).
Box3 RecordingBounds(const GraphicsWindow& gw);
// Points a perspective camera from direction (towards the eye) at the box's bounding sphere, so
// that all of it fits the window. False for an empty box.
bool FrameBox(ViewExp& view, const Box3& box, const Point3& direction);
// FrameBox around what the viewport's window recorded. False when nothing was drawn.
bool FrameRecording(ViewExp& view, const Point3& direction);
// A perspective camera at eye looking at target (world z up) with a horizontal opening of fov
// radians; its depth range takes in the box. False when eye and target coincide.
bool AimCamera(ViewExp& view, const Point3& eye, const Point3& target, float fov, const Box3& box);
