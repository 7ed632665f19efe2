#pragma once
// Drawing a scene into a viewport, as the host does on a redraw: each visible node's evaluated
// object draws itself (Object::Display) through the viewport's graphics window, with the node's
// object transform and wire colour. A camera can then be fitted around what was drawn.

#include "platform/max/values/interval.h"
#include "platform/max/values/maxtypes.h"
#include "platform/max/values/point3.h"

class GraphicsWindow;
class INode;
class Mesh;
class ViewExp;

// The node's object transform (identity without a node) and colours: lines, fill and the material
// in the wire colour, lines white while the node is selected.
void PrepareNodeDrawing(GraphicsWindow* gw, TimeValue t, INode* node);
// What a mesh object draws: its faces (edges in wireframe) through PrepareNodeDrawing.
int DisplayMesh(const Mesh& mesh, TimeValue t, INode* node, ViewExp* vpt);

// Draws every node below the root that is not hidden, parents before children; answers how many
// nodes drew something.
int DrawScene(ViewExp& view, TimeValue t);

// Points a perspective camera from direction (towards the eye) at the bounding sphere of
// everything recorded, so that all of it fits the window. False when nothing was drawn.
bool FrameRecording(ViewExp& view, const Point3& direction);
