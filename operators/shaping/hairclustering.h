#pragma once
// Hair clustering: a seeded random set of strands become cluster centers, every other strand joins
// the nearest center (by tip or by root texture coordinate) unless it lies beyond the distance
// threshold, and members are pulled towards their center along the cluster shape curve. Clusters and
// assignment persist between evaluations so that animated hair keeps its clumps; they are rebuilt
// when cleared, when the strand count changes, or when lists given by the host do not fit the hair.

#include <cstdint>
#include <vector>

#include "core/operatordefinition.h"
#include "core/parametercontainer.h"
#include "hair/mapaccess.h"
#include "hair/strandgrouppattern.h"
#include "hair/strandhelpers.h"
#include "operators/shaping/clustershapecurve.h"

namespace Tavrin::Plugins::Kavrilon {

class HairBase;
using Tavrin::Kavrilon::StrandChannel;

class HairClusterer {
public:
    static const Core::OperatorDefinition& GetOperatorDefinition();

    // 0 clusterCount, 1 randomSeed, 5 strandGroup; any other index is a failed check and is ignored.
    void SetValue(int32_t parameterIndex, int32_t value);
    void SetUseUv(bool useUv) { useUv_ = useUv; }
    void SetClusterMap(TextureMapWithChannel&& map);
    void SetThresholdMap(TextureMapWithChannel&& map);
    // "clusterCount", "randomSeed", "useUv" and "strandGroup" from a container over the "HairCluster"
    // definition, and "distanceThreshold" into the curve when one is given.
    void CopyParameters(const Core::IParameterContainer& parameters, ClusterShapeCurve* curve);

    // Neither is owned. False when the pull failed inside the loop (the points are then as they were)
    // or no curve is given.
    bool Apply(HairBase* hair, ClusterShapeCurve* curve);
    void GenerateClusters(HairBase& hair);
    void AssignStrandsToClusters(HairBase& hair);

    void ClearClusters();
    void ClearClusterList() { clusters_.clear(); }
    void ClearStrandClusterIndices() { strandClusterIndices_.clear(); }
    bool HasClusters() const { return !clusters_.empty(); }
    const std::vector<int32_t>& GetClusters() const { return clusters_; }
    const std::vector<int32_t>& GetStrandClusterIndices() const { return strandClusterIndices_; }
    void SetClusters(const std::vector<int32_t>& clusters) { clusters_ = clusters; }
    void SetStrandClusterIndices(const std::vector<int32_t>& indices) { strandClusterIndices_ = indices; }
    int32_t GetClusterCount() const { return clusterCount_; }

    StrandChannel clusteringChannel;

private:
    // Drops the lists that cannot belong to a hair of n strands.
    void DropInconsistentLists(int32_t n);

    HairBase* hair_ = nullptr;
    ClusterShapeCurve* shapeCurve_ = nullptr;
    int32_t clusterCount_ = 500;
    int32_t randomSeed_ = 1;
    int32_t strandGroup_ = 0;
    bool useUv_ = false;
    TextureMapWithChannel clusterMap_;
    TextureMapWithChannel thresholdMap_;
    std::vector<int32_t> clusters_;
    std::vector<int32_t> strandClusterIndices_;
    int32_t cachedRootCount_ = -1;
    Tavrin::Kavrilon::StrandGroupApplicationTester groupTester_;
};

}  // namespace Tavrin::Plugins::Kavrilon
