#pragma once
// One redraw of the scene as the host's display runs it: each visible node's object is asked for
// its display requirement; legacy objects draw through Display into every view's graphics window,
// the others fill render items once per node and, when they ask for it, once per view. The items
// are kept per node and per view so tests and pictures can look at them.

#include <vector>

#include "platform/max/viewport/renderitems.h"

class Interface;
class INode;
class Object;
class ViewExp;

struct NodeDisplay {
    INode* node = nullptr;
    int requirement = 0;
    bool legacyDrawn = false;
    MaxSDK::Graphics::RenderItemHandleArray perNodeItems;
    // One container per view, in the order the views were given; empty unless per-view items were asked for.
    std::vector<MaxSDK::Graphics::RenderItemHandleArray> perViewItems;
};

// The views default to the active one.
std::vector<NodeDisplay> DisplayNodes(Interface& core, TimeValue t, const std::vector<ViewExp*>& views = {});

// The render items of an object that does not ask for the legacy display: those it fills for the
// node and, when it asks for them, those it fills for each view.
void UpdateRenderItems(Object& object, TimeValue t, const std::vector<ViewExp*>& views, NodeDisplay& shown);
