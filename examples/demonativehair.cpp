/*
 * Copies the given hair into a fresh container, saves it to a file, loads the file into a second
 * container of the same kind and compares the two. The report starts as failed and turns ok only
 * after the last comparison, so every early return leaves with an error text instead. The second
 * container shares nothing with the first but the path.
 */
#include "examples/demonativehair.h"

#include <memory>
#include <vector>

#include "plugins/autodesk/max/kavrilon/private/guides.h"

namespace KavrilonDemo {

namespace {
using namespace Tavrin::Plugins::Autodesk::Max::Kavrilon;
using CoordinateSpace = Tavrin::Kavrilon::IHair::CoordinateSpace;

// The file holds strand-space points; comparing there is exact.
std::vector<Tavrin::Geometry::Vector3> StrandPoints(const Tavrin::Kavrilon::IHair& hair)
{
    std::vector<Tavrin::Geometry::Vector3> points(static_cast<size_t>(hair.GetVertexCount()));
    hair.GetVertices(0, hair.GetVertexCount(), points.data(), CoordinateSpace::Strand);
    return points;
}
}  // namespace

NativeHairReport WriteNativeHair(const Tavrin::Kavrilon::IHair& source, bool guides, const std::wstring& path)
{
    NativeHairReport report;
    std::unique_ptr<Hair> hair = guides ? std::make_unique<Guides>() : std::make_unique<Hair>();
    hair->CopyFrom(source, true, true, true, true, true);
    const uint32_t flags = StreamTopology | StreamTransforms | StreamSurfaceDependencies | StreamGuideDependencies |
                           (guides ? StreamGuides : 0u);
    if (!hair->SaveToFile(path, flags)) {
        report.error = "cannot be written";
        return report;
    }
    std::unique_ptr<Hair> back = guides ? std::make_unique<Guides>() : std::make_unique<Hair>();
    if (!back->LoadFromFile(path, nullptr)) {
        report.error = "cannot be read back";
        return report;
    }
    report.strands = back->GetStrandCount();
    report.vertices = back->GetVertexCount();
    // The strand count is held against the source, the points against the copy that was saved.
    // Point lists of different length also count as different.
    if (report.strands != source.GetStrandCount() || StrandPoints(*back) != StrandPoints(*hair)) {
        report.error = "reads back different";
        return report;
    }
    report.ok = true;
    return report;
}

}  // namespace KavrilonDemo
