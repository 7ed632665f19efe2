#pragma once
// Hair from the curves of an Alembic archive: the first time sample of every curves object, in
// object space, with widths, texture coordinates, strand ids and groups where the archive has them.

#include <cstdint>
#include <string>

#include "hair/hairbase.h"

namespace Tavrin::Plugins::Kavrilon {

// Which optional data are read.
struct AlembicLoaderOptions {
    bool widths = true;
    bool textureCoordinates = true;
    bool strandIds = true;
    bool strandGroups = true;
};

class AlembicLoader {
public:
    // An Ogawa archive the loader can open.
    static bool CanLoadFromFile(const std::wstring& filePath);
    // Replaces the loaded curves; false, with nothing loaded, for a file that cannot be read. Only the
    // first sample is read whatever firstSampleOnly says (nothing here reads later ones).
    bool LoadFromFile(const std::wstring& filePath, const AlembicLoaderOptions& options, bool firstSampleOnly);

    int32_t GetVertexCount() const { return static_cast<int32_t>(curves_.vertices.size()); }
    const HairBase::CurveData& GetCurves() const { return curves_; }

private:
    HairBase::CurveData curves_;
};

// Fills the hair from the archive's curves; strands without ids in the archive get 0 to n - 1. False,
// with the hair untouched, when the archive cannot be read or has no vertices ("Hair object in
// alembic archive does not have any vertices").
bool LoadHairFromAlembicFile(HairBase& hair, const std::wstring& filePath, const AlembicLoaderOptions& options = {});

}  // namespace Tavrin::Plugins::Kavrilon
