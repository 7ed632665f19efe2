#pragma once
// The render-data access of the legacy renderers reads a strands object's render records: its
// default record for group 0 and its group records by strand group.

// Installed once by the plug-in's start-up.
void InstallStrandsRenderDataSource();
