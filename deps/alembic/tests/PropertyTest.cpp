#include <gtest/gtest.h>

#include "deps/alembic/AbcCoreOgawa/All.h"
#include "deps/alembic/Abc/All.h"
#include "deps/alembic/tests/TestUtil.h"

using namespace AlembicTest;
namespace Abc = Alembic::Abc;

namespace {

template <class TRAITS>
void RoundTripScalar(const std::vector<typename TRAITS::value_type>& values)
{
    TempFile file("scalar");
    {
        ClosingArchive archive(Alembic::AbcCoreOgawa::WriteArchive(), file.str());
        Abc::OTypedScalarProperty<TRAITS> p(archive.getTop().getProperties(), "p");
        for (const auto& v : values)
        {
            p.set(v);
        }
    }
    Abc::IArchive archive(Alembic::AbcCoreOgawa::ReadArchive(), file.str());
    Abc::ITypedScalarProperty<TRAITS> p(archive.getTop().getProperties(), "p", Abc::kStrictMatching);
    ASSERT_EQ(p.getNumSamples(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        EXPECT_TRUE(p.getValue(Abc::ISampleSelector(static_cast<Abc::index_t>(i))) == values[i]) << i;
    }
}

template <class TRAITS>
void RoundTripArray(const std::vector<std::vector<typename TRAITS::value_type>>& samples)
{
    TempFile file("array");
    {
        ClosingArchive archive(Alembic::AbcCoreOgawa::WriteArchive(), file.str());
        Abc::OTypedArrayProperty<TRAITS> p(archive.getTop().getProperties(), "p");
        for (const auto& s : samples)
        {
            p.set(s);
        }
    }
    Abc::IArchive archive(Alembic::AbcCoreOgawa::ReadArchive(), file.str());
    Abc::ITypedArrayProperty<TRAITS> p(archive.getTop().getProperties(), "p");
    ASSERT_EQ(p.getNumSamples(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
    {
        auto s = p.getValue(Abc::ISampleSelector(static_cast<Abc::index_t>(i)));
        ASSERT_EQ(s->size(), samples[i].size()) << i;
        for (std::size_t k = 0; k < s->size(); ++k)
        {
            EXPECT_TRUE((*s)[k] == samples[i][k]) << i << "/" << k;
        }
    }
}

} // namespace

// Changes, repeats at the start, middle and end, and values of every width read back as written.
TEST(Properties, ScalarValuesOfEveryKindRoundTrip)
{
    RoundTripScalar<Abc::BooleanTPTraits>({true, true, false, false, true});
    RoundTripScalar<Abc::Uint8TPTraits>({7, 7, 7});
    RoundTripScalar<Abc::Int32TPTraits>({-5, 3, 3, 3, 9, 9});
    RoundTripScalar<Abc::Uint32TPTraits>({4000000000u});
    RoundTripScalar<Abc::Float32TPTraits>({0.1f, 0.1f, -2.5f});
    RoundTripScalar<Abc::Float64TPTraits>({1e300, -0.0, 3.25});
    RoundTripScalar<Abc::Float16TPTraits>({half(1.5f), half(-2.0f)});
    RoundTripScalar<Abc::StringTPTraits>({"", "a", "a", "Thickness \xc3\xa9"});
    RoundTripScalar<Abc::WstringTPTraits>({L"wide", L"\u00e9t\u00e9"});
    RoundTripScalar<Abc::V2fTPTraits>({Abc::V2f(1, 2), Abc::V2f(3, 4)});
    RoundTripScalar<Abc::V3fTPTraits>({Abc::V3f(1, 2, 3)});
    RoundTripScalar<Abc::Box3dTPTraits>({Abc::Box3d(Abc::V3d(0, 1, 2), Abc::V3d(3, 4, 5))});
    RoundTripScalar<Abc::M44dTPTraits>({Abc::M44d().setTranslation(Abc::V3d(1, 2, 3))});
}

TEST(Properties, ArrayValuesOfEveryKindRoundTrip)
{
    RoundTripArray<Abc::Int32TPTraits>({{1, 2, 3}, {1, 2, 3}, {}, {4}, {4}});
    RoundTripArray<Abc::Uint32TPTraits>({{7, 4000000000u}});
    RoundTripArray<Abc::Float32TPTraits>({{}, {}, {0.5f}});
    RoundTripArray<Abc::StringTPTraits>({{"Age", "", "Thickness \xc3\xa9"}, {}, {"x"}});
    RoundTripArray<Abc::WstringTPTraits>({{L"a", L""}});
    RoundTripArray<Abc::V3fTPTraits>({{Abc::V3f(1, 2, 3), Abc::V3f(4, 5, 6)}, {}});
    RoundTripArray<Abc::V2fTPTraits>({{Abc::V2f(0.1f, 0.2f)}});

    TempFile file("bools");
    const bool flags[3] = {true, false, true};
    {
        ClosingArchive archive(Alembic::AbcCoreOgawa::WriteArchive(), file.str());
        Abc::OBoolArrayProperty(archive.getTop().getProperties(), "flags").set(Abc::BoolArraySample(flags, 3));
    }
    Abc::IArchive archive(Alembic::AbcCoreOgawa::ReadArchive(), file.str());
    Abc::BoolArraySamplePtr read = Abc::IBoolArrayProperty(archive.getTop().getProperties(), "flags").getValue();
    ASSERT_EQ(read->size(), 3u);
    EXPECT_TRUE((*read)[0] && !(*read)[1] && (*read)[2]);
}

// Repeated samples are stored once and counted: a constant property, and data shared between
// properties with equal bytes.
TEST(Properties, RepeatsAreStoredOnce)
{
    TempFile small("repeat-small");
    TempFile large("repeat-large");
    const std::vector<float> values(10000, 1.5f);
    auto write = [&](const std::string& path, bool distinct) {
        ClosingArchive archive(Alembic::AbcCoreOgawa::WriteArchive(), path);
        Abc::OFloatArrayProperty a(archive.getTop().getProperties(), "a");
        Abc::OFloatArrayProperty b(archive.getTop().getProperties(), "b");
        for (int i = 0; i < 5; ++i)
        {
            std::vector<float> v = values;
            if (distinct)
            {
                v[0] = float(i);
            }
            a.set(v);
            b.set(v);
        }
        b.setFromPrevious();
    };
    write(small.str(), false);
    write(large.str(), true);
    EXPECT_LT(std::filesystem::file_size(small.path()), 45000u);
    EXPECT_GT(std::filesystem::file_size(large.path()), 5 * 40000u);

    Abc::IArchive archive(Alembic::AbcCoreOgawa::ReadArchive(), small.str());
    Abc::IFloatArrayProperty b(archive.getTop().getProperties(), "b");
    EXPECT_EQ(b.getNumSamples(), 6u);
    EXPECT_TRUE(b.isConstant());
    EXPECT_EQ(b.getValue(Abc::ISampleSelector(5))->size(), values.size());
    EXPECT_EQ(archive.getMaxNumSamplesForTimeSamplingIndex(0), 1);
}

TEST(Properties, SamplesAreSelectedByTime)
{
    TempFile file("times");
    {
        ClosingArchive archive(Alembic::AbcCoreOgawa::WriteArchive(), file.str());
        const std::uint32_t ts = archive.addTimeSampling(Abc::TimeSampling(0.5, 1.0));
        EXPECT_EQ(archive.addTimeSampling(Abc::TimeSampling(0.5, 1.0)), ts);
        Abc::OInt32Property p(archive.getTop().getProperties(), "p", ts);
        for (int i = 0; i < 4; ++i)
        {
            p.set(i * 10);
        }
    }
    Abc::IArchive archive(Alembic::AbcCoreOgawa::ReadArchive(), file.str());
    Abc::IInt32Property p(archive.getTop().getProperties(), "p");
    using SS = Abc::ISampleSelector;
    EXPECT_EQ(p.getValue(SS(1.74, SS::kFloorIndex)), 10);
    EXPECT_EQ(p.getValue(SS(1.74, SS::kCeilIndex)), 20);
    EXPECT_EQ(p.getValue(SS(1.74, SS::kNearIndex)), 10);
    EXPECT_EQ(p.getValue(SS(1.76, SS::kNearIndex)), 20);
    EXPECT_EQ(p.getValue(SS(-3.0)), 0);
    EXPECT_EQ(p.getValue(SS(99.0)), 30);
    EXPECT_EQ(archive.getMaxNumSamplesForTimeSamplingIndex(1), 4);
}

TEST(Properties, WriterRefusesInvalidUse)
{
    TempFile file("misuse");
    ClosingArchive archive(Alembic::AbcCoreOgawa::WriteArchive(), file.str());
    Abc::OCompoundProperty props = archive.getTop().getProperties();
    Abc::OInt32Property p(props, "p");
    EXPECT_THROW(Abc::OInt32Property(props, "p"), Alembic::Util::Exception);
    EXPECT_THROW(Abc::OInt32Property(props, ""), Alembic::Util::Exception);
    EXPECT_THROW(Abc::OInt32Property(props, "a/b"), Alembic::Util::Exception);
    EXPECT_THROW(Abc::OInt32Property(props, "q", 7u), Alembic::Util::Exception);
    EXPECT_THROW(Abc::OObject(archive.getTop(), ""), Alembic::Util::Exception);
    EXPECT_THROW(p.setFromPrevious(), Alembic::Util::Exception);

    Abc::OStringProperty s(props, "s");
    EXPECT_THROW(s.set(std::string("a\0b", 3)), Alembic::Util::Exception);

    const std::uint32_t acyclic = archive.addTimeSampling(
        Abc::TimeSampling(Abc::TimeSamplingType(Abc::TimeSamplingType::kAcyclic), {0.0, 1.0}));
    Abc::OInt32Property a(props, "a", acyclic);
    a.set(1);
    a.set(2);
    EXPECT_THROW(a.set(3), Alembic::Util::Exception);

    Abc::OFloatArrayProperty f(props, "f");
    const std::int32_t ints[2] = {1, 2};
    EXPECT_THROW(static_cast<Abc::OArrayProperty&>(f).set(Abc::Int32ArraySample(ints, 2)), Alembic::Util::Exception);
}

// Reading errors under the quiet policy leave handles invalid instead of raising.
TEST(Properties, QuietPolicyLeavesHandlesInvalid)
{
    TempFile file("quiet");
    {
        ClosingArchive archive(Alembic::AbcCoreOgawa::WriteArchive(), file.str());
        Abc::OInt32ArrayProperty(archive.getTop().getProperties(), "ids").set(std::vector<std::int32_t>{1});
    }
    Abc::IArchive archive(Alembic::AbcCoreOgawa::ReadArchive(), file.str(), Abc::ErrorHandler::kQuietNoopPolicy);
    Abc::ICompoundProperty props = archive.getTop().getProperties();
    EXPECT_FALSE(Abc::IFloatArrayProperty(props, "ids").valid());
    EXPECT_FALSE(Abc::IInt32ArrayProperty(props, "missing").valid());
    EXPECT_FALSE(Abc::IObject(archive.getTop(), "missing").valid());
    EXPECT_TRUE(Abc::IInt32ArrayProperty(props, "ids").valid());
    EXPECT_THROW(Abc::IObject(Abc::IArchive(Alembic::AbcCoreOgawa::ReadArchive(), file.str()).getTop(), "missing"),
                 Alembic::Util::Exception);
}
