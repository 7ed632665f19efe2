// The public records and enumerations: the byte layout of the tables, and the basic-types text kept
// equal to the public header in both of its forms.

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "solver/OpenCLAdapter.h"
#include "solver/SolverManager.h"
#include "solver/Zelk.h"
#include "solver/tests/basictypeslayout.h"

namespace Tavrin::Zelk {
namespace {

// Pins the numbers that host and kernel code must share: record sizes and field offsets,
// enumerator values, default drawing settings and the basic-types text itself. The layout body
// fills a caller's array and returns how many entries it wrote, so the header and both compiled
// forms of the text can be compared as plain vectors. One test holds the header to literal numbers
// and another holds the two text forms to the header, which ties all three together. The tests
// share no state and can run in any order.
size_t HeaderLayout(size_t* out) { ZELK_LAYOUT_BODY(out); }

std::vector<size_t> Layout(size_t (*fill)(size_t*))
{
    // The buffer is sized before the fill and cut to the returned count afterwards, so a fill may
    // write at most 256 entries. Growing a record list past that would overrun the array before
    // the resize could help.
    std::vector<size_t> values(256);
    values.resize(fill(values.data()));
    return values;
}

TEST(Records, LayoutOfTheTables)
{
    // One flat list holds three records back to back, each as its size followed by its field
    // offsets. The particle slice is 1 + 13 = 14 entries, the constraint slice 1 + 8 = 9 (14 to
    // 23) and the visualizer slice 1 + 12 = 13 (23 to 36). A new field shifts each later slice
    // boundary.
    const std::vector<size_t> layout = Layout(&HeaderLayout);
    const std::vector<size_t> particle(layout.begin(), layout.begin() + 14);
    const std::vector<size_t> constraint(layout.begin() + 14, layout.begin() + 23);
    const std::vector<size_t> visualizer(layout.begin() + 23, layout.begin() + 36);
    EXPECT_EQ(particle, (std::vector<size_t>{112, 0, 4, 16, 28, 32, 36, 40, 52, 56, 60, 76, 88, 104}));
    EXPECT_EQ(constraint, (std::vector<size_t>{52, 0, 4, 8, 24, 36, 40, 44, 48}));
    EXPECT_EQ(visualizer, (std::vector<size_t>{104, 0, 12, 24, 36, 48, 60, 72, 84, 88, 92, 96, 100}));
    EXPECT_EQ(sizeof(Zelk_SolverParams), 44u);
    EXPECT_EQ((std::vector<size_t>{offsetof(Zelk_SolverParams, contactIterCount), offsetof(Zelk_SolverParams, maxSpeed),
                                   offsetof(Zelk_SolverParams, contactStiffnessRigidBody),
                                   offsetof(Zelk_SolverParams, hasOpenCL),
                                   offsetof(Zelk_SolverParams, pbdParticleFrictionCoefficient),
                                   offsetof(Zelk_SolverParams, pbdParticleRestitutionCoefficient)}),
              (std::vector<size_t>{8, 12, 28, 32, 36, 40}));
}

TEST(Records, BasicTypesTextMatchesThePublicHeader)
{
    const std::vector<size_t> header = Layout(&HeaderLayout);
    // Whole vectors are compared, so a field listed in one form and absent from the other fails on
    // length even when the shared offsets agree.
    EXPECT_EQ(Layout(&ZelkHostBasicTypesLayout), header) << "the text compiled as C for the host";
    EXPECT_EQ(Layout(&ZelkKernelBasicTypesLayout), header) << "the text with the kernel's scalar types";
}

TEST(Records, EnumeratorsKeepTheirValuesAndGaps)
{
    // Widening to long long gives enumerators of unrelated enum types one common type, so a single
    // table can hold them.
    const std::pair<long long, long long> cases[] = {
        {ParticleType_PBD_ElastonEllipsoid, 5},
        {ParticleType_Default, ParticleType_PBD_Particle},
        {ParticleInformation_InertiaMoment, 1 << 12},
        {ParticleInformation_All, 0x7FFFFFFF},
        {ConstraintInformation_Id, 1 << 1},  // bit 0 names nothing
        {ConstraintInformation_RestitutionCoefficient, 1 << 8},
        {ConstraintInformation_All, 0x7FFFFFFF},
        {ConstraintType_ColliderCapsule, 2},
        {ConstraintType_PBD_ElastonStretchShear2, 17},
        {ConstraintType_Default, ConstraintType_PBD_Distance},
        {VisualizerMode_ShowPBDConstraints, 4},  // bit 1 unused
        {VisualizerMode_ShowPBD, 5},
        {VisualizerMode_ShowContacts, 1 << 8},
        {VisualizerMode_ShowAll, 0xFFFF},
        {VisualizerMode_ColorConstraints, 1 << 16},
        {VisualizerMode_Default, 0x1FFFF},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(value, expected);
}

TEST(Records, TheLibraryCarriesTheBasicTypesText)
{
    std::ifstream file(std::string(KAVRILON_SOURCE_DIR) + "/solver/OpenCL/BasicTypes.h");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A file that fails to open yields an empty string here, so this stops the test before the
    // comparisons run on nothing.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(GetBasicTypesText(), text);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix check.
    EXPECT_EQ(text.rfind("// Included by all CL kernels", 0), 0u);
    EXPECT_NE(text.find("#ifndef ZELK_BASIC_TYPES_H"), std::string::npos);
    EXPECT_NE(text.find("// Duplicated in Zelk.h"), std::string::npos);
    EXPECT_EQ(text.find("Zelk_SolverParams"), std::string::npos);
}

TEST(Records, DefaultDrawingSettings)
{
    const Zelk_VisualizerSettings& s = GetDefaultVisualizerSettings();
    const std::pair<Zelk_Vector3, Zelk_Vector3> colours[] = {
        {s.particleColor, {{0, 1, 1}}},           {s.particleColorVelocity, {{1, 0, 0}}},
        {s.particleColorMesh, {{0, 0, 1}}},       {s.constraintColor, {{1, 1, 0}}},
        {s.constraintColorStrained, {{1, 0.5f, 0.5f}}}, {s.constraintColorCollider, {{0, 0.5f, 0}}},
        {s.contactColor, {{0.5f, 0, 0}}},
    };
    for (const auto& [got, want] : colours)
        EXPECT_EQ(got, want);
    EXPECT_EQ(s.particleSize, 0.1f);
    EXPECT_EQ(s.velocityScale, 0.1f);
    EXPECT_EQ(s.constraintMaxForce, 1.0f);
    EXPECT_EQ(s.contactScale, 0.5f);
    // 0x1FFFF is the sixteen bits of ShowAll (0xFFFF) plus ColorConstraints (1 << 16).
    EXPECT_EQ(s.mode, 0x1FFFF);
}

}  // namespace
}  // namespace Tavrin::Zelk
