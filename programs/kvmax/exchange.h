#pragma once
// The File menu's exports and imports as the scene's "exchange" step runs them: through the host's
// ExportToFile and ImportFromFile, each failure with its reason (no plug-in for the file's kind, no
// such file, or what the plug-in reported while it ran).

#include <string>

class INode;

namespace kvmax {

// True when the file's kind has an exporter whose options offer the render version (Alembic).
bool ExportHasRenderVersion(const std::string& path);

// Exports the selected nodes to path through the exporter that takes its extension, prompts off.
// With renderVersion its options dialog is answered as a user would: the selected hair objects,
// "Export Render Version" on, everything else as the dialog shows it. False (why in error) when
// the exporter fails or writes nothing.
bool ExportThroughFileMenu(const std::string& path, bool renderVersion, std::string& error);

// Imports path through the importer that takes its extension, prompts off; made is the one node it
// adds under the root. False (why in error) when there is no such file, the importer fails, or it
// adds no node or more than one.
bool ImportThroughFileMenu(const std::string& path, INode*& made, std::string& error);

}  // namespace kvmax
