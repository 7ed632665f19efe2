// The groom into groom.abc through the strand exporter, read back through the loader.
#include <algorithm>
#include <memory>

#include "alembic/alembicexporter.h"
#include "alembic/alembicloader.h"
#include "examples/demogroom.h"
#include "nativetools/stringtools.h"

namespace KavrilonDemo {

using Tavrin::Geometry::Vector3;
using Tavrin::Kavrilon::IHair;
using Tavrin::Kavrilon::StrandChannelName;
namespace K = Tavrin::Plugins::Kavrilon;

// Every return path fills summary, with either the failing stage or the counts read back. The
// caller's hair is left alone, since all additions go to the copy.
bool WriteAlembicCurves(const IHair& hair, const std::wstring& path, std::string& summary)
{
    // A copy carries what the archive shows off: tapering widths, groups by position and a
    // root-height channel.
    K::Hair groom;
    groom.CopyFrom(hair, true, true, false, true, true);
    const int32_t strands = groom.GetStrandCount();
    if (!groom.HasWidths()) {
        std::vector<int32_t> counts(static_cast<size_t>(strands));
        groom.GetStrandPointCounts(0, strands, counts.data());
        std::vector<float> widths;
        // Widths fall linearly from 0.02 at the root to 0.005 at the tip: four points give 0.02,
        // 0.015, 0.01 and 0.005. The max keeps a strand of one point from dividing by zero.
        for (int32_t n : counts)
            for (int32_t j = 0; j < n; ++j)
                widths.push_back(0.02f - 0.015f * static_cast<float>(j) / static_cast<float>(std::max(n - 1, 1)));
        groom.SetUsesWidths(true);
        groom.SetWidths(0, static_cast<int32_t>(widths.size()), widths.data());
    }
    if (!groom.HasStrandGroups()) {
        std::vector<int32_t> groups(static_cast<size_t>(strands));
        // Groups cycle through 1, 2 and 3 by strand index, so strands 0 and 3 share group 1.
        for (int32_t s = 0; s < strands; ++s)
            groups[static_cast<size_t>(s)] = 1 + s % 3;
        groom.SetUsesStrandGroups(true);
        groom.SetStrandGroups(0, strands, groups.data());
    }
    // The old channel count is also the index of the new channel: with two present, the count
    // becomes 3 and the heights go to index 2, leaving the others in place.
    const int32_t channel = groom.GetStrandChannelCount(IHair::StrandDataType::PerStrand);
    groom.SetStrandChannelCount(IHair::StrandDataType::PerStrand, channel + 1);
    const StrandChannelName name(L"RootHeight");
    groom.SetStrandChannelNames(IHair::StrandDataType::PerStrand, channel, 1, &name);
    std::vector<float> heights(static_cast<size_t>(strands));
    for (int32_t s = 0; s < strands; ++s) {
        Vector3 root(0.0f);
        // Only the first point of the strand is read, in object space, and its z is the height.
        groom.GetStrandPoints(s, 0, 1, &root, IHair::CoordinateSpace::Object);
        heights[static_cast<size_t>(s)] = root.z();
    }
    groom.SetStrandChannelData(IHair::StrandDataType::PerStrand, channel, 0, strands, heights.data());

    const std::vector<int32_t> strandChannels = {channel};
    K::AlembicExporter::Parameters parameters;
    parameters.filePath = path;
    parameters.version = "demo";
    parameters.description = "the demo groom";
    // Parameters holds a pointer to this list, so the list must outlive the Export call. It names
    // just the new channel.
    parameters.strandChannels = &strandChannels;
    // The callback ignores its node and time and always hands out the same groom, captured by
    // reference, so groom must stay alive while exporting.
    parameters.getNodeState = [&groom](void*, double, float, bool&) {
        K::AlembicExporter::AlembicNodeState state;
        state.hair = &groom;
        return state;
    };
    // The shared int is only a placeholder node handle, which the callback never looks at. The
    // single time 0.0 is the one sample requested.
    const std::vector<K::AlembicExporter::ExportNode> nodes = {{std::make_shared<int>(0), L"hair", {}}};
    if (!K::AlembicExporter::Export(parameters, nodes, {0.0})) {
        summary = "the export failed (see the log)";
        return false;
    }
    K::AlembicLoader::LoadedHair loaded;
    if (!K::AlembicLoader::LoadFromFile(loaded, path, {}, true)) {
        summary = "written but not read back (see the log)";
        return false;
    }
    summary = std::to_string(loaded.pointCounts.size()) + " strands, " + std::to_string(loaded.vertexCount) +
              " points, " + std::to_string(loaded.widths.size()) + " widths, " +
              std::to_string(loaded.textureCoordinates.size()) + " uvs, " + std::to_string(loaded.strandIds.size()) +
              " ids, " + std::to_string(loaded.strandGroups.size()) + " groups, " +
              std::to_string(loaded.strandChannelNames.size()) + " strand channel names read back";
    // Success rests on the total point count alone; the other counts are reported in the summary
    // but not compared.
    return loaded.vertexCount == groom.GetVertexCount();
}

}  // namespace KavrilonDemo
