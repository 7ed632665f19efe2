#pragma once
// Re-binding referenced hair to overriding surfaces: a node's user property "KvSurfaceOverride"
// names, in the $'name' form, the node of this scene whose surface the hair grows from instead.
// The property is data: it is parsed and looked up, never run as script.

struct NotifyInfo;
class INode;
class ReferenceTarget;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

// The file-post-open callback.
void OnFilePostOpen(void* param, NotifyInfo* info);
// Every node of the scene, from the root.
void ApplySurfaceOverrides();
// The node, then its children depth first.
void ApplySurfaceOverride(INode* node);
bool SetGuidesSurface(ReferenceTarget* object, INode* surface);

class XrefSurfaceSetter {
public:
    // True when the node holds an XRef whose source could be re-bound.
    static bool SetSurface(INode* node, INode* surface);
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
