#pragma once
// Picking a scene node under a screen point of a viewport, as the host's PickNode does: nodes whose
// filter accepts them are hit-tested by the mesh they evaluate to, shapes by their drawn curves; the
// nearest hit wins.

#include "platform/max/values/point2.h"
#include "platform/max/values/interval.h"
#include "platform/max/values/maxtypes.h"

class INode;
class Interface;
class ViewExp;

class PickNodeCallback {
public:
    virtual ~PickNodeCallback() = default;
    virtual BOOL Filter(INode* node) = 0;
};

// Null when no accepted node lies under the point (within a few pixels).
INode* PickNode(Interface& core, ViewExp& view, const IPoint2& point, PickNodeCallback* filter, TimeValue t);
