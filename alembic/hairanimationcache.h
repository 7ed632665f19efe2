#pragma once
// The motion of a hair kept in memory as timed samples: every sample's points plus the strand layout,
// widths, texture coordinates, groups and channels of the recorded hair. Recorded from a live hair or
// loaded from an Alembic archive, saved to one, and played back onto a target hair.

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/operatordefinition.h"
#include "core/parametercontainer.h"
#include "hair/ihair.h"
#include "nativetools/span.h"

namespace Tavrin::Plugins::Kavrilon {

using Geometry::Vector3;
using Tavrin::Kavrilon::IHair;

const Core::OperatorDefinition& GetHairAnimationCacheDefinition();

class HairAnimationCache : public Core::ParameterContainer {
public:
    enum Parameter : int32_t {
        FilePath = 0,
        TimeOffset,
        TimeScale,
        ApplyAmount,
        StrandGroup,
        StrandGroupPattern,
        ImportWidths,
        ImportTextureCoordinates,
        ImportChannelData,
        ImportStrandGroups,
        ImportStrandIds,
        OverwriteInput,
    };

    struct StrandInformation {
        int32_t strandId = 0;
        int32_t firstVertexIndex = 0;  // within one sample
        int32_t pointCount = 0;
    };

    // One per evaluation target, owned by the caller; empty lists mean it is still to be computed.
    struct TargetHairSampleMappings {
        std::vector<int32_t> sampleStrandIndices;
        std::vector<uint8_t> keepTargetRoot;  // a byte per strand: set concurrently
        bool applyFullAmount = false;
    };

    HairAnimationCache();
    ~HairAnimationCache() override;

    bool HasSamples() const { return !positions.empty(); }
    void Clear();
    // A time equal to the last recorded one records nothing; a hair of another vertex count than the
    // first sample's is refused with a warning.
    void AddSample(float time, IHair& hair);
    bool Load();
    void Save(IHair& scratchHair);
    static bool CanLoadFromFile(const std::wstring& path);

    void Evaluate(float time, IHair& target, TargetHairSampleMappings& mappings, float transferAmount);
    void Transfer(float time, IHair& target, float amount);
    void ValidateTargetHairSampleMappings(IHair& target, TargetHairSampleMappings& mappings);

    int32_t GetSampleCount() const { return sampleCount_; }
    const std::vector<StrandInformation>& GetStrandInformation() const { return strandInformation_; }

    IHair* saveHair = nullptr;
    std::vector<Vector3> positions;
    std::vector<float> widths;
    std::vector<Vector3> strandTextureCoordinates;
    std::vector<Vector3> vertexTextureCoordinates;
    std::vector<float> vertexChannelData;
    std::vector<int32_t> vertexChannelIndices;
    std::vector<std::wstring> vertexChannelNames;
    std::vector<float> strandChannelData;
    std::vector<int32_t> strandChannelIndices;
    std::vector<std::wstring> strandChannelNames;
    std::vector<int32_t> strandGroups;
    std::vector<float> sampleTimes;
    float duration = 0.0f;

protected:
    void OnValueChanged(int32_t index) override;

private:
    struct Context;
    void BuildRootPositions();
    bool SetUpContext(Context& context, float time) const;
    void SetUpTargetChannels(IHair& target, const Context& context) const;

    std::vector<StrandInformation> strandInformation_;
    std::unordered_map<int32_t, int32_t> strandIdToInformation;
    int32_t sampleCount_ = -1;
    std::vector<Vector3> rootPositions;
    std::vector<int32_t> rootStrands;  // the cached strand of each root; strands without points have none
    bool rootPositionsDirty = false;
    TargetHairSampleMappings ownMappings;
};

// For each listed strand of hair (all when strands is null) the nearest of rootPoints to its first
// point in object space, handed to callback over parallel ranges; false when there are no roots.
using MatchedRootsCallback = std::function<void(const IHair& hair, int32_t rangeBegin, int32_t rangeEnd,
                                                Span<const int32_t> nearestRoots, const std::vector<int32_t>* strands)>;
bool MatchStrandsToClosestRoots(const std::vector<Vector3>& rootPoints, const IHair& hair,
                                const MatchedRootsCallback& callback, const std::vector<int32_t>* strands);

}  // namespace Tavrin::Plugins::Kavrilon
