#pragma once
// The plug-in's global script functions (registered by name while the plug-in loads) and the seams
// of the ones whose back ends come from other libraries.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class INode;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

// What a script asked of an Alembic export, one archive at a time.
struct KvAlembicExportSettings {
    std::wstring filePath;
    bool selectedOnly = false;
    int32_t startFrame = 0;
    int32_t endFrame = 0;  // never before the start
    bool renderVersion = false;
    int32_t upAxis = 2;     // the archive's; the host's is 2 (Z)
    bool perNode = false;   // one archive per node, named after it
    int32_t backEnd = 0;    // 0 Ogawa, 1 HDF5
    bool applyUpAxisTransform = true;
    bool exportVelocities = false;
    float motionCenter = 0.0f;  // frames
    float motionLength = 0.5f;  // frames
};

// Writes one archive of the nodes; false when it fails. Until an exporter is installed every
// export fails with a log line.
using KvAlembicExportFunction = std::function<bool(const KvAlembicExportSettings& settings, const std::vector<INode*>& nodes)>;
void SetAlembicExportFunction(KvAlembicExportFunction exporter);

// The archive path of one node of a per-node export: the path without its extension, "_", the
// node name made a plain file name, ".ABC".
std::wstring PerNodeArchivePath(const std::wstring& filePath, const std::wstring& nodeName);

// The node path a surface override stores: $'name' with ' and \ escaped.
std::wstring SurfaceOverridePath(const std::wstring& surfaceNodeName);

// The version texts the script functions answer.
constexpr const char* kVersionText = "6.2.0.19732";
constexpr int32_t kVersionNumber = 6200;

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
