#pragma once
// Frizz: strands bent by smooth one-dimensional gradient noise along their length, with a seeded
// fraction of outliers that get a stronger amount. Version 1 turns each segment about the previous
// point; version 2 (the default) displaces each vertex across the strand.

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/operatordefinition.h"
#include "core/parametercontainer.h"
#include "hair/curvediagramdata.h"
#include "hair/ihair.h"
#include "hair/mapaccess.h"
#include "hair/strandgrouppattern.h"
#include "hair/strandhelpers.h"
#include "nativetools/random.h"

namespace Tavrin::Kavrilon {
struct StrandRecordLayout;
}

namespace Tavrin::Plugins::Kavrilon {

using Tavrin::Kavrilon::IHair;
using Tavrin::Kavrilon::StrandChannel;

constexpr int32_t noiseGeneratorPeriod = 512;

// A process-wide table of one-dimensional gradient noise with period 512, built once.
template <class T>
class NoiseGenerator {
public:
    static const NoiseGenerator& GetInstance();
    T GetValue(T x) const;

    static constexpr int32_t TableSize = 2 * noiseGeneratorPeriod + 2;
    int32_t permutation[TableSize];
    T gradient1[TableSize];
    T gradient2[TableSize][2];
    T gradient3[TableSize][3];
    T gradient4[TableSize][4];

private:
    NoiseGenerator();
};

extern template class NoiseGenerator<double>;

class Frizzer : public Core::ParameterContainer {
public:
    enum Parameter : int32_t {
        Amount = 0,
        AmountCurve,
        Scale,
        OutlierPercent,
        OutlierAmount,
        RandomSeed,
        StrandGroup,
        StrandGroupPattern,
        IsLengthDependent,
        AddOutlierChannel,
    };

    static const Core::OperatorDefinition& GetOperatorDefinition();

    // Neither is owned; the curve may be null.
    Frizzer(IHair* hair, const Tavrin::Kavrilon::IFunction<float, float>* amountCurve);
    ~Frizzer() override;

    void SetAmountMap(TextureMapWithChannel&& map);
    void SetAmountChannel(const StrandChannel& channel) { amountChannel_ = channel; }
    void SetGroupChannel(const StrandChannel& channel) { groupChannel_ = channel; }
    void SetVersion(int32_t version) { version_ = version; }

    // False when the pass failed; the points are then as they were.
    bool Apply();

private:
    struct Pass;

    // True when no strand can fail once strands are written, so each is written as it is done.
    bool CanWorkInPlace(const Tavrin::Kavrilon::StrandRecordLayout& layout) const;
    void ComputeV1(const Pass& pass, uint32_t first, uint32_t end);
    void ComputeV2(const Pass& pass, uint32_t first, uint32_t end);
    // Strand i of k points into out (points and frames are scratch of k); false leaves it alone.
    bool FrizzStrandV2(const Pass& pass, int32_t i, int32_t k, Vector3* points, Matrix34* frames, Vector3* out,
                       RandomGenerator& random, UniformFloatDistribution& offsetDistribution, bool& rootMoved);

    IHair* hair_;
    const Tavrin::Kavrilon::IFunction<float, float>* amountCurve_;
    TextureMapInput amountMap_;
    int32_t amountMapChannel_ = 0;
    StrandChannel amountChannel_;
    StrandChannel groupChannel_;
    int32_t version_ = 2;
    Tavrin::Kavrilon::StrandGroupApplicationTester groupTester_;
    std::vector<float> outlierValues_;
    std::atomic<bool> rootMoved_{false};
};

}  // namespace Tavrin::Plugins::Kavrilon
