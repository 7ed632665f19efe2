#pragma once
// The contract every IHair container must keep, as a value-parameterised GoogleTest suite. A
// container's test executable compiles hair/tests/haircontract.cpp and instantiates the suite with
// a factory of empty hairs:
//
//   INSTANTIATE_TEST_SUITE_P(MyHair, HairContractTest,
//       ::testing::Values(HairContractParam{"MyHair", [] { return std::make_unique<MyHair>(); }}),
//       HairContractParamName);

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "hair/ihair.h"

namespace Tavrin::Kavrilon::Testing {

struct HairContractParam {
    std::string name;
    std::function<std::unique_ptr<IHair>()> factory;
    // A container without vertex storage may report either space.
    IHair::CoordinateSpace newHairSpace = IHair::CoordinateSpace::Strand;
};

// GoogleTest prints a parameter in listings and failures; without this it prints the factory's bytes.
inline void PrintTo(const HairContractParam& param, std::ostream* out)
{
    *out << param.name;
}

inline std::string HairContractParamName(const ::testing::TestParamInfo<HairContractParam>& info)
{
    return info.param.name;
}

class HairContractTest : public ::testing::TestWithParam<HairContractParam> {
protected:
    std::unique_ptr<IHair> MakeHair() const { return GetParam().factory(); }
    // Strand topology, the given point counts, vertex i at (i, strand, 0).
    std::unique_ptr<IHair> MakeStrands(std::initializer_list<int32_t> pointCounts) const;
};

}  // namespace Tavrin::Kavrilon::Testing
