#pragma once
// Scene events: callbacks told about node changes. Only selection changes are delivered here; the
// host tells the manager after it changed the selection.

#include <cstdint>
#include <vector>

#include "platform/max/classes/classid.h"
#include "platform/max/values/maxtypes.h"

using NodeKey = uint64_t;
using NodeKeyTab = std::vector<NodeKey>;

class INodeEventCallback {
public:
    virtual ~INodeEventCallback() = default;
    virtual void SelectionChanged(NodeKeyTab& nodes) { (void)nodes; }
    virtual BOOL VerboseDeleted() { return FALSE; }
};

class ISceneEventManager {
public:
    using CallbackKey = uint32_t;
    // Registering the same callback twice keeps one registration and answers its first key.
    CallbackKey RegisterCallback(INodeEventCallback* callback, BOOL polling = FALSE, DWORD delayMilliseconds = 0,
                                 BOOL evaluate = FALSE);
    void UnRegisterCallback(CallbackKey key);
    // Tells every callback that the selection is now the core's selection.
    void NotifySelectionChanged();
    size_t CallbackCount() const { return callbacks.size(); }

private:
    std::vector<std::pair<CallbackKey, INodeEventCallback*>> callbacks;
    CallbackKey nextKey = 1;
};

ISceneEventManager* GetISceneEventManager();
