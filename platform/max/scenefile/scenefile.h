#pragma once
// Scene files: the node tree with every object it refers to, in the host's own chunked format
// ("KVMXSCN" and a version, then chunks). Loading builds the whole scene on the side and replaces
// the current one only when everything was read; post-load callbacks then run. Saving writes a
// temporary file and renames it over the target, so a failed save leaves the old file as it was.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/max/scenefile/ioresult.h"

class Interface;

struct SceneFileOptions {
    // Writes fail after this many payload bytes (tests of failed saves).
    uint64_t failAfterBytes = UINT64_MAX;
};

// The current scene as file bytes; IO_ERROR when an object's Save fails.
IOResult SaveSceneToBytes(Interface& core, std::vector<uint8_t>& bytes, const SceneFileOptions& options = {});
IOResult SaveScene(Interface& core, const std::string& path, const SceneFileOptions& options = {});
// Replaces the scene with the file's; on IO_ERROR the scene is untouched and error says why.
IOResult LoadSceneFromBytes(Interface& core, std::span<const uint8_t> bytes, std::string& error);
IOResult LoadScene(Interface& core, const std::string& path, std::string& error);
