/*
 * Walks a node tree depth first with an explicit stack in place of recursion, offering each node
 * to a callback before or after its descendants.
 */
#include "platform/max/core/nodewalk.h"

#include <utility>
#include <vector>

#include "platform/max/core/inode.h"

bool VisitNodesBelow(INode* top, NodeOrder order, const std::function<bool(INode*)>& visit)
{
    if (!top)
        return true;
    // Each entry: a node and the index of the next of its children to enter.
    std::vector<std::pair<INode*, int>> path{{top, 0}};
    while (!path.empty()) {
        INode* node = path.back().first;
        const int next = path.back().second;
        if (next < node->NumberOfChildren()) {
            // Advanced before the push, since emplace_back may move the entries; the stored index
            // is where the walk resumes after the child's subtree.
            ++path.back().second;
            INode* child = node->GetChildNode(next);
            if (order == NodeOrder::ParentsFirst && !visit(child))
                return false;
            path.emplace_back(child, 0);
            continue;
        }
        path.pop_back();
        if (order == NodeOrder::ChildrenFirst && node != top && !visit(node))
            return false;
    }
    return true;
}
