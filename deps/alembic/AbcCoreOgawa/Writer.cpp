/*
 * Writes an Alembic archive in the Ogawa layout: a tree of objects, with a tree of properties
 * under each object. Sample data goes to the file as it is set, while headers, hashes and the
 * shared tables stay in memory until the archive closes. Closing walks the tree from the top
 * object: children close first, their states and hashes feed the header blocks of their parents,
 * and the archive-wide tables follow at the end. The archive writer owns the whole tree and the
 * state it shares: time samplings, metadata table and index of written samples. Handles given to
 * callers keep the archive alive, so releasing the last one also completes the file.
 */
#include <cstring>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "deps/alembic/AbcCoreOgawa/PropertyInfo.h"
#include "deps/alembic/AbcCoreOgawa/ReadWrite.h"
#include "deps/alembic/Ogawa/IArchive.h"
#include "deps/alembic/Ogawa/OArchive.h"
#include "deps/alembic/Util/Exception.h"
#include "nativetools/log.h"

namespace Alembic::AbcCoreOgawa {

namespace AbcA = AbcCoreAbstract;
using Util::PlainOldDataType;

// The date and time are those of compiling this source. The AwImpl constructor puts the text into
// the archive's metadata, so equal content written by two builds can still give different files.
std::string GetLibraryVersion()
{
    // The form other readers display: library version and build stamp.
    return std::string("Alembic 1.8.12 (built ") + __DATE__ + " " + __TIME__ + ")";
}

namespace {

using Hash128 = std::pair<std::uint64_t, std::uint64_t>;

// Writes the low bytes first, whatever the machine's byte order. The hint picks the width: 0 gives
// one byte, 1 gives two, anything else four. 300 with hint 1 becomes 0x2C 0x01; with hint 0 the
// upper byte would be lost without notice, so the hint must fit the largest value it is used for.
void PushU32(std::vector<unsigned char>& out, std::uint32_t v, std::uint32_t hint)
{
    const std::uint32_t width = hint == 0 ? 1 : hint == 1 ? 2 : 4;
    for (std::uint32_t i = 0; i < width; ++i)
    {
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
}

// Copies the double as it lies in memory, so unlike PushU32 the byte order is the machine's own.
void PushF64(std::vector<unsigned char>& out, double v)
{
    unsigned char b[8];
    std::memcpy(b, &v, 8);
    out.insert(out.end(), b, b + 8);
}

// Indices of short metadata strings shared by all headers; 0 is empty, 255 means written inline.
class MetaDataMap
{
public:
    // Answers the table position plus one, because 0 is taken by the empty text. A new text is
    // added on first use, so indices follow the order in which headers are encoded.
    std::uint32_t getIndex(const std::string& text)
    {
        if (text.empty())
        {
            return 0;
        }
        // write() stores each length in a single byte, so longer texts can't enter the table.
        if (text.size() < 256)
        {
            auto it = map_.find(text);
            if (it != map_.end())
            {
                return it->second + 1;
            }
            // With 254 entries the highest index handed out is 254, which keeps 255 free as the
            // inline mark. Texts already in the table are still found once it is full.
            if (map_.size() < 254)
            {
                const std::uint32_t index = static_cast<std::uint32_t>(map_.size());
                map_[text] = index;
                ordered_.push_back(text);
                return index + 1;
            }
        }
        return PropertyInfo::kInlineMetaData;
    }

    // Entries go out in index order, each as a length byte and its text; a reader finds a text by
    // its position alone. Call this after the last header is encoded, or indices would point past
    // the stored table.
    void write(Ogawa::OGroup& root) const
    {
        if (ordered_.empty())
        {
            root.addEmptyData();
            return;
        }
        std::vector<unsigned char> buf;
        for (const std::string& s : ordered_)
        {
            buf.push_back(static_cast<unsigned char>(s.size()));
            buf.insert(buf.end(), s.begin(), s.end());
        }
        root.addData(buf.size(), buf.data());
    }

private:
    std::map<std::string, std::uint32_t> map_;
    std::vector<std::string> ordered_;
};

struct WrittenSample
{
    Ogawa::ODataRef ref = Ogawa::kDataBit;
    // Counts PODs, not points: 10 points of extent 3 give 30.
    std::uint64_t numPoints = 0;
};

// Feeds name, metadata and, for non-compound properties, type and time sampling into a hash the
// caller has initialised and will finalise. The sampling enters by its times rather than its
// index, so the result doesn't depend on the order in which samplings were added to the archive.
void HashPropertyHeader(const AbcA::PropertyHeader& header, Util::SpookyHash& hash)
{
    std::vector<unsigned char> data(header.getName().begin(), header.getName().end());
    const std::string md = header.getMetaData().serialize();
    data.insert(data.end(), md.begin(), md.end());
    if (!header.isCompound())
    {
        data.push_back(static_cast<unsigned char>(header.getDataType().getPod()));
        data.push_back(header.getDataType().getExtent());
        // Tells scalar from array properties that have no samples.
        if (header.isScalar())
        {
            data.push_back(0);
        }
        const AbcA::TimeSampling& ts = *header.getTimeSampling();
        PushF64(data, ts.getTimeSamplingType().getTimePerCycle());
        PushU32(data, static_cast<std::uint32_t>(ts.getStoredTimes().size()), 2);
        for (double t : ts.getStoredTimes())
        {
            PushF64(data, t);
        }
    }
    // An object's root compound has no name, and may have no metadata either, which leaves nothing
    // to hash.
    if (!data.empty())
    {
        hash.Update(data.data(), data.size());
    }
}

class AwImpl;

// Bookkeeping shared by scalar and array writers, as the property header stores it.
struct PropertyState
{
    AbcA::PropertyHeader header;
    std::uint32_t timeSamplingIndex = 0;
    // Serves as the sample count too, repeated samples included.
    std::uint32_t nextSampleIndex = 0;
    // Index of the first sample that differs from sample 0. It stays 0 while all samples are
    // equal, so 0 in both this and lastChangedIndex means constant or without samples.
    std::uint32_t firstChangedIndex = 0;
    std::uint32_t lastChangedIndex = 0;
    // Holds until an array sample with a point count other than one arrives; it is not set again
    // afterwards.
    bool isScalarLike = true;
    bool isHomogenous = true;
};

// Appends one property header: a 32-bit info word, then for non-compound properties the sample
// count and the optional indices, then the name and any inline metadata. The info word says which
// optional fields follow, so flags and fields must change together.
void WritePropertyInfo(std::vector<unsigned char>& out, const PropertyState& p, MetaDataMap& mdMap)
{
    const std::string md = p.header.getMetaData().serialize();
    const std::uint32_t mdSize = static_cast<std::uint32_t>(md.size());
    const std::uint32_t nameSize = static_cast<std::uint32_t>(p.header.getName().size());
    // One width serves all variable fields of this header, so it has to fit the largest. The
    // changed indices need no check of their own, being smaller than the sample count.
    std::uint32_t maxSize = mdSize;
    maxSize = std::max(maxSize, nameSize);
    maxSize = std::max(maxSize, p.nextSampleIndex);
    maxSize = std::max(maxSize, p.timeSamplingIndex);
    // Up to 255 gives hint 0 and one-byte fields, 256 to 65535 gives hint 1 and two bytes, and
    // anything larger gives hint 2 and four bytes. A name of 20 characters with 300 samples
    // therefore stores its name length in two bytes.
    const std::uint32_t hint = maxSize > 255 && maxSize < 65536 ? 1 : maxSize >= 65536 ? 2 : 0;

    std::uint32_t info = (hint << 2) & PropertyInfo::kSizeHintMask;
    // May add the text to the shared table, which is why headers have to be encoded before that
    // table is written.
    const std::uint32_t mdIndex = mdMap.getIndex(md);
    info |= (mdIndex << 20) & PropertyInfo::kMetaDataIndexMask;

    if (!p.header.isCompound())
    {
        info |= static_cast<std::uint32_t>(p.header.getPropertyType()) & PropertyInfo::kTypeMask;
        // Sets the lowest bit for scalar properties and for arrays that have not received a sample
        // with more or fewer than one point.
        info |= p.isScalarLike ? 1u : 0u;
        info |= (static_cast<std::uint32_t>(p.header.getDataType().getPod()) << 4) & PropertyInfo::kPodMask;
        if (p.timeSamplingIndex != 0)
        {
            info |= PropertyInfo::kHasTimeSamplingIndex;
        }
        // Three cases keep the header short. Without changes the constant flag is enough. Changes
        // that start at 1 and end at the last sample are the default and need no fields. Otherwise
        // both indices are stored: of 5 samples changing at 2 and 3, the header carries 2 and 3.
        bool needsFirstLast = false;
        if (p.firstChangedIndex == 0 && p.lastChangedIndex == 0)
        {
            info |= PropertyInfo::kConstant;
        }
        else if (p.firstChangedIndex != 1 || p.lastChangedIndex != p.nextSampleIndex - 1)
        {
            info |= PropertyInfo::kHasFirstLastChanged;
            needsFirstLast = true;
        }
        info |= (static_cast<std::uint32_t>(p.header.getDataType().getExtent()) << 12) & PropertyInfo::kExtentMask;
        if (p.isHomogenous)
        {
            info |= PropertyInfo::kHomogenous;
        }
        PushU32(out, info, 2);
        // These fields carry no tags, so their order is part of the format.
        PushU32(out, p.nextSampleIndex, hint);
        if (needsFirstLast)
        {
            PushU32(out, p.firstChangedIndex, hint);
            PushU32(out, p.lastChangedIndex, hint);
        }
        if (p.timeSamplingIndex != 0)
        {
            PushU32(out, p.timeSamplingIndex, hint);
        }
    }
    else
    {
        PushU32(out, info, 2);
    }
    PushU32(out, nameSize, hint);
    out.insert(out.end(), p.header.getName().begin(), p.header.getName().end());
    // Texts that got a table index are fully described by the info word; just the inline ones
    // follow here.
    if (mdIndex == PropertyInfo::kInlineMetaData)
    {
        PushU32(out, mdSize, hint);
        out.insert(out.end(), md.begin(), md.end());
    }
}

void CheckName(const std::string& name, const char* what)
{
    ABCA_ASSERT(!name.empty(), what << " not given a name");
    // A slash separates the parts of an object's full name, so it can't be part of a single name.
    ABCA_ASSERT(name.find('/') == std::string::npos, what << " has illegal name: " << name);
}

class CpwImpl;
class OwImpl;

// Owns the file, the object tree and the tables its writers share. The tree's writers refer back
// to it by plain reference, so none of them may outlive it. As top_ is declared after archive_,
// the writers are destroyed before the file they write to.
class AwImpl : public AbcA::ArchiveWriter, public std::enable_shared_from_this<AwImpl>
{
public:
    AwImpl(const std::string& fileName, const AbcA::MetaData& metaData);
    ~AwImpl() override;

    const std::string& getName() const override { return name_; }
    const AbcA::MetaData& getMetaData() const override { return metaData_; }
    AbcA::ObjectWriterPtr getTop() override;
    // Equal samplings share one index, found by a linear search. maxSamples_ grows in step, since
    // both vectors are read with the same index.
    std::uint32_t addTimeSampling(const AbcA::TimeSampling& ts) override
    {
        for (std::size_t i = 0; i < timeSamplings_.size(); ++i)
        {
            if (*timeSamplings_[i] == ts)
            {
                return static_cast<std::uint32_t>(i);
            }
        }
        timeSamplings_.push_back(std::make_shared<AbcA::TimeSampling>(ts));
        maxSamples_.push_back(0);
        return static_cast<std::uint32_t>(timeSamplings_.size() - 1);
    }
    AbcA::TimeSamplingPtr getTimeSampling(std::uint32_t index) override
    {
        ABCA_ASSERT(index < timeSamplings_.size(), "Invalid index provided to getTimeSampling: " << index);
        return timeSamplings_[index];
    }
    std::size_t getNumTimeSamplings() override { return timeSamplings_.size(); }
    // Answers -1 for an unknown index. Counts arrive through noteNumSamples when properties close,
    // so before that a known index answers 0.
    AbcA::index_t getMaxNumSamplesForTimeSamplingIndex(std::uint32_t index) override
    {
        return index < maxSamples_.size() ? maxSamples_[index] : -1;
    }
    void noteNumSamples(std::uint32_t index, AbcA::index_t numSamples)
    {
        if (index < maxSamples_.size() && maxSamples_[index] < numSamples)
        {
            maxSamples_[index] = numSamples;
        }
    }

    // The handle points at p but shares ownership of the archive, so a caller holding any writer
    // keeps the whole tree alive. p must therefore belong to that tree. This can't be used in the
    // constructor or destructor, where no shared_ptr owns the archive.
    template <class T>
    std::shared_ptr<T> share(T* p)
    {
        return std::shared_ptr<T>(shared_from_this(), p);
    }

    MetaDataMap& metaDataMap() { return metaDataMap_; }
    void close() override;

    // Stores a sample once per archive: equal content is referenced, not written again.
    WrittenSample writeData(Ogawa::OGroup& group, const AbcA::ArraySample& sample, const AbcA::ArraySampleKey& key,
                            const Util::Digest& stored)
    {
        // The key must come from MaskedKey. On a hit the group gets just another reference to the
        // block that is already in the file.
        auto it = written_.find(key);
        if (it != written_.end())
        {
            group.addData(it->second.ref);
            return it->second;
        }
        const AbcA::DataType& dt = sample.getDataType();
        const std::size_t numPods = static_cast<std::size_t>(sample.getDimensions().numPoints()) * dt.getExtent();
        WrittenSample ws;
        ws.numPoints = numPods;
        // Strings are turned into plain bytes first; other PODs are written straight from the
        // caller's memory.
        if (dt.getPod() == Util::kStringPOD || dt.getPod() == Util::kWstringPOD)
        {
            AbcA::SerializeSample(sample.getData(), dt.getPod(), numPods, scratch_);
            // The 16 digest bytes and the data form one block. Ten points of three 32-bit floats
            // give 16 + 120 = 136 bytes.
            const std::uint64_t sizes[2] = {16, scratch_.size()};
            const void* pieces[2] = {stored.words, scratch_.data()};
            ws.ref = group.addData(2, sizes, pieces);
        }
        else
        {
            const std::uint64_t sizes[2] = {16, key.numBytes};
            const void* pieces[2] = {stored.words, sample.getData()};
            ws.ref = group.addData(2, sizes, pieces);
        }
        written_.emplace(key, ws);
        return ws;
    }

private:
    void finish();

    // kDone turns a further close() into a no-op, while kFailed makes it throw again. In both
    // states the destructor leaves the file alone.
    enum class State
    {
        kOpen,
        kDone,
        kFailed
    };
    State state_ = State::kOpen;
    // Compared with the count at destruction to see whether an exception began since the archive
    // was opened. Testing for a count above zero would misjudge an archive opened and released by
    // cleanup code that itself runs during unwinding.
    const int uncaughtAtOpen_ = std::uncaught_exceptions();
    std::string name_;
    AbcA::MetaData metaData_;
    Ogawa::OArchive archive_;
    Ogawa::OGroupPtr topGroup_;
    std::unique_ptr<OwImpl> top_;
    std::vector<AbcA::TimeSamplingPtr> timeSamplings_;
    std::vector<AbcA::index_t> maxSamples_;
    MetaDataMap metaDataMap_;
    // Starts with the keys of empty samples and is cleared when the archive is finished.
    std::map<AbcA::ArraySampleKey, WrittenSample> written_;
    std::vector<unsigned char> scratch_;
};

// Common interface of the children of a compound.
class PropertyWriterBase
{
public:
    virtual ~PropertyWriterBase() = default;
    // Writes what is left, freezes the group and answers the property's hash.
    virtual Hash128 close() = 0;
    // Has to stay valid after close(), because the parent encodes its child headers from it
    // afterwards.
    virtual const PropertyState& state() const = 0;
};

// The digest over every byte: the stored digest of wide strings covers only a prefix, which would
// take different samples for equal ones.
Util::Digest FullDigest(const AbcA::ArraySample& sample)
{
    const AbcA::DataType& dt = sample.getDataType();
    std::vector<unsigned char> bytes;
    AbcA::SerializeSample(sample.getData(), dt.getPod(),
                          static_cast<std::size_t>(sample.getDimensions().numPoints()) * dt.getExtent(), bytes);
    return Util::Murmur3_128(bytes.data(), bytes.size());
}

// Identifies a sample's content for sharing and change detection; stored receives the digest the
// file holds in front of the sample.
AbcA::ArraySampleKey MaskedKey(const AbcA::ArraySample& sample, Util::Digest& stored)
{
    AbcA::ArraySampleKey key = sample.getKey();
    // Taken before the digest below is replaced, because the file keeps the sample's own digest
    // even where sharing goes by the full one.
    stored = key.digest;
    if (key.origPOD == Util::kWstringPOD)
    {
        key.digest = FullDigest(sample);
    }
    // Equal bytes may be shared between PODs; strings differ in their terminators, so they keep theirs.
    if (key.origPOD != Util::kStringPOD && key.origPOD != Util::kWstringPOD)
    {
        // Has to be the same POD that the AwImpl constructor uses for its empty key, or empty
        // non-string samples would no longer find that entry.
        key.origPOD = Util::kInt8POD;
        key.readPOD = Util::kInt8POD;
    }
    return key;
}

// Call before adding a sample. With 3 stored times the samples 0, 1 and 2 pass, and the fourth
// throws because 3 > 3 fails.
void CheckAcyclicRoom(const PropertyState& s)
{
    const AbcA::TimeSampling& ts = *s.header.getTimeSampling();
    ABCA_ASSERT(!ts.getTimeSamplingType().isAcyclic() || ts.getNumStoredTimes() > s.nextSampleIndex,
                "Can not write more samples than we have times for when using Acyclic sampling.");
}

// Replaces the digest with a hash of the shape followed by the old digest, so equal data in
// different shapes hashes differently. Rank 0 leaves it as it is.
void HashDimensions(const AbcA::Dimensions& dims, Util::Digest& digest)
{
    if (dims.rank() == 0)
    {
        return;
    }
    Util::SpookyHash hash;
    hash.Init(0, 0);
    hash.Update(dims.rootPtr(), dims.rank() * 8);
    hash.Update(digest.words, 16);
    hash.Final(&digest.words[0], &digest.words[1]);
}

// Carries the sample logic that scalar and array properties have in common. Derived classes add
// their part through four hooks: written and writeRepeat put extra entries into the group,
// sameShape widens the test for a change, and adjustDigest alters what goes into the running hash.
template <class Base>
class SimplePropertyWriter : public Base, public PropertyWriterBase
{
public:
    SimplePropertyWriter(AwImpl& archive, Ogawa::OGroupPtr group, PropertyState state)
        : archive_(archive), group_(std::move(group)), state_(std::move(state))
    {
    }

    const AbcA::PropertyHeader& getHeader() const override { return state_.header; }
    const PropertyState& state() const override { return state_; }
    std::size_t getNumSamples() override { return state_.nextSampleIndex; }

    void setTimeSamplingIndex(std::uint32_t index) override
    {
        AbcA::TimeSamplingPtr ts = archive_.getTimeSampling(index);
        // Allows equality, unlike CheckAcyclicRoom, since no sample is being added: 3 samples
        // already written fit 3 stored times.
        ABCA_ASSERT(!ts->getTimeSamplingType().isAcyclic() || ts->getNumStoredTimes() >= state_.nextSampleIndex,
                    "Already have written more samples than we have times for when using Acyclic sampling.");
        // The header's sampling goes into the hash and the index goes into the file, so the two
        // must be set together.
        state_.header.setTimeSampling(ts);
        state_.timeSamplingIndex = index;
    }

    // Writes nothing to the group; it advances the count and folds the previous digest into the
    // hash again. That is just what write() does for an unchanged sample, so both ways lead to the
    // same hash. If a change follows, write() stores the repeat then.
    void setFromPreviousSample() override
    {
        CheckAcyclicRoom(state_);
        ABCA_ASSERT(state_.nextSampleIndex > 0, "Can't set from previous sample before any samples have been written");
        Util::Digest digest = previousStored_;
        adjustDigest(digest);
        Util::SpookyHash::ShortEnd(hash_.words[0], hash_.words[1], digest.words[0], digest.words[1]);
        ++state_.nextSampleIndex;
    }

    Hash128 close() override
    {
        std::uint32_t numSamples = state_.nextSampleIndex;
        // Written the same sample over and over: one sample counts.
        if (state_.lastChangedIndex == 0 && numSamples > 0)
        {
            numSamples = 1;
        }
        // The reduced count is reported for the time sampling only. The property header still
        // stores nextSampleIndex, the full number of samples.
        archive_.noteNumSamples(state_.timeSamplingIndex, numSamples);
        Util::SpookyHash hash;
        hash.Init(0, 0);
        HashPropertyHeader(state_.header, hash);
        // Before the first sample hash_ holds no result, so it is left out.
        if (numSamples != 0)
        {
            hash.Update(hash_.words, 16);
        }
        Hash128 out;
        hash.Final(&out.first, &out.second);
        group_->freeze();
        return out;
    }

protected:
    virtual void adjustDigest(Util::Digest&) const {}
    virtual void writeRepeat() { group_->addData(previous_.ref); }

    // The common sample logic: unchanged samples are counted, changed ones written, and the
    // repeats between two changes stored explicitly.
    void write(const AbcA::ArraySample& sample)
    {
        CheckAcyclicRoom(state_);
        Util::Digest stored;
        const AbcA::ArraySampleKey key = MaskedKey(sample, stored);
        // Equal bytes in another shape are a change too: the digest does not see the shape.
        if (state_.nextSampleIndex == 0 || !(key == previousKey_) || !sameShape(sample))
        {
            // For samples A A B B C, A is written at 0 and B at 2, then index 3 is stored as a
            // repeat of B just before C at 4. The group holds A, B, B, C with first 2 and last 4.
            // The repeat of A is left out because the first changed index already tells it, and so
            // are repeats after the last change.
            if (state_.firstChangedIndex != 0)
            {
                // Must run before previous_ is replaced, since the repeats refer to the old
                // sample.
                for (std::uint32_t i = state_.lastChangedIndex + 1; i < state_.nextSampleIndex; ++i)
                {
                    writeRepeat();
                }
            }
            previous_ = archive_.writeData(*group_, sample, key, stored);
            previousKey_ = key;
            previousStored_ = stored;
            // Comes after previous_ is updated, because ApwImpl compares with its count, and
            // before the digest is adjusted, because ApwImpl hashes the dimensions it takes over
            // here.
            written(sample);
            if (state_.firstChangedIndex == 0)
            {
                // For sample 0 this stores 0 again, which leaves the property marked as constant.
                state_.firstChangedIndex = state_.nextSampleIndex;
            }
            state_.lastChangedIndex = state_.nextSampleIndex;
        }
        Util::Digest digest = previousStored_;
        adjustDigest(digest);
        // The first sample's digest starts the running hash, and each later one is mixed into it,
        // whether it was written or just counted.
        if (state_.nextSampleIndex == 0)
        {
            hash_ = digest;
        }
        else
        {
            Util::SpookyHash::ShortEnd(hash_.words[0], hash_.words[1], digest.words[0], digest.words[1]);
        }
        ++state_.nextSampleIndex;
    }

    virtual void written(const AbcA::ArraySample&) {}
    virtual bool sameShape(const AbcA::ArraySample&) const { return true; }

    AwImpl& archive_;
    Ogawa::OGroupPtr group_;
    PropertyState state_;
    WrittenSample previous_;
    AbcA::ArraySampleKey previousKey_;
    // Differs from previousKey_.digest for wide strings: this is the digest stored in the file,
    // the other covers the full content.
    Util::Digest previousStored_;
    Util::Digest hash_;
};

class SpwImpl : public SimplePropertyWriter<AbcA::ScalarPropertyWriter>
{
public:
    using SimplePropertyWriter::SimplePropertyWriter;

    const AbcA::PropertyHeader& getHeader() const override { return state_.header; }
    std::size_t getNumSamples() override { return state_.nextSampleIndex; }
    void setTimeSamplingIndex(std::uint32_t index) override { SimplePropertyWriter::setTimeSamplingIndex(index); }
    void setFromPreviousSample() override { SimplePropertyWriter::setFromPreviousSample(); }

    void setSample(const void* sample) override
    {
        ABCA_ASSERT(sample, "Null scalar sample for " << state_.header.getName());
        // Wraps the value as an array of one point, so the common path applies. A vector value is
        // still one point, as its components are the extent of the data type.
        write(AbcA::ArraySample(sample, state_.header.getDataType(), AbcA::Dimensions(1)));
    }
};

// Puts a dimensions entry behind each data entry, so the group holds pairs: stored sample k has
// its data at entry 2k and its shape at 2k + 1. Code that adds one without the other would shift
// all later samples.
class ApwImpl : public SimplePropertyWriter<AbcA::ArrayPropertyWriter>
{
public:
    ApwImpl(AwImpl& archive, Ogawa::OGroupPtr group, PropertyState state)
        : SimplePropertyWriter(archive, std::move(group), std::move(state)), dims_(1)
    {
    }

    const AbcA::PropertyHeader& getHeader() const override { return state_.header; }
    std::size_t getNumSamples() override { return state_.nextSampleIndex; }
    void setTimeSamplingIndex(std::uint32_t index) override { SimplePropertyWriter::setTimeSamplingIndex(index); }
    void setFromPreviousSample() override { SimplePropertyWriter::setFromPreviousSample(); }

    void setSample(const AbcA::ArraySample& sample) override
    {
        ABCA_ASSERT(sample.getDataType() == state_.header.getDataType(),
                    "DataType on ArraySample does not match the DataType of the Array property: "
                        << state_.header.getName());
        ABCA_ASSERT(sample.valid(), "Null array sample for " << state_.header.getName());
        write(sample);
    }

private:
    void adjustDigest(Util::Digest& digest) const override { HashDimensions(dims_, digest); }

    void writeRepeat() override
    {
        group_->addData(previous_.ref);
        writeDimensions();
    }

    bool sameShape(const AbcA::ArraySample& sample) const override { return sample.getDimensions() == dims_; }

    void written(const AbcA::ArraySample& sample) override
    {
        // Has to be set before writeDimensions, which writes dims_ and not the sample's own shape.
        dims_ = sample.getDimensions();
        writeDimensions();
        if (state_.isScalarLike && dims_.numPoints() != 1)
        {
            state_.isScalarLike = false;
        }
        // As the format has always computed it: against the stored element count of the data.
        if (state_.isHomogenous && dims_.numPoints() != previous_.numPoints)
        {
            // The stored count is in PODs, so 10 points of extent 3 compare as 10 against 30 and
            // the flag is cleared.
            state_.isHomogenous = false;
        }
    }

    void writeDimensions()
    {
        const PlainOldDataType pod = state_.header.getDataType().getPod();
        // With rank 0 or 1 the length follows from the size of the data: 120 bytes at 12 bytes per
        // point are 10 points. The size of serialised strings doesn't tell their number, and
        // higher ranks need their shape, so these are stored with 8 bytes per dimension. The empty
        // entry keeps the pairs complete.
        if (pod != Util::kStringPOD && pod != Util::kWstringPOD && dims_.rank() <= 1)
        {
            group_->addEmptyData();
            return;
        }
        group_->addData(dims_.rank() * 8, dims_.rootPtr());
    }

    AbcA::Dimensions dims_;
};

// Owns its child writers in creation order. Child groups, headers and hashes follow that same
// order, and a header doesn't name its group, so position is what connects them.
class CpwImpl : public AbcA::CompoundPropertyWriter, public PropertyWriterBase
{
public:
    CpwImpl(AwImpl& archive, Ogawa::OGroupPtr group, AbcA::PropertyHeader header)
        : archive_(archive), group_(std::move(group))
    {
        state_.header = std::move(header);
    }

    const AbcA::PropertyHeader& getHeader() const override { return state_.header; }
    const PropertyState& state() const override { return state_; }
    AbcA::ArchiveWriterPtr getArchive() override { return archive_.shared_from_this(); }
    std::size_t getNumProperties() override { return children_.size(); }
    const AbcA::PropertyHeader& getPropertyHeader(std::size_t index) override
    {
        ABCA_ASSERT(index < children_.size(), "Out of range index in getPropertyHeader: " << index);
        return children_[index]->state().header;
    }
    const AbcA::PropertyHeader* getPropertyHeader(const std::string& name) override
    {
        auto it = byName_.find(name);
        return it == byName_.end() ? nullptr : &children_[it->second]->state().header;
    }

    AbcA::ScalarPropertyWriterPtr createScalarProperty(const std::string& name, const AbcA::MetaData& md,
                                                       const AbcA::DataType& dt, std::uint32_t tsIndex) override
    {
        auto p = std::make_unique<SpwImpl>(archive_, newChildGroup(name), simpleState(name, AbcA::kScalarProperty,
                                                                                      md, dt, tsIndex));
        // Taken before add() moves the ownership away, since the handle is made from it
        // afterwards.
        SpwImpl* raw = p.get();
        add(name, std::move(p));
        return archive_.share<AbcA::ScalarPropertyWriter>(raw);
    }

    AbcA::ArrayPropertyWriterPtr createArrayProperty(const std::string& name, const AbcA::MetaData& md,
                                                     const AbcA::DataType& dt, std::uint32_t tsIndex) override
    {
        auto p = std::make_unique<ApwImpl>(archive_, newChildGroup(name), simpleState(name, AbcA::kArrayProperty,
                                                                                      md, dt, tsIndex));
        ApwImpl* raw = p.get();
        add(name, std::move(p));
        return archive_.share<AbcA::ArrayPropertyWriter>(raw);
    }

    AbcA::CompoundPropertyWriterPtr createCompoundProperty(const std::string& name, const AbcA::MetaData& md) override
    {
        auto p = std::make_unique<CpwImpl>(archive_, newChildGroup(name), AbcA::PropertyHeader(name, md));
        CpwImpl* raw = p.get();
        add(name, std::move(p));
        return archive_.share<AbcA::CompoundPropertyWriter>(raw);
    }

    AbcA::ScalarPropertyWriterPtr getScalarProperty(const std::string& name) override
    {
        auto* p = find<SpwImpl>(name);
        return p ? archive_.share<AbcA::ScalarPropertyWriter>(p) : nullptr;
    }
    AbcA::ArrayPropertyWriterPtr getArrayProperty(const std::string& name) override
    {
        auto* p = find<ApwImpl>(name);
        return p ? archive_.share<AbcA::ArrayPropertyWriter>(p) : nullptr;
    }
    AbcA::CompoundPropertyWriterPtr getCompoundProperty(const std::string& name) override
    {
        auto* p = find<CpwImpl>(name);
        return p ? archive_.share<AbcA::CompoundPropertyWriter>(p) : nullptr;
    }

    // Closes the children newest first, as writers holding them usually release them, and
    // collects their hashes in creation order.
    void closeChildren()
    {
        hashes_.assign(children_.size() * 2, 0);
        for (std::size_t i = children_.size(); i-- > 0;)
        {
            const Hash128 h = children_[i]->close();
            // Child 1 fills slots 2 and 3 whenever it is closed, so the order of closing has no
            // influence on the parent's hash.
            hashes_[2 * i] = h.first;
            hashes_[2 * i + 1] = h.second;
        }
    }

    // Has something to hash only after closeChildren() has filled hashes_. A compound without
    // children adds nothing.
    void hashChildren(Util::SpookyHash& hash) const
    {
        if (!hashes_.empty())
        {
            hash.Update(hashes_.data(), hashes_.size() * 8);
        }
    }

    // Encodes the headers of all children into one block behind their groups. Without children
    // there is no block at all, rather than an empty one.
    void writeHeaders()
    {
        std::vector<unsigned char> data;
        for (const auto& child : children_)
        {
            WritePropertyInfo(data, child->state(), archive_.metaDataMap());
        }
        if (!data.empty())
        {
            group_->addData(data.size(), data.data());
        }
    }

    // Used for nested compounds. An object's root compound is closed step by step in OwImpl::close
    // instead, because the object's own header block goes in between.
    Hash128 close() override
    {
        closeChildren();
        writeHeaders();
        group_->freeze();
        Util::SpookyHash hash;
        hash.Init(0, 0);
        hashChildren(hash);
        HashPropertyHeader(state_.header, hash);
        Hash128 out;
        hash.Final(&out.first, &out.second);
        return out;
    }

    Ogawa::OGroup& group() { return *group_; }

private:
    // Checks the name before the group is added, so a refused name leaves no stray group in the
    // file.
    Ogawa::OGroupPtr newChildGroup(const std::string& name)
    {
        CheckName(name, "Property");
        ABCA_ASSERT(byName_.count(name) == 0, "Already have a property named: " << name);
        return group_->addGroup();
    }

    // Throws for a data type without extent or with an unknown POD, and through getTimeSampling
    // for an index the archive doesn't have.
    PropertyState simpleState(const std::string& name, AbcA::PropertyType type, const AbcA::MetaData& md,
                              const AbcA::DataType& dt, std::uint32_t tsIndex)
    {
        ABCA_ASSERT(dt.getExtent() != 0 && dt.getPod() < Util::kNumPlainOldDataTypes,
                    "Illegal DataType provided for property " << name);
        PropertyState s;
        s.header = AbcA::PropertyHeader(name, type, md, dt, archive_.getTimeSampling(tsIndex));
        s.timeSamplingIndex = tsIndex;
        return s;
    }

    void add(const std::string& name, std::unique_ptr<PropertyWriterBase> p)
    {
        // Read before the push, the size is the position the new child is about to get.
        byName_[name] = children_.size();
        children_.push_back(std::move(p));
    }

    // Answers null both for an unknown name and for a property of another kind.
    template <class T>
    T* find(const std::string& name)
    {
        auto it = byName_.find(name);
        return it == byName_.end() ? nullptr : dynamic_cast<T*>(children_[it->second].get());
    }

    AwImpl& archive_;
    Ogawa::OGroupPtr group_;
    PropertyState state_;
    std::vector<std::unique_ptr<PropertyWriterBase>> children_;
    std::map<std::string, std::size_t> byName_;
    std::vector<std::uint64_t> hashes_;
};

// One object with its root compound and child objects. Its group holds the property group first,
// then one group per child object, and last the block of child headers and hashes written on
// close.
class OwImpl : public AbcA::ObjectWriter
{
public:
    OwImpl(AwImpl& archive, Ogawa::OGroupPtr group, AbcA::ObjectHeader header)
        : archive_(archive), group_(std::move(group)), header_(std::move(header))
    {
        // Added first so that the properties keep entry 0, ahead of any child. The compound has no
        // name but carries the object's metadata.
        properties_ = std::make_unique<CpwImpl>(archive_, group_->addGroup(), AbcA::PropertyHeader("", header_.getMetaData()));
    }

    const AbcA::ObjectHeader& getHeader() const override { return header_; }
    AbcA::ArchiveWriterPtr getArchive() override { return archive_.shared_from_this(); }
    AbcA::CompoundPropertyWriterPtr getProperties() override
    {
        return archive_.share<AbcA::CompoundPropertyWriter>(properties_.get());
    }
    std::size_t getNumChildren() override { return children_.size(); }
    const AbcA::ObjectHeader& getChildHeader(std::size_t index) override
    {
        ABCA_ASSERT(index < children_.size(), "Out of range index in getChildHeader: " << index);
        return children_[index]->getHeader();
    }
    AbcA::ObjectWriterPtr createChild(const AbcA::ObjectHeader& header) override
    {
        CheckName(header.getName(), "Object");
        ABCA_ASSERT(byName_.count(header.getName()) == 0, "Already have an Object named: " << header.getName());
        // The top object's full name is a lone slash, which must not be doubled: child a of the
        // top becomes /a, and its child b becomes /a/b.
        const std::string parent = header_.getFullName() == "/" ? "/" : header_.getFullName() + "/";
        auto child = std::make_unique<OwImpl>(
            archive_, group_->addGroup(), AbcA::ObjectHeader(header.getName(), parent + header.getName(),
                                                             header.getMetaData()));
        OwImpl* raw = child.get();
        byName_[header.getName()] = children_.size();
        children_.push_back(std::move(child));
        return archive_.share<AbcA::ObjectWriter>(raw);
    }
    AbcA::ObjectWriterPtr getChild(const std::string& name) override
    {
        auto it = byName_.find(name);
        return it == byName_.end() ? nullptr : archive_.share<AbcA::ObjectWriter>(children_[it->second].get());
    }

    // Children first (newest first), then the properties, then the headers that describe both.
    Hash128 close()
    {
        std::vector<std::uint64_t> childHashes(children_.size() * 2, 0);
        for (std::size_t i = children_.size(); i-- > 0;)
        {
            const Hash128 h = children_[i]->close();
            childHashes[2 * i] = h.first;
            childHashes[2 * i + 1] = h.second;
        }
        properties_->closeChildren();

        std::vector<unsigned char> data;
        for (const auto& child : children_)
        {
            writeObjectHeader(data, child->getHeader());
        }
        // The first two words hold the hash of the properties, the last two that of the child
        // objects. Without children the last two stay zero.
        std::uint64_t hashes[4] = {0, 0, 0, 0};
        Util::SpookyHash dataHash;
        dataHash.Init(0, 0);
        properties_->hashChildren(dataHash);
        dataHash.Final(&hashes[0], &hashes[1]);

        Util::SpookyHash hash;
        hash.Init(0, 0);
        if (!childHashes.empty())
        {
            hash.Update(childHashes.data(), childHashes.size() * 8);
            hash.Final(&hashes[2], &hashes[3]);
        }
        const unsigned char* hashBytes = reinterpret_cast<const unsigned char*>(hashes);
        // These 32 bytes always end the block, so it is written even for an object without
        // children.
        data.insert(data.end(), hashBytes, hashBytes + 32);
        // The child hashes have already gone into this hash, so just the property half is added.
        hash.Update(hashes, 16);
        group_->addData(data.size(), data.data());

        properties_->writeHeaders();
        properties_->group().freeze();
        group_->freeze();

        const std::string md = header_.getMetaData().serialize();
        if (!md.empty())
        {
            hash.Update(md.data(), md.size());
        }
        hash.Update(header_.getName().data(), header_.getName().size());
        Hash128 out;
        hash.Final(&out.first, &out.second);
        return out;
    }

private:
    // Uses fixed widths, unlike the property headers: four bytes for a length and one for the
    // metadata index, which is at most 255. A child named cube without metadata takes 4 + 4 + 1 =
    // 9 bytes.
    void writeObjectHeader(std::vector<unsigned char>& out, const AbcA::ObjectHeader& header)
    {
        PushU32(out, static_cast<std::uint32_t>(header.getName().size()), 2);
        out.insert(out.end(), header.getName().begin(), header.getName().end());
        const std::string md = header.getMetaData().serialize();
        const std::uint32_t mdIndex = archive_.metaDataMap().getIndex(md);
        PushU32(out, mdIndex, 0);
        if (mdIndex == PropertyInfo::kInlineMetaData)
        {
            PushU32(out, static_cast<std::uint32_t>(md.size()), 2);
            out.insert(out.end(), md.begin(), md.end());
        }
    }

    AwImpl& archive_;
    Ogawa::OGroupPtr group_;
    AbcA::ObjectHeader header_;
    std::unique_ptr<CpwImpl> properties_;
    std::vector<std::unique_ptr<OwImpl>> children_;
    std::map<std::string, std::size_t> byName_;
};

AwImpl::AwImpl(const std::string& fileName, const AbcA::MetaData& metaData)
    : name_(fileName), metaData_(metaData), archive_(fileName)
{
    // Index 0 is the default sampling, so it exists before any property can ask for it.
    // WritePropertyInfo relies on 0 being the default when it leaves the index out.
    timeSamplings_.push_back(std::make_shared<AbcA::TimeSampling>());
    maxSamples_.push_back(0);

    // Entries of the root group are told apart by position: file version, library version and top
    // group here, then archive metadata, time samplings and metadata table from finish().
    const std::int32_t version = kOgawaFileVersion;
    archive_.getGroup()->addData(4, &version);
    const std::int32_t libraryVersion = kLibraryVersion;
    archive_.getGroup()->addData(4, &libraryVersion);
    // Set before the top object is made, so that its header is built with the version entry in
    // place.
    metaData_.set("_ai_AlembicVersion", GetLibraryVersion());
    topGroup_ = archive_.getGroup()->addGroup();
    // The archive isn't owned by a shared_ptr yet, so the OwImpl constructor may use the reference
    // but must not ask for a handle.
    top_ = std::make_unique<OwImpl>(*this, topGroup_, AbcA::ObjectHeader("ABC", "/", metaData_));

    // Empty samples are never stored: they point at the empty block.
    AbcA::ArraySampleKey empty;
    // One key for each kind that MaskedKey can produce: the common non-string POD and the two
    // string types.
    for (PlainOldDataType pod : {Util::kInt8POD, Util::kStringPOD, Util::kWstringPOD})
    {
        empty.origPOD = empty.readPOD = pod;
        written_.emplace(empty, WrittenSample());
    }
}

AwImpl::~AwImpl()
{
    if (state_ != State::kOpen)
    {
        return;
    }
    // Released while an exception unwinds, or after the file refused a write: the archive is
    // incomplete, and the target keeps what it held.
    if (std::uncaught_exceptions() > uncaughtAtOpen_ || archive_.hasFailed())
    {
        archive_.discard();
        return;
    }
    // Released with the last handle: completed as a close would, but nobody is left to answer.
    try
    {
        // An exception leaving a destructor would end the process, so failures are logged instead.
        // Nothing called from finish() may use share() or getArchive(), because shared_from_this
        // throws once the last owner is gone.
        finish();
        state_ = State::kDone;
    }
    catch (const std::exception& e)
    {
        archive_.discard();
        TAVRIN_LOG_ERROR("The Alembic archive {} could not be written: {}", name_, e.what());
    }
    catch (...)
    {
        archive_.discard();
        TAVRIN_LOG_ERROR("The Alembic archive {} could not be written", name_);
    }
}

void AwImpl::close()
{
    ABCA_ASSERT(state_ != State::kFailed, "The archive could not be written: " << name_);
    if (state_ == State::kDone)
    {
        return;
    }
    try
    {
        finish();
        state_ = State::kDone;
    }
    catch (...)
    {
        // Recorded before the error goes on to the caller, so the destructor doesn't try to finish
        // the archive a second time.
        state_ = State::kFailed;
        archive_.discard();
        throw;
    }
}

AbcA::ObjectWriterPtr AwImpl::getTop()
{
    return share<AbcA::ObjectWriter>(top_.get());
}

void AwImpl::finish()
{
    // Positions handed out after a refused write no longer match the file.
    ABCA_ASSERT(!archive_.hasFailed(), "A write to the archive failed earlier: " << name_);
    written_.clear();
    // Closing the tree fills the metadata table and the sample counts, so both can be written only
    // after it.
    top_->close();
    topGroup_->freeze();

    Ogawa::OGroup& root = *archive_.getGroup();
    const std::string md = metaData_.serialize();
    root.addData(md.size(), md.data());

    std::vector<unsigned char> ts;
    for (std::size_t i = 0; i < timeSamplings_.size(); ++i)
    {
        // Each sampling is stored as its largest sample count, time per cycle, number of times and
        // the times themselves: with one stored time that is 4 + 8 + 4 + 8 = 24 bytes. The order
        // follows the indices used in the property headers.
        PushU32(ts, static_cast<std::uint32_t>(maxSamples_[i]), 2);
        const AbcA::TimeSampling& t = *timeSamplings_[i];
        PushF64(ts, t.getTimeSamplingType().getTimePerCycle());
        PushU32(ts, static_cast<std::uint32_t>(t.getStoredTimes().size()), 2);
        for (double v : t.getStoredTimes())
        {
            PushF64(ts, v);
        }
    }
    root.addData(ts.size(), ts.data());
    metaDataMap_.write(root);
    archive_.close();
}

} // namespace

AbcCoreAbstract::ArchiveWriterPtr WriteArchive::operator()(const std::string& fileName,
                                                          const AbcCoreAbstract::MetaData& metaData) const
{
    // The archive has to be owned by a shared_ptr, because its handles are made through
    // shared_from_this.
    return std::make_shared<AwImpl>(fileName, metaData);
}

} // namespace Alembic::AbcCoreOgawa
