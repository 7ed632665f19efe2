#pragma once
// Scene files: the node tree with every object it refers to, in the host's own chunked format
// ("KVMXSCN" and a version, then chunks). Loading builds the whole scene on the side and replaces
// the current one only when everything was read; post-load callbacks then run. Saving writes a
// temporary file and renames it over the target, so a failed save leaves the old file as it was.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/max/refs/refmessages.h"
#include "platform/max/scenefile/ioresult.h"

class Interface;

struct SceneFileOptions {
    // Writes fail after this many payload bytes (tests of failed saves).
    uint64_t failAfterBytes = UINT64_MAX;
    // The path the file takes once the caller moves it into place, when the path saved to is a
    // temporary of the caller's (empty: that path). Objects still write their own files beside the
    // path saved to; the names they record for them are the ones beside this path.
    std::string placedAs;
};

// The current scene as file bytes; IO_ERROR when an object's Save fails.
IOResult SaveSceneToBytes(Interface& core, std::vector<uint8_t>& bytes, const SceneFileOptions& options = {});
IOResult SaveScene(Interface& core, const std::string& path, const SceneFileOptions& options = {});
// Replaces the scene with the file's; on IO_ERROR the scene is untouched and error says why.
IOResult LoadSceneFromBytes(Interface& core, std::span<const uint8_t> bytes, std::string& error);
IOResult LoadScene(Interface& core, const std::string& path, std::string& error);
// The bytes of the file at path (already read): the scene's path is path from the start of the load.
IOResult LoadSceneFromBytesAs(Interface& core, std::span<const uint8_t> bytes, const std::string& path, std::string& error);
// The file the scene was last loaded from or saved to; empty for a new or reset scene.
const std::string& GetSceneFilePath();
// While SaveScene runs, the path the file will have in place (SceneFileOptions::placedAs, else the
// path saved to); otherwise GetSceneFilePath().
const std::string& GetScenePlacedFilePath();
void ClearSceneFilePath();
// Adds the file's nodes and objects to the current scene. Merged nodes get new handles; every merged
// object then receives REFMSG_NODE_HANDLE_CHANGED with a part value naming the merge manager.
IOResult MergeSceneFromBytes(Interface& core, std::span<const uint8_t> bytes, std::string& error);

// Maps the handles a merged file was saved with to the ones its nodes have now.
class IMergeManager {
public:
    virtual ~IMergeManager() = default;
    // The handle itself for one the merge did not bring.
    virtual ULONG GetNewHandle(ULONG oldHandle) = 0;
};
// The manager of a merge in progress named by the part value of its REFMSG_NODE_HANDLE_CHANGED.
IMergeManager* MergeManagerOfPart(PartID part);
