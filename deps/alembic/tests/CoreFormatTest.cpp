/*
 * Checks that what is written to an archive comes back unchanged, and that a false child count is
 * refused. The round-trip tests write inside an inner block, so the writer has gone out of scope
 * before a reader opens the same path. They then compare values, metadata, shapes or the listing
 * text with what was set. The last test builds the bytes by hand instead, because it needs a count
 * that does not match the file's size.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "deps/alembic/AbcCoreOgawa/All.h"
#include "deps/alembic/Abc/All.h"
#include "deps/alembic/Ogawa/IArchive.h"
#include "deps/alembic/tests/TestUtil.h"
#include "deps/alembic/tools/Listing.h"

using namespace AlembicTest;
namespace Abc = Alembic::Abc;

// Each cycle lasts 1.0 and holds samples at offsets 0 and 0.25, so the five samples fall at 0,
// 0.25, 1, 1.25 and 2. The count is odd on purpose of the check: the last cycle is only half
// filled.
TEST(CoreFormat, CyclicSamplingListsAndSelects)
{
    TempFile file("cyclic");
    {
        ClosingArchive archive(Alembic::AbcCoreOgawa::WriteArchive(), file.str());
        const std::uint32_t ts =
            archive.addTimeSampling(Abc::TimeSampling(Abc::TimeSamplingType(2, 1.0), {0.0, 0.25}));
        Abc::OInt32Property p(archive.getTop().getProperties(), "p", ts);
        for (int i = 0; i < 5; ++i)
        {
            p.set(i);
        }
    }
    Abc::IArchive archive(Alembic::AbcCoreOgawa::ReadArchive(), file.str());
    Abc::IInt32Property p(archive.getTop().getProperties(), "p");
    EXPECT_DOUBLE_EQ(p.getTimeSampling()->getSampleTime(3), 1.25);
    // The last sample at or before 2.1 is the one at time 2, index 4; each value equals its index,
    // so 4 is expected.
    EXPECT_EQ(p.getValue(Abc::ISampleSelector(2.1, Abc::ISampleSelector::kFloorIndex)), 4);
    const std::string listing = Alembic::Tools::Listing(archive);
    EXPECT_NE(listing.find("{\"type\":\"cyclic\",\"timePerCycle\":1,\"times\":[0,0.25],\"maxSamples\":5}"),
              std::string::npos);
    EXPECT_NE(listing.find("{\"time\":2,\"values\":[4]}"), std::string::npos);
}

// Metadata too long for the shared table, and more distinct entries than it holds, are written
// inline with their header; sizes above one byte switch the header's size hint.
TEST(CoreFormat, InlineMetaDataAndWideSizes)
{
    TempFile file("metadata");
    // 300 characters do not fit a length of one byte, and the 70000 of the name below do not fit
    // two.
    const std::string longValue(300, 'x');
    const std::string longName(70000, 'n');
    {
        ClosingArchive archive(Alembic::AbcCoreOgawa::WriteArchive(), file.str());
        Abc::OCompoundProperty props = archive.getTop().getProperties();
        for (int i = 0; i < 300; ++i)
        {
            Abc::MetaData md;
            md.set("k", std::to_string(i));
            Abc::OInt32Property(props, "p" + std::to_string(i), md).set(i);
        }
        Abc::MetaData big;
        big.set("long", longValue);
        Abc::OObject child(archive.getTop(), "child", big);
        Abc::OInt32ArrayProperty(child.getProperties(), longName, big).set(std::vector<std::int32_t>{1, 2});
    }
    Abc::IArchive archive(Alembic::AbcCoreOgawa::ReadArchive(), file.str());
    Abc::ICompoundProperty props = archive.getTop().getProperties();
    ASSERT_EQ(props.getNumProperties(), 300u);
    // Looks at the first entry, the last and two neighbours between them. Each property has its
    // own index as metadata and as value, so an entry matched to the wrong header would show.
    for (int i : {0, 253, 254, 299})
    {
        const Abc::PropertyHeader& h = props.getPropertyHeader(static_cast<std::size_t>(i));
        EXPECT_EQ(h.getMetaData().get("k"), std::to_string(i));
        EXPECT_EQ(Abc::IInt32Property(props, h.getName()).getValue(), i);
    }
    Abc::IObject child(archive.getTop(), "child");
    EXPECT_EQ(child.getMetaData().get("long"), longValue);
    Abc::IInt32ArrayProperty arr(child.getProperties(), longName);
    EXPECT_EQ(arr.getMetaData().get("long"), longValue);
    EXPECT_EQ((*arr.getValue())[1], 2);
}

// Both samples hold the same six floats, once as 2 by 3 and once as a flat 6. Their data cannot
// tell them apart, so the ranks of 2 and 1 must come from the stored dimensions.
TEST(CoreFormat, MultiDimensionalArraysKeepTheirShape)
{
    TempFile file("dims");
    const float values[6] = {1, 2, 3, 4, 5, 6};
    {
        ClosingArchive archive(Alembic::AbcCoreOgawa::WriteArchive(), file.str());
        Abc::OFloatArrayProperty p(archive.getTop().getProperties(), "grid");
        p.set(Abc::ArraySample(values, Abc::DataType(Abc::kFloat32POD), Abc::Dimensions({2, 3})));
        p.set(Abc::ArraySample(values, Abc::DataType(Abc::kFloat32POD), Abc::Dimensions(6)));
    }
    Abc::IArchive archive(Alembic::AbcCoreOgawa::ReadArchive(), file.str());
    Abc::IFloatArrayProperty p(archive.getTop().getProperties(), "grid");
    Abc::Dimensions dims;
    p.getDimensions(dims, Abc::ISampleSelector(0));
    ASSERT_EQ(dims.rank(), 2u);
    EXPECT_EQ(dims[1], 3u);
    p.getDimensions(dims, Abc::ISampleSelector(1));
    EXPECT_EQ(dims.rank(), 1u);
    EXPECT_FLOAT_EQ((*p.getValue(Abc::ISampleSelector(0)))[5], 6.0f);
}

// One archive read from several threads at once gives every thread the same content.
TEST(CoreFormat, ConcurrentReadersSeeTheSameArchive)
{
    TempFile file("threads");
    {
        ClosingArchive archive(Alembic::AbcCoreOgawa::WriteArchive(), file.str());
        for (int i = 0; i < 20; ++i)
        {
            Abc::OObject child(archive.getTop(), "c" + std::to_string(i));
            Abc::OInt32ArrayProperty(child.getProperties(), "v").set(std::vector<std::int32_t>(100, i));
        }
    }
    Abc::IArchive archive(Alembic::AbcCoreOgawa::ReadArchive(), file.str());
    std::vector<std::string> listings(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < listings.size(); ++t)
    {
        // t is captured by value because the loop goes on changing it. Each thread writes only its
        // own string, and the vector is not resized while they run, so the results need no lock.
        threads.emplace_back([&, t] { listings[t] = Alembic::Tools::Listing(archive); });
    }
    for (auto& th : threads)
    {
        th.join();
    }
    for (const std::string& l : listings)
    {
        EXPECT_EQ(l, listings[0]);
    }
    // Equal listings could all be empty or cut short, so the last child written must appear too.
    EXPECT_NE(listings[0].find("\"path\":\"/c19\""), std::string::npos);
}

// A group's child count is checked against the bytes after it: a count that fits is read, one
// more than the file holds is refused as damage naming the claim, without reading past the end.
TEST(CoreFormat, GroupClaimingMoreChildrenThanTheFileHoldsIsRefused)
{
    for (const std::uint64_t children : {0u, 1u, 5u})
    {
        // The explicit length keeps the zero byte, which would otherwise end the string early. The
        // root group starts at 16, after these 8 bytes and the 8 of its position.
        std::string bytes("Ogawa\xff\x00\x01", 8);
        const std::uint64_t root = 16;
        bytes.append(reinterpret_cast<const char*>(&root), 8);
        bytes.append(reinterpret_cast<const char*>(&children), 8);
        bytes.append(static_cast<std::size_t>(children) * 8, '\0');
        SCOPED_TRACE(children);
        // The honest count must be accepted first, so that the refusal below can only come from
        // the changed count.
        EXPECT_EQ(Alembic::Ogawa::IArchive(bytes.data(), bytes.size()).getGroup()->getNumChildren(), children);

        const std::uint64_t claimed = children + 1;
        // Only the count at offset 16 changes; the size stays. With 5 children the file has 16 + 8
        // + 40 = 64 bytes, while a claim of 6 would need 72.
        std::memcpy(&bytes[16], &claimed, 8);
        TempFile file("claim");
        WriteBytes(file.path(), bytes);
        for (bool fromFile : {false, true})
        {
            try
            {
                if (fromFile)
                {
                    Alembic::Ogawa::IArchive archive(file.str());
                }
                else
                {
                    Alembic::Ogawa::IArchive archive(bytes.data(), bytes.size());
                }
                ADD_FAILURE() << "accepted";
            }
            catch (const Alembic::Util::Exception& e)
            {
                EXPECT_NE(std::string(e.what()).find("claims " + std::to_string(claimed) + " children"),
                          std::string::npos)
                    << e.what();
            }
        }
    }
}
