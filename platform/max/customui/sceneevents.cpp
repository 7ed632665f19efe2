/*
 * Hands the core's current selection, as node handles, to the registered callbacks. The manager
 * stores plain pointers and doesn't own them, so a callback has to unregister before it is
 * destroyed.
 */
#include "platform/max/customui/sceneevents.h"

#include <algorithm>

#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"

ISceneEventManager::CallbackKey ISceneEventManager::RegisterCallback(INodeEventCallback* callback, BOOL, DWORD, BOOL)
{
    for (const auto& [key, registered] : callbacks)
        if (registered == callback)
            return key;
    callbacks.emplace_back(nextKey, callback);
    // The counter isn't set back by removals, so an old key doesn't hit a callback registered
    // later.
    return nextKey++;
}

void ISceneEventManager::UnRegisterCallback(CallbackKey key)
{
    callbacks.erase(std::remove_if(callbacks.begin(), callbacks.end(), [key](const auto& entry) { return entry.first == key; }),
                    callbacks.end());
}

void ISceneEventManager::NotifySelectionChanged()
{
    Interface* core = GetCOREInterface();
    NodeKeyTab nodes;
    for (int i = 0; i < core->GetSelNodeCount(); ++i)
        nodes.push_back(core->GetSelNode(i)->GetHandle());
    // A callback may unregister while it runs.
    const auto snapshot = callbacks;
    // The copy still holds callbacks removed during this round, so those are called too and must
    // outlive it.
    for (const auto& entry : snapshot)
        entry.second->SelectionChanged(nodes);
}

ISceneEventManager* GetISceneEventManager()
{
    static ISceneEventManager manager;
    return &manager;
}
