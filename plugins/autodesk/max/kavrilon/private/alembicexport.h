#pragma once
// The script function's Alembic export on the host: the hair of each node, evaluated at every frame
// of the range, written into one archive by the exchange library's exporter.

#include <vector>

#include "plugins/autodesk/max/kavrilon/private/maxscriptfunctions.h"

class INode;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

// The render version of the scene for a scope, unless a render is already on.
class RenderVersionScope {
public:
    explicit RenderVersionScope(bool wanted);
    ~RenderVersionScope();
    RenderVersionScope(const RenderVersionScope&) = delete;
    RenderVersionScope& operator=(const RenderVersionScope&) = delete;

private:
    bool switched_;
};

// False when the archive cannot be written; nodes without hair at a time write nothing then.
bool ExportNodesToAlembic(const KvAlembicExportSettings& settings, const std::vector<INode*>& nodes);

// Start-up: the script function exports through ExportNodesToAlembic, and the exporter's messages
// reach the listener, the log and (outside quiet mode) a message box.
void InstallAlembicExport();

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
