#include "alembic/hairanimationcache.h"

#include <memory>
#include <numeric>

#include "alembic/alembicexporter.h"
#include "alembic/alembicloader.h"
#include "hair/hairhelpers.h"
#include "hair/strandhelpers.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"

namespace Tavrin::Plugins::Kavrilon {

using DataType = IHair::StrandDataType;
using Tavrin::Kavrilon::StrandChannelName;

const Core::OperatorDefinition& GetHairAnimationCacheDefinition()
{
    using Core::ParameterPurpose;
    using Core::ParameterType;
    static const Core::OperatorDefinition definition("HairAnimationCache", 25, {
        {"filePath", L"", ParameterPurpose::FilePath},
        {"timeOffset", 0.0f, ParameterPurpose::Time},
        {"timeScale", 1.0f, ParameterPurpose::Fraction},
        {"applyAmount", 1.0f, ParameterPurpose::Fraction},
        {"strandGroup", 0, ParameterPurpose::None},
        {"strandGroupPattern", L"", ParameterPurpose::None},
        {"importWidths", false},
        {"importTextureCoordinates", false},
        {"importChannelData", true},
        {"importStrandGroups", false},
        {"importStrandIds", true},
        {"overwriteInput", false},
    });
    return definition;
}

bool MatchStrandsToClosestRoots(const std::vector<Vector3>& rootPoints, const IHair& hair,
                                const MatchedRootsCallback& callback, const std::vector<int32_t>* strands)
{
    return Tavrin::Kavrilon::MapStrandsToClosestSamples(rootPoints, hair, callback, strands);
}

HairAnimationCache::HairAnimationCache() : Core::ParameterContainer(GetHairAnimationCacheDefinition()) {}

HairAnimationCache::~HairAnimationCache() = default;

void HairAnimationCache::Clear()
{
    positions.clear();
    widths.clear();
    strandTextureCoordinates.clear();
    vertexTextureCoordinates.clear();
    strandGroups.clear();
    sampleTimes.clear();
    vertexChannelData.clear();
    strandChannelData.clear();
    vertexChannelIndices.clear();
    strandChannelIndices.clear();
    vertexChannelNames.clear();
    strandChannelNames.clear();
    strandInformation_.clear();
    sampleCount_ = -1;
    strandIdToInformation.clear();
    rootPositionsDirty = true;
}

void HairAnimationCache::OnValueChanged(int32_t index)
{
    if (index == FilePath)
        Clear();
}

bool HairAnimationCache::CanLoadFromFile(const std::wstring& path)
{
    return AlembicLoader::CanLoadFromFile(path);
}

namespace {

// Names of the hair's channels of one type, skipping those that cannot be read.
void AppendChannelNames(const IHair& hair, DataType type, std::vector<int32_t>& indices, std::vector<std::wstring>& names)
{
    const int32_t count = hair.GetStrandChannelCount(type);
    for (int32_t c = 0; c < count; ++c) {
        indices.push_back(c);
        StrandChannelName name;
        if (hair.GetStrandChannelNames(type, c, 1, &name))
            names.emplace_back(name.View());
    }
}

void AppendChannelValues(const IHair& hair, DataType type, const std::vector<int32_t>& indices, int32_t elements,
                         std::vector<float>& out)
{
    const int32_t count = hair.GetStrandChannelCount(type);
    for (int32_t index : indices) {
        const size_t at = out.size();
        out.resize(at + static_cast<size_t>(std::max(elements, 0)), 0.0f);
        if (index >= 0 && index < count && elements > 0 &&
            !hair.GetStrandChannelData(type, index, 0, elements, out.data() + at))
            std::fill(out.begin() + static_cast<std::ptrdiff_t>(at), out.end(), 0.0f);
    }
}

}  // namespace

void HairAnimationCache::AddSample(float time, IHair& hair)
{
    const int32_t vertexCount = std::max(hair.GetVertexCount(), 0);
    const int32_t strandCount = std::max(hair.GetStrandCount(), 0);
    if (sampleTimes.empty()) {
        strandInformation_.clear();
        std::vector<int32_t> ids(static_cast<size_t>(strandCount));
        std::vector<int32_t> firsts(ids.size());
        std::vector<int32_t> counts(ids.size());
        if (strandCount > 0 && (!Tavrin::Kavrilon::GetStrandIdsOrIndices(hair, 0, strandCount, ids.data()) ||
                                !hair.GetStrandFirstVertexIndices(0, strandCount, firsts.data()) ||
                                !hair.GetStrandPointCounts(0, strandCount, counts.data()))) {
            TAVRIN_LOG_WARNING("The strands of the hair cannot be read; no sample recorded");
            return;
        }
        for (size_t i = 0; i < ids.size(); ++i)
            strandInformation_.push_back({ids[i], firsts[i], counts[i]});
    } else {
        if (time == sampleTimes.back())
            return;
        // Every offset into the samples assumes the first sample's layout.
        const size_t recorded = positions.size() / static_cast<size_t>(std::max(sampleCount_, 1));
        if (static_cast<size_t>(vertexCount) != recorded) {
            TAVRIN_LOG_WARNING("Sample at {} not recorded: the hair has {} vertices where the recorded samples have {}",
                               time, vertexCount, recorded);
            return;
        }
    }
    const bool importWidths = GetBool(ImportWidths);
    const bool importUvs = GetBool(ImportTextureCoordinates);
    const bool importChannels = GetBool(ImportChannelData);
    const bool importGroups = GetBool(ImportStrandGroups);
    sampleTimes.push_back(time);
    hair.SetCoordinateSpace(IHair::CoordinateSpace::Object);
    const size_t at = positions.size();
    positions.resize(at + static_cast<size_t>(vertexCount));
    if (vertexCount > 0 && !hair.GetVertices(0, vertexCount, positions.data() + at, IHair::CoordinateSpace::Object))
        std::fill(positions.begin() + static_cast<std::ptrdiff_t>(at), positions.end(), Vector3(0.0f, 0.0f, 0.0f));
    if (sampleTimes.size() == 1) {
        if (importWidths && hair.HasWidths()) {
            widths.resize(static_cast<size_t>(vertexCount));
            if (vertexCount > 0 && !hair.GetWidths(0, vertexCount, widths.data()))
                widths.clear();
        }
        if (importUvs) {
            for (int32_t channel = 0; channel < hair.GetTextureCoordinateChannelCount(); ++channel) {
                const DataType type = hair.GetTextureCoordinateDataType(channel);
                std::vector<Vector3>& list = type == DataType::PerVertex ? vertexTextureCoordinates : strandTextureCoordinates;
                const int32_t count = type == DataType::PerVertex ? vertexCount : strandCount;
                if (!list.empty() || count == 0)
                    continue;
                list.resize(static_cast<size_t>(count));
                if (!hair.GetTextureCoordinates(channel, 0, count, list.data(), type))
                    list.clear();
            }
        }
        if (importGroups && hair.HasStrandGroups()) {
            strandGroups.resize(static_cast<size_t>(strandCount));
            if (strandCount > 0 && !hair.GetStrandGroups(0, strandCount, strandGroups.data()))
                strandGroups.clear();
        }
    }
    if (importChannels) {
        if (vertexChannelIndices.empty())
            AppendChannelNames(hair, DataType::PerVertex, vertexChannelIndices, vertexChannelNames);
        AppendChannelValues(hair, DataType::PerVertex, vertexChannelIndices, vertexCount, vertexChannelData);
        if (strandChannelIndices.empty())
            AppendChannelNames(hair, DataType::PerStrand, strandChannelIndices, strandChannelNames);
        AppendChannelValues(hair, DataType::PerStrand, strandChannelIndices, strandCount, strandChannelData);
    }
    sampleCount_ = (sampleCount_ < 0 ? 0 : sampleCount_) + 1;
    rootPositionsDirty = true;
}

bool HairAnimationCache::Load()
{
    const wchar_t* path = nullptr;
    GetValue(FilePath, path);
    AlembicLoader::LoadOptions options;
    options.loadPositions = true;
    options.loadWidths = GetBool(ImportWidths);
    options.loadTextureCoordinates = GetBool(ImportTextureCoordinates);
    options.loadStrandChannels = options.loadVertexChannels = GetBool(ImportChannelData);
    options.loadStrandGroups = GetBool(ImportStrandGroups);
    AlembicLoader::LoadedHair data;
    if (!AlembicLoader::LoadFromFile(data, path != nullptr ? path : L"", options, false))
        return false;
    const size_t strands = data.pointCounts.size();
    if (!GetBool(ImportStrandIds) || data.strandIds.size() != strands) {
        data.strandIds.resize(strands);
        std::iota(data.strandIds.begin(), data.strandIds.end(), 0);
    }
    Clear();
    if (data.vertexCount == 0) {
        TAVRIN_LOG_WARNING("No data has been loaded from Alembic file");
        return false;
    }
    const size_t v = static_cast<size_t>(data.vertexCount);
    const size_t samples = data.sampleTimes.size();
    sampleCount_ = static_cast<int32_t>(samples);
    vertexChannelNames = std::move(data.vertexChannelNames);
    strandChannelNames = std::move(data.strandChannelNames);
    vertexChannelIndices = std::move(data.vertexChannelIndices);
    strandChannelIndices = std::move(data.strandChannelIndices);
    sampleTimes = std::move(data.sampleTimes);
    positions = std::move(data.positions);
    // Channel data that does not cover every sample cannot be played back: it is dropped.
    if (data.vertexChannelData.size() != samples * vertexChannelIndices.size() * v) {
        if (!vertexChannelIndices.empty())
            TAVRIN_LOG_WARNING("Vertex channel data skipped: {} values for {} samples of {} channels", data.vertexChannelData.size(),
                               samples, vertexChannelIndices.size());
        vertexChannelIndices.clear();
        vertexChannelNames.clear();
    } else {
        vertexChannelData = std::move(data.vertexChannelData);
    }
    if (data.strandChannelData.size() != samples * strandChannelIndices.size() * strands) {
        if (!strandChannelIndices.empty())
            TAVRIN_LOG_WARNING("Strand channel data skipped: {} values for {} samples of {} channels", data.strandChannelData.size(),
                               samples, strandChannelIndices.size());
        strandChannelIndices.clear();
        strandChannelNames.clear();
    } else {
        strandChannelData = std::move(data.strandChannelData);
    }
    int32_t first = 0;
    strandInformation_.reserve(strands);
    for (size_t i = 0; i < strands; ++i) {
        strandInformation_.push_back({data.strandIds[i], first, data.pointCounts[i]});
        first += data.pointCounts[i];
    }
    if (GetBool(ImportWidths) && data.widths.size() == v)
        widths = std::move(data.widths);
    if (GetBool(ImportTextureCoordinates)) {
        if (data.textureCoordinates.size() == v)
            vertexTextureCoordinates = std::move(data.textureCoordinates);
        else if (data.textureCoordinates.size() == strands)
            strandTextureCoordinates = std::move(data.textureCoordinates);
    }
    if (GetBool(ImportStrandGroups) && data.strandGroups.size() == strands)
        strandGroups = std::move(data.strandGroups);
    duration = sampleTimes.back() - sampleTimes.front();
    rootPositionsDirty = true;
    strandIdToInformation.clear();
    return true;
}

namespace {

struct HairAnimationCachePtr {
    HairAnimationCache* cache = nullptr;
};

}  // namespace

void HairAnimationCache::Save(IHair& scratchHair)
{
    std::vector<uint32_t> samplePositions(sampleTimes.size());
    std::iota(samplePositions.begin(), samplePositions.end(), 0u);
    const std::vector<double> times(sampleTimes.begin(), sampleTimes.end());
    if (!TAVRIN_CHECK(sampleCount_ > 0))
        return;
    const int32_t v = static_cast<int32_t>(positions.size() / static_cast<size_t>(sampleCount_));
    const int32_t s = static_cast<int32_t>(strandInformation_.size());
    scratchHair.SetVertexCount(v);
    const bool uniform = std::all_of(strandInformation_.begin(), strandInformation_.end(), [&](const StrandInformation& i) {
        return i.pointCount == strandInformation_.front().pointCount;
    });
    if (uniform) {
        scratchHair.SetUsesStrandTopology(false);
        scratchHair.SetStrandCount(s);
        scratchHair.SetGlobalStrandPointCount(s > 0 ? strandInformation_.front().pointCount : 0);
    } else {
        scratchHair.SetUsesStrandTopology(true);
        scratchHair.SetStrandCount(s);
        std::vector<Tavrin::Kavrilon::StrandTopology> topologies(static_cast<size_t>(s));
        int32_t first = 0;
        for (int32_t i = 0; i < s; ++i) {
            topologies[static_cast<size_t>(i)] = {first, strandInformation_[static_cast<size_t>(i)].pointCount};
            first += strandInformation_[static_cast<size_t>(i)].pointCount;
        }
        scratchHair.SetStrandTopologies(0, s, topologies.data());
    }
    scratchHair.SetUsesPerStrandTransformations(false);
    scratchHair.SetUsesStrandIds(true);
    std::vector<int32_t> ids(static_cast<size_t>(s));
    for (int32_t i = 0; i < s; ++i)
        ids[static_cast<size_t>(i)] = strandInformation_[static_cast<size_t>(i)].strandId;
    scratchHair.SetStrandIds(0, s, ids.data());
    saveHair = &scratchHair;

    const wchar_t* path = nullptr;
    GetValue(FilePath, path);
    AlembicExporter::Parameters parameters;
    parameters.filePath = path != nullptr ? path : L"";
    parameters.version = "1.0";
    parameters.description = "Kavrilon hair animation cache";
    parameters.exportWidths = GetBool(ImportWidths);
    parameters.exportTextureCoordinates = GetBool(ImportTextureCoordinates);
    parameters.exportChannels = GetBool(ImportChannelData);
    parameters.exportStrandIds = GetBool(ImportStrandIds);
    parameters.exportStrandGroups = GetBool(ImportStrandGroups);
    parameters.vertexChannels = &vertexChannelIndices;
    parameters.strandChannels = &strandChannelIndices;
    ownMappings = TargetHairSampleMappings();
    ownMappings.applyFullAmount = true;
    parameters.getNodeState = [](void* node, double seconds, float, bool&) {
        HairAnimationCache& cache = *static_cast<HairAnimationCachePtr*>(node)->cache;
        cache.Evaluate(static_cast<float>(seconds), *cache.saveHair, cache.ownMappings, 1.0f);
        AlembicExporter::AlembicNodeState state;
        state.hair = cache.saveHair;
        return state;
    };
    std::vector<AlembicExporter::ExportNode> nodes(1);
    nodes[0].node = std::make_shared<HairAnimationCachePtr>(HairAnimationCachePtr{this});
    nodes[0].name = L"Hair";
    nodes[0].samplePositions = samplePositions;
    if (!AlembicExporter::Export(parameters, nodes, times))
        TAVRIN_LOG_ERROR("There was an error exporting Alembic file");
    saveHair = nullptr;
}

}  // namespace Tavrin::Plugins::Kavrilon
