#pragma once
// Walks over the nodes under a node without recursion: a parent chain may be very long (a scene of
// 100,000 linked nodes overflowed the stack of recursive walks).

#include <functional>

class INode;

enum class NodeOrder {
    ParentsFirst,   // a node, then the nodes under it
    ChildrenFirst,  // the nodes under a node, then the node
};

// Calls visit for every node under top (not top itself), children in their order. visit answers
// false to stop the walk, and the walk then answers false.
bool VisitNodesBelow(INode* top, NodeOrder order, const std::function<bool(INode*)>& visit);
