#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <stdexcept>
#include <streambuf>

#include "deps/alembic/AbcCoreOgawa/All.h"
#include "deps/alembic/AbcGeom/All.h"
#include "deps/alembic/Util/Digest.h"
#include "deps/alembic/tests/TestUtil.h"
#include "deps/alembic/tools/Listing.h"

using namespace AlembicTest;
namespace Abc = Alembic::Abc;
namespace AG = Alembic::AbcGeom;

namespace {

Abc::IArchive Open(const TempFile& file)
{
    return Abc::IArchive(Alembic::AbcCoreOgawa::ReadArchive(), file.str());
}

// The object written at parent as the instances' source: a property and a child with its own.
void WriteSource(Abc::OObject parent, const std::string& name)
{
    Abc::MetaData md;
    md.set("kind", "source");
    Abc::OObject source(parent, name, md);
    Abc::OInt32Property(source.getProperties(), "value").set(5);
    Abc::OObject leaf(source, "leaf");
    Abc::OStringArrayProperty(leaf.getProperties(), "names").set(std::vector<std::string>{"a", "b"});
}

// An object marked as an instance by hand, so damaged forms can be written too.
void WriteRawInstance(Abc::OObject parent, const std::string& name, const std::string& source)
{
    Abc::MetaData md;
    md.set("isInstance", "1");
    Abc::OObject instance(parent, name, md);
    Abc::OStringProperty(instance.getProperties(), ".instanceSource").set(source);
}

// Stops a listing that grows past a bound instead of letting it fill the memory.
class BoundedBuffer : public std::streambuf
{
public:
    explicit BoundedBuffer(std::size_t limit) : limit_(limit) {}
    std::size_t size() const { return size_; }

protected:
    int_type overflow(int_type c) override
    {
        if (++size_ > limit_)
        {
            throw std::length_error("listing too long");
        }
        return c;
    }

private:
    std::size_t limit_;
    std::size_t size_ = 0;
};

} // namespace

// An instance reads as its source object with its properties and children, under its own path:
// the listing is that of an archive holding a plain copy there. It is written as other readers
// expect: an object marked "isInstance" with the source's path.
TEST(Instances, ReadAsTheirSourceWithChildren)
{
    TempFile withInstance("instance");
    TempFile withCopy("copy");
    {
        ClosingArchive archive(Alembic::AbcCoreOgawa::WriteArchive(), withInstance.str());
        WriteSource(archive.getTop(), "src");
        Abc::OObject group(archive.getTop(), "group");
        EXPECT_TRUE(group.addChildInstance(Abc::OObject(archive.getTop().getChild("src")), "inst"));
    }
    {
        ClosingArchive archive(Alembic::AbcCoreOgawa::WriteArchive(), withCopy.str());
        WriteSource(archive.getTop(), "src");
        Abc::OObject group(archive.getTop(), "group");
        WriteSource(group, "inst");
    }
    Abc::IArchive archive = Open(withInstance);
    Abc::IObject group(archive.getTop(), "group");
    EXPECT_EQ(group.getChildHeader(0).getMetaData().get("isInstance"), "1");
    Abc::IObject inst(group, "inst");
    EXPECT_TRUE(inst.isInstanceRoot());
    EXPECT_EQ(inst.instanceSourcePath(), "/src");
    EXPECT_EQ(inst.getFullName(), "/group/inst");
    EXPECT_EQ(inst.getMetaData().get("kind"), "source");
    Abc::IObject leaf(inst, "leaf");
    EXPECT_FALSE(leaf.isInstanceRoot());
    EXPECT_EQ(leaf.getFullName(), "/group/inst/leaf");
    EXPECT_EQ(Abc::IInt32Property(inst.getProperties(), "value").getValue(), 5);

    const std::string expected = Alembic::Tools::Listing(Open(withCopy));
    EXPECT_EQ(Alembic::Tools::Listing(archive), expected);

    // Written back the same way (an instance for an instance), the archive lists the same again.
    TempFile again("again");
    {
        ClosingArchive out(Alembic::AbcCoreOgawa::WriteArchive(), again.str());
        WriteSource(out.getTop(), "src");
        Abc::OObject outGroup(out.getTop(), "group");
        ASSERT_TRUE(inst.isInstanceRoot());
        outGroup.addChildInstance(Abc::OObject(out.getTop().getChild(inst.instanceSourcePath().substr(1))),
                                  inst.getName());
    }
    EXPECT_EQ(Alembic::Tools::Listing(Open(again)), expected);
}

// Sources that contain the instance, are missing, or loop through other instances are refused
// as damage when the instance is read, never followed without end.
TEST(Instances, LoopsAndMissingSourcesAreRefused)
{
    struct Case
    {
        const char* what;
        void (*write)(Abc::OObject top);
        const char* read;
    };
    const Case cases[] = {
        {"own parent", [](Abc::OObject top) { WriteRawInstance(Abc::OObject(top, "a"), "i", "/a"); }, "/a/i"},
        {"itself", [](Abc::OObject top) { WriteRawInstance(top, "i", "/i"); }, "/i"},
        {"missing", [](Abc::OObject top) { WriteRawInstance(top, "i", "/nothing"); }, "/i"},
        {"loop of two",
         [](Abc::OObject top) {
             WriteRawInstance(top, "x", "/y");
             WriteRawInstance(top, "y", "/x");
         },
         "/x"},
        {"through another instance",
         [](Abc::OObject top) {
             Abc::OObject a(top, "a");
             Abc::OObject b(top, "b");
             WriteRawInstance(a, "toB", "/b");
             WriteRawInstance(b, "toA", "/a");
         },
         "/a"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TempFile file("badinstance");
        {
            ClosingArchive archive(Alembic::AbcCoreOgawa::WriteArchive(), file.str());
            c.write(archive.getTop());
        }
        Abc::IArchive archive = Open(file);
        EXPECT_THROW(Alembic::Tools::Listing(archive), Alembic::Util::Exception);
    }

    TempFile file("instancewriter");
    ClosingArchive archive(Alembic::AbcCoreOgawa::WriteArchive(), file.str());
    Abc::OObject a(archive.getTop(), "a");
    Abc::OObject b(a, "b");
    EXPECT_THROW(b.addChildInstance(a, "up"), Alembic::Util::Exception);
    EXPECT_THROW(a.addChildInstance(a, "self"), Alembic::Util::Exception);
    EXPECT_THROW(a.addChildInstance(archive.getTop(), "top"), Alembic::Util::Exception);
    EXPECT_TRUE(archive.getTop().addChildInstance(b, "fine"));
}

// Past 255 channels an extent cannot count them: ".vals" is then an array property with one
// sample of all channels per transform sample, and both forms read back.
TEST(Xforms, ManyChannelsUseAnArrayOfValues)
{
    struct Case
    {
        AG::XformOperationType op;
        int count;
        bool array;
    };
    const Case cases[] = {{AG::kTranslateOperation, 85, false},  // 255 channels
                          {AG::kRotateOperation, 64, true},      // 256
                          {AG::kMatrixOperation, 20, true}};     // 320
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.count);
        TempFile file("xform");
        auto sampleAt = [&](int frame) {
            AG::XformSample s;
            for (int i = 0; i < c.count; ++i)
            {
                AG::XformOp op(c.op);
                for (std::size_t k = 0; k < op.getNumChannels(); ++k)
                {
                    op.setChannelValue(k, i * 100.0 + double(k) + frame * 0.5);
                }
                s.addOp(op);
            }
            return s;
        };
        {
            ClosingArchive archive(Alembic::AbcCoreOgawa::WriteArchive(), file.str());
            const std::uint32_t ts = archive.addTimeSampling(AG::TimeSampling(1.0, 0.0));
            AG::OXform xform(archive.getTop(), "x", ts);
            xform.getSchema().set(sampleAt(0));
            xform.getSchema().set(sampleAt(1));
        }
        Abc::IArchive archive = Open(file);
        AG::IXform xform(Abc::IObject(archive.getTop(), "x"), AG::kWrapExisting);
        const AG::IXformSchema& schema = xform.getSchema();
        const Abc::PropertyHeader* vals = schema.getPropertyHeader(".vals");
        ASSERT_NE(vals, nullptr);
        EXPECT_EQ(vals->isArray(), c.array);
        EXPECT_EQ(vals->getDataType().getExtent(), c.array ? 1u : 255u);
        ASSERT_EQ(schema.getNumSamples(), 2u);
        for (int frame = 0; frame < 2; ++frame)
        {
            const AG::XformSample expected = sampleAt(frame);
            const AG::XformSample read = schema.getValue(AG::ISampleSelector(static_cast<Abc::index_t>(frame)));
            ASSERT_EQ(read.getNumOps(), expected.getNumOps());
            for (std::size_t i = 0; i < read.getNumOps(); ++i)
            {
                for (std::size_t k = 0; k < read.getOps()[i].getNumChannels(); ++k)
                {
                    ASSERT_EQ(read.getOps()[i].getChannelValue(k), expected.getOps()[i].getChannelValue(k));
                }
            }
        }
    }
}

// A header claiming 4294967295 samples of a constant property: the count is what the file says,
// but a listing shows only what the archive stores and ends.
TEST(SampleCounts, ClaimedRepeatsDoNotMakeListingsEndless)
{
    TempFile file("claims");
    const int written = 70000;  // wide enough for a four-byte count in the header
    {
        ClosingArchive archive(Alembic::AbcCoreOgawa::WriteArchive(), file.str());
        Abc::OInt32Property p(archive.getTop().getProperties(), "constant");
        for (int i = 0; i < written; ++i)
        {
            p.set(9);
        }
    }
    std::string bytes = ReadText(file.path());
    const unsigned char count[4] = {0x70, 0x11, 0x01, 0x00};
    const std::size_t at = bytes.find(std::string(reinterpret_cast<const char*>(count), 4));
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(bytes.find(std::string(reinterpret_cast<const char*>(count), 4), at + 1), std::string::npos);
    std::memset(&bytes[at], 0xff, 4);
    WriteBytes(file.path(), bytes);

    Abc::IArchive archive = Open(file);
    Abc::IInt32Property p(archive.getTop().getProperties(), "constant");
    EXPECT_EQ(p.getNumSamples(), 4294967295u);
    EXPECT_EQ(p.getValue(Abc::ISampleSelector(Abc::index_t(4294967294))), 9);
    BoundedBuffer buffer(1 << 20);
    std::ostream out(&buffer);
    out.exceptions(std::ios::badbit);
    Alembic::Tools::WriteListing(archive, out);
    const std::string listing = Alembic::Tools::Listing(archive);
    EXPECT_NE(listing.find("\"samples\":[{\"time\":0,\"values\":[9]}]"), std::string::npos);
}

// Wide-string digests cover as many bytes as the sample has characters (terminators included),
// as other writers compute them, so equal samples share; different ones stay apart although
// their digests then agree.
TEST(Digests, WideStringsHashTheirCharacterCountOfBytes)
{
    const std::vector<std::wstring> first = {L"ab", L"\u00e9"};
    // Same first five bytes: the stored digests agree.
    const std::vector<std::wstring> second = {L"ab", L"\u00fc"};
    std::vector<unsigned char> serialized;
    for (const std::wstring& w : first)
    {
        for (wchar_t c : w)
        {
            const std::int32_t v = static_cast<std::int32_t>(c);
            serialized.insert(serialized.end(), reinterpret_cast<const unsigned char*>(&v),
                              reinterpret_cast<const unsigned char*>(&v) + 4);
        }
        serialized.insert(serialized.end(), 4, 0);
    }
    const Alembic::Util::Digest expected = Alembic::Util::Murmur3_128(serialized.data(), 5);

    const Abc::WstringArraySample sample(first);
    EXPECT_EQ(sample.getKey().digest, expected);

    TempFile file("wstrings");
    {
        ClosingArchive archive(Alembic::AbcCoreOgawa::WriteArchive(), file.str());
        Abc::OWstringArrayProperty p(archive.getTop().getProperties(), "w");
        p.set(first);
        p.set(second);
        p.set(first);
    }
    Abc::IArchive archive = Open(file);
    Abc::IWstringArrayProperty p(archive.getTop().getProperties(), "w");
    Alembic::AbcCoreAbstract::ArraySampleKey key;
    ASSERT_TRUE(p.getKey(key, Abc::ISampleSelector(Abc::index_t(0))));
    EXPECT_EQ(key.digest, expected);
    ASSERT_TRUE(p.getKey(key, Abc::ISampleSelector(Abc::index_t(1))));
    EXPECT_EQ(key.digest, expected);
    for (Abc::index_t i : {0, 1, 2})
    {
        const auto values = p.getValue(Abc::ISampleSelector(i));
        EXPECT_EQ(std::vector<std::wstring>(values->begin(), values->end()), i == 1 ? second : first);
    }
}
