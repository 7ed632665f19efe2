/*
 * Opens Ogawa archives and serves their objects, properties and samples through the abstract
 * reader interfaces. The archive constructor checks the root layout and loads the tables the rest
 * depends on: time samplings and indexed metadata. Object and property readers are built on first
 * request, cached by their parent, and handed out as pointers that hold the whole archive. One
 * archive mutex guards this building, so code holding it must not call a getter that locks it
 * again. Instances are resolved by path and wrapped so that the source shows under the instance's
 * name.
 */
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "deps/alembic/AbcCoreOgawa/PropertyInfo.h"
#include "deps/alembic/AbcCoreOgawa/ReadWrite.h"
#include "deps/alembic/Ogawa/IArchive.h"
#include "deps/alembic/Util/Exception.h"

namespace Alembic::AbcCoreOgawa {

namespace AbcA = AbcCoreAbstract;
using Util::PlainOldDataType;

namespace {

// Deepest nesting of objects and compounds accepted; real archives stay far below.
constexpr int kMaxDepth = 256;

// Cursor over one data block; every read is bounded by the block.
class ByteReader
{
public:
    // Borrows the bytes, so the data block must outlive the cursor.
    ByteReader(const unsigned char* p, std::uint64_t size) : p_(p), size_(size) {}

    bool atEnd() const { return pos_ >= size_; }
    // Cannot wrap: need lets pos_ advance only within size_.
    std::uint64_t remaining() const { return size_ - pos_; }

    // Reads a little-endian number of width 1, 2 or 4 whatever the host's byte order. The bytes 2c
    // 01 with width 2 give 0x2c + (1 << 8) = 300.
    std::uint32_t u32(std::uint32_t width)
    {
        need(width);
        std::uint32_t v = 0;
        for (std::uint32_t i = 0; i < width; ++i)
        {
            v |= std::uint32_t(p_[pos_ + i]) << (8 * i);
        }
        pos_ += width;
        return v;
    }
    double f64()
    {
        need(8);
        double v;
        // Copied because p_ + pos_ need not be aligned for a double.
        std::memcpy(&v, p_ + pos_, 8);
        pos_ += 8;
        return v;
    }
    std::string str(std::uint64_t n)
    {
        // Checked before the string is built, so a corrupt length cannot cause an allocation
        // larger than the block.
        need(n);
        std::string s(reinterpret_cast<const char*>(p_ + pos_), static_cast<std::size_t>(n));
        pos_ += n;
        return s;
    }

private:
    void need(std::uint64_t n) const
    {
        // Compares with what is left instead of testing pos_ + n, which could wrap for a huge n.
        ABCA_ASSERT(n <= size_ - pos_, "Corrupt archive: header data ends early");
    }

    const unsigned char* p_;
    std::uint64_t size_;
    std::uint64_t pos_ = 0;
};

class ArImpl;

// One parsed property header with the facts needed to find its samples. After
// CprImpl::readHeaders, firstChanged <= lastChanged, and lastChanged is below numSamples, or 0
// when there are no samples.
struct PropertyHeaderData
{
    AbcA::PropertyHeader header;
    bool isScalarLike = false;
    bool isHomogenous = false;
    std::uint32_t numSamples = 0;
    std::uint32_t firstChanged = 0;
    std::uint32_t lastChanged = 0;
};

class CprImpl;

// Root of all readers of one archive. It must be owned by a shared_ptr, since share calls
// shared_from_this; both ReadArchive operators create it that way.
class ArImpl : public AbcA::ArchiveReader, public std::enable_shared_from_this<ArImpl>
{
public:
    ArImpl(const std::string& name, std::unique_ptr<Ogawa::IArchive> archive);

    const std::string& getName() const override { return name_; }
    const AbcA::MetaData& getMetaData() const override { return metaData_; }
    AbcA::ObjectReaderPtr getTop() override;
    std::size_t getNumTimeSamplings() override { return timeSamplings_.size(); }
    AbcA::TimeSamplingPtr getTimeSampling(std::size_t index) override
    {
        ABCA_ASSERT(index < timeSamplings_.size(), "Invalid time sampling index: " << index);
        return timeSamplings_[index];
    }
    AbcA::index_t getMaxNumSamplesForTimeSamplingIndex(std::size_t index) override
    {
        // Entries run parallel to timeSamplings_, so -1 is given only for an index past the table.
        return index < maxSamples_.size() ? maxSamples_[index] : -1;
    }
    std::int32_t getArchiveVersion() override { return version_; }

    // Keeps a reader alive as long as the archive.
    template <class T>
    std::shared_ptr<T> share(T* p)
    {
        // Aliasing pointer: it points at p but counts references on the archive. The reader itself
        // stays owned by its parent's unique_ptr, and releasing the returned pointer does not
        // destroy it.
        return std::shared_ptr<T>(shared_from_this(), p);
    }

    // A group may back only one object or compound: shared or looping groups are corruption.
    void claimGroup(std::uint64_t pos)
    {
        // Position 0 is exempt because getProperties makes a group from (nullptr, 0) for each
        // object group with no children, and an archive may have several.
        if (pos == 0)
        {
            return;
        }
        // insert reports false for a position already present. Callers hold the archive mutex, as
        // claimed_ has no lock of its own.
        ABCA_ASSERT(claimed_.insert(pos).second, "Corrupt archive: group at " << pos << " is used twice");
    }

    const AbcA::MetaData& indexedMetaData(std::uint32_t index) const
    {
        ABCA_ASSERT(index < indexedMetaData_.size(), "Corrupt archive: metadata index " << index << " out of range");
        return indexedMetaData_[index];
    }
    // Guards claimed_, top_ and the child caches in the object and compound readers. It is not
    // recursive.
    std::mutex& mutex() { return mutex_; }

    // The object at a full path, instances on the way resolved; empty when there is none.
    AbcA::ObjectReaderPtr findObject(const std::string& path);

private:
    std::string name_;
    std::unique_ptr<Ogawa::IArchive> archive_;
    std::int32_t version_ = 0;
    std::int32_t libraryVersion_ = 0;
    AbcA::MetaData metaData_;
    std::vector<AbcA::TimeSamplingPtr> timeSamplings_;
    std::vector<AbcA::index_t> maxSamples_;
    // Entry 0 is the empty metadata; the entries stored in the file start at 1.
    std::vector<AbcA::MetaData> indexedMetaData_;
    std::unique_ptr<AbcA::ObjectReader> top_;
    std::set<std::uint64_t> claimed_;
    std::mutex mutex_;
};

AbcA::MetaData ReadMetaDataString(const std::string& text)
{
    AbcA::MetaData md;
    md.deserialize(text);
    return md;
}

class OrImpl;
AbcA::ObjectReaderPtr ResolveInstance(ArImpl& archive, const OrImpl& instance, const std::string& source, int depth);

// Reads one object group. Its child 0 is the property compound, children 1 to n - 2 are the child
// objects, and the last child is the data block with their headers.
class OrImpl : public AbcA::ObjectReader
{
public:
    // Runs with the archive mutex held, by getTop or getChild, which claimGroup relies on. The
    // headers are parsed here, while child objects wait until they are asked for.
    OrImpl(ArImpl& archive, Ogawa::IGroupPtr group, AbcA::ObjectHeader header, int depth)
        : archive_(archive), group_(std::move(group)), header_(std::move(header)), depth_(depth)
    {
        ABCA_ASSERT(depth_ < kMaxDepth, "Corrupt archive: objects nested too deeply");
        archive_.claimGroup(group_->getPos());
        readHeaders();
    }

    const AbcA::ObjectHeader& getHeader() const override { return header_; }
    AbcA::CompoundPropertyReaderPtr getProperties() override;
    std::size_t getNumChildren() override { return childHeaders_.size(); }
    const AbcA::ObjectHeader& getChildHeader(std::size_t index) override
    {
        ABCA_ASSERT(index < childHeaders_.size(), "Out of range child index: " << index);
        return childHeaders_[index];
    }
    const AbcA::ObjectHeader* getChildHeader(const std::string& name) override
    {
        auto it = childIndex_.find(name);
        // The pointer stays valid for the reader's life, because childHeaders_ is not changed
        // after construction.
        return it == childIndex_.end() ? nullptr : &childHeaders_[it->second];
    }
    AbcA::ObjectReaderPtr getChild(std::size_t index) override
    {
        ABCA_ASSERT(index < childHeaders_.size(), "Out of range child index: " << index);
        OrImpl* child = nullptr;
        {
            // Held only while the child is looked up or built. instanceSource and ResolveInstance
            // below take the same mutex and would deadlock inside this block.
            std::lock_guard<std::mutex> lock(archive_.mutex());
            if (!children_[index])
            {
                // Slot 0 holds the properties, so child 0 is group 1.
                Ogawa::IGroupPtr g = group_->getGroup(index + 1);
                ABCA_ASSERT(g, "Corrupt archive: object " << childHeaders_[index].getFullName() << " is not a group");
                children_[index] = std::make_unique<OrImpl>(archive_, g, childHeaders_[index], depth_ + 1);
            }
            child = children_[index].get();
        }
        const std::string source = child->instanceSource();
        if (source.empty())
        {
            return archive_.share(child);
        }
        // The wrapper is made anew on each call, unlike the cached child it stands for.
        return ResolveInstance(archive_, *child, source, depth_ + 1);
    }
    AbcA::ObjectReaderPtr getChild(const std::string& name) override
    {
        auto it = childIndex_.find(name);
        return it == childIndex_.end() ? AbcA::ObjectReaderPtr() : getChild(it->second);
    }
    bool getPropertiesHash(Util::Digest& out) override
    {
        // Without stored hashes this hands out the default digest and returns false, so check the
        // result before using it.
        out = propertiesHash_;
        return hasHashes_;
    }
    bool getChildrenHash(Util::Digest& out) override
    {
        out = childrenHash_;
        return hasHashes_;
    }

    // The source path of an instance: an object marked "isInstance" with no children that holds
    // only the ".instanceSource" string. Empty for every other object.
    std::string instanceSource();

private:
    void readHeaders()
    {
        const std::size_t n = group_->getNumChildren();
        // With fewer than two children there is no room for both properties and a header block, so
        // the object has no child objects.
        if (n < 2)
        {
            return;
        }
        Ogawa::IDataPtr data = group_->getData(n - 1);
        ABCA_ASSERT(data, "Corrupt archive: object " << header_.getFullName() << " has no child headers");
        std::uint64_t size = data->getSize();
        // The block ends with two 16-byte digests, properties first, then children. They are cut
        // off before parsing, or the loop below would read them as another header. A 50-byte block
        // leaves 18 bytes of headers.
        if (size >= 32)
        {
            std::memcpy(propertiesHash_.words, data->bytes() + size - 32, 16);
            std::memcpy(childrenHash_.words, data->bytes() + size - 16, 16);
            hasHashes_ = true;
            size -= 32;
        }
        ByteReader r(data->bytes(), size);
        // The root already ends in a slash: "/" gives "/cube", while "/a" gives "/a/cube".
        const std::string parentPath = header_.getFullName() == "/" ? "/" : header_.getFullName() + "/";
        while (!r.atEnd())
        {
            // n - 2 is the number of child groups; properties and the header block take the other
            // two.
            ABCA_ASSERT(childHeaders_.size() < n - 2, "Corrupt archive: more child headers than child groups");
            const std::uint32_t nameSize = r.u32(4);
            std::string name = r.str(nameSize);
            // One byte selects shared metadata, and 0xff means the text follows inline with a
            // 4-byte length.
            const std::uint32_t mdIndex = r.u32(1);
            AbcA::MetaData md;
            if (mdIndex == PropertyInfo::kInlineMetaData)
            {
                const std::uint32_t mdSize = r.u32(4);
                md = ReadMetaDataString(r.str(mdSize));
            }
            else
            {
                md = archive_.indexedMetaData(mdIndex);
            }
            ABCA_ASSERT(childIndex_.emplace(name, childHeaders_.size()).second,
                        "Corrupt archive: two children named " << name << " in " << header_.getFullName());
            childHeaders_.emplace_back(name, parentPath + name, md);
        }
        // Together with the check in the loop this makes headers and child groups match one to
        // one, which getChild needs for its index + 1.
        ABCA_ASSERT(childHeaders_.size() == n - 2, "Corrupt archive: fewer child headers than child groups");
        children_.resize(childHeaders_.size());
    }

    ArImpl& archive_;
    Ogawa::IGroupPtr group_;
    AbcA::ObjectHeader header_;
    int depth_;
    std::vector<AbcA::ObjectHeader> childHeaders_;
    std::map<std::string, std::size_t> childIndex_;
    // Runs parallel to childHeaders_; a slot is null until getChild first needs it.
    std::vector<std::unique_ptr<OrImpl>> children_;
    std::unique_ptr<CprImpl> properties_;
    Util::Digest propertiesHash_;
    Util::Digest childrenHash_;
    bool hasHashes_ = false;
};

// An instance reads as its source object, under the instance's own name and path.
class InstanceReader : public AbcA::ObjectReader
{
public:
    InstanceReader(AbcA::ObjectReaderPtr source, const std::string& name, const std::string& fullName,
                   std::string sourcePath, int depth)
        : source_(std::move(source)), header_(name, fullName, source_->getHeader().getMetaData()),
          sourcePath_(std::move(sourcePath)), depth_(depth)
    {
        // Instances reaching their own ancestors nest without end.
        ABCA_ASSERT(depth_ < kMaxDepth, "Corrupt archive: instances nested too deeply at " << fullName);
        // Child headers are copied with their paths moved below the instance: source "/a" with
        // child "/a/x", instanced at "/b", shows "/b/x".
        const std::string prefix = fullName == "/" ? "/" : fullName + "/";
        for (std::size_t i = 0; i < source_->getNumChildren(); ++i)
        {
            const AbcA::ObjectHeader& h = source_->getChildHeader(i);
            childHeaders_.emplace_back(h.getName(), prefix + h.getName(), h.getMetaData());
        }
        children_.resize(childHeaders_.size());
    }

    const AbcA::ObjectHeader& getHeader() const override { return header_; }
    // The source's own property reader, so an instance adds no property data.
    AbcA::CompoundPropertyReaderPtr getProperties() override { return source_->getProperties(); }
    std::size_t getNumChildren() override { return childHeaders_.size(); }
    const AbcA::ObjectHeader& getChildHeader(std::size_t index) override
    {
        ABCA_ASSERT(index < childHeaders_.size(), "Out of range child index: " << index);
        return childHeaders_[index];
    }
    const AbcA::ObjectHeader* getChildHeader(const std::string& name) override
    {
        const std::size_t i = find(name);
        return i < childHeaders_.size() ? &childHeaders_[i] : nullptr;
    }
    AbcA::ObjectReaderPtr getChild(std::size_t index) override
    {
        ABCA_ASSERT(index < childHeaders_.size(), "Out of range child index: " << index);
        // A separate mutex, because source_->getChild takes the archive's while this one is held.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!children_[index])
        {
            // If this child is itself an instance it arrives already resolved, and its source path
            // is passed on to the new wrapper. For an ordinary child that path is empty.
            AbcA::ObjectReaderPtr child = source_->getChild(index);
            children_[index] = std::make_shared<InstanceReader>(child, childHeaders_[index].getName(),
                                                                childHeaders_[index].getFullName(),
                                                                child->getInstanceSourcePath(), depth_ + 1);
        }
        return children_[index];
    }
    AbcA::ObjectReaderPtr getChild(const std::string& name) override
    {
        const std::size_t i = find(name);
        return i < childHeaders_.size() ? getChild(i) : AbcA::ObjectReaderPtr();
    }
    bool getPropertiesHash(Util::Digest& out) override { return source_->getPropertiesHash(out); }
    bool getChildrenHash(Util::Digest& out) override { return source_->getChildrenHash(out); }
    std::string getInstanceSourcePath() override { return sourcePath_; }

private:
    // Returns childHeaders_.size() when no child has the name; callers test for that.
    std::size_t find(const std::string& name) const
    {
        for (std::size_t i = 0; i < childHeaders_.size(); ++i)
        {
            if (childHeaders_[i].getName() == name)
            {
                return i;
            }
        }
        return childHeaders_.size();
    }

    // Must stay declared before header_, whose initializer reads source_ after the constructor
    // parameter has been moved from.
    AbcA::ObjectReaderPtr source_;
    AbcA::ObjectHeader header_;
    std::string sourcePath_;
    int depth_;
    std::vector<AbcA::ObjectHeader> childHeaders_;
    std::vector<AbcA::ObjectReaderPtr> children_;
    std::mutex mutex_;
};

// Decides whether an object is an instance. A missing mark, child objects, a property of another
// type or a property without samples all give an empty path, so the object reads as an ordinary
// one. Must be called without the archive mutex, since getProperties locks it.
std::string OrImpl::instanceSource()
{
    // Only the presence of the key counts, not its value.
    if (!header_.getMetaData().has("isInstance") || !childHeaders_.empty())
    {
        return {};
    }
    AbcA::CompoundPropertyReaderPtr props = getProperties();
    const AbcA::PropertyHeader* h = props->getPropertyHeader(".instanceSource");
    if (!h || !h->isScalar() || h->getDataType() != AbcA::DataType(Util::kStringPOD, 1))
    {
        return {};
    }
    AbcA::ScalarPropertyReaderPtr p = props->getScalarProperty(".instanceSource");
    if (p->getNumSamples() == 0)
    {
        return {};
    }
    std::string path;
    p->getSample(0, &path);
    // findObject skips the first character, so the path has to start with a slash.
    ABCA_ASSERT(!path.empty() && path[0] == '/',
                "Corrupt archive: instance " << header_.getFullName() << " names no source path");
    return path;
}

// Finds the source object and wraps it under the instance's name and path. The mutex must be free,
// because findObject walks down from getTop, which locks it.
AbcA::ObjectReaderPtr ResolveInstance(ArImpl& archive, const OrImpl& instance, const std::string& source, int depth)
{
    // Ancestors are matched with a slash appended: for "/a/b/c" the source "/a/b" is refused,
    // whereas for "/a/bc" it is allowed.
    const std::string& self = instance.getHeader().getFullName();
    // A source at or above the instance would contain the instance itself.
    ABCA_ASSERT(source != "/" && source != self && self.compare(0, source.size() + 1, source + "/") != 0,
                "Corrupt archive: instance " << self << " refers to its own ancestor " << source);
    // Instances of instances resolve in turn; a loop of them is refused by this bound.
    static thread_local int resolving = 0;
    // The counter is per thread and grows with each lookup nested inside another. If two instances
    // name each other, findObject reenters this function until the bound stops it.
    ABCA_ASSERT(resolving < kMaxDepth, "Corrupt archive: instances of instances loop at " << self);
    ++resolving;
    AbcA::ObjectReaderPtr target;
    try
    {
        target = archive.findObject(source);
    }
    catch (...)
    {
        // The counter must also drop when the lookup throws, or later lookups on this thread would
        // start closer to the bound.
        --resolving;
        throw;
    }
    --resolving;
    ABCA_ASSERT(target, "Corrupt archive: source " << source << " of instance " << self << " does not exist");
    return std::make_shared<InstanceReader>(target, instance.getHeader().getName(), self, source, depth);
}

// Stored index of sample i: samples repeated at the start and end are stored once.
std::size_t StoredIndex(const PropertyHeaderData& h, AbcA::index_t index)
{
    // With 10 samples, firstChanged 3 and lastChanged 5, samples 0 to 2 map to stored 0, samples
    // 3, 4 and 5 to stored 1, 2 and 3, and samples 6 to 9 to stored 3 again.
    ABCA_ASSERT(index >= 0 && static_cast<std::uint64_t>(index) < h.numSamples,
                "Sample index " << index << " out of range for " << h.header.getName() << " with " << h.numSamples
                                << " samples");
    const std::uint64_t i = static_cast<std::uint64_t>(index);
    // Both indices at 0 mark a constant property, where one stored sample serves all indices.
    if ((h.firstChanged == 0 && h.lastChanged == 0) || i < h.firstChanged)
    {
        return 0;
    }
    if (i > h.lastChanged)
    {
        return h.lastChanged - h.firstChanged + 1;
    }
    return static_cast<std::size_t>(i - h.firstChanged + 1);
}

// Splits the string payload into count strings, each ended by a zero.
void ReadStrings(const unsigned char* p, std::uint64_t size, PlainOldDataType pod, std::uint64_t count, void* out)
{
    // The caller supplies count constructed std::string or std::wstring objects in out. The bytes
    // "ab", 0, "c", 0 with count 2 give "ab" and "c"; anything after the last wanted string is
    // ignored.
    if (pod == Util::kStringPOD)
    {
        std::string* s = static_cast<std::string*>(out);
        std::uint64_t start = 0;
        std::uint64_t k = 0;
        for (std::uint64_t i = 0; i < size && k < count; ++i)
        {
            if (p[i] == 0)
            {
                s[k++].assign(reinterpret_cast<const char*>(p + start), static_cast<std::size_t>(i - start));
                start = i + 1;
            }
        }
        // A last string without its zero is not counted, so it fails here.
        ABCA_ASSERT(k == count, "Corrupt archive: string sample holds fewer strings than its size");
    }
    else
    {
        std::wstring* s = static_cast<std::wstring*>(out);
        std::uint64_t k = 0;
        std::wstring current;
        // Wide characters are stored as 4-byte units whatever the size of wchar_t. The bound i + 4
        // <= size leaves out an incomplete unit at the end.
        for (std::uint64_t i = 0; i + 4 <= size && k < count; i += 4)
        {
            std::int32_t c;
            std::memcpy(&c, p + i, 4);
            if (c == 0)
            {
                s[k++] = current;
                current.clear();
            }
            else
            {
                current.push_back(static_cast<wchar_t>(c));
            }
        }
        ABCA_ASSERT(k == count, "Corrupt archive: wstring sample holds fewer strings than its size");
    }
}

// Counts terminators, using the same unit size as ReadStrings, so a count taken here is one
// ReadStrings can fill. Empty strings count too: "a", 0, 0 holds two.
std::uint64_t CountStrings(const unsigned char* p, std::uint64_t size, PlainOldDataType pod)
{
    std::uint64_t n = 0;
    if (pod == Util::kStringPOD)
    {
        for (std::uint64_t i = 0; i < size; ++i)
        {
            n += p[i] == 0;
        }
    }
    else
    {
        for (std::uint64_t i = 0; i + 4 <= size; i += 4)
        {
            std::int32_t c;
            std::memcpy(&c, p + i, 4);
            n += c == 0;
        }
    }
    return n;
}

bool IsStringPod(PlainOldDataType pod)
{
    return pod == Util::kStringPOD || pod == Util::kWstringPOD;
}

// Reads scalar samples, one data block per stored sample: a 16-byte digest, then the values. It
// caches no samples, so each call fetches the block again.
class SprImpl : public AbcA::ScalarPropertyReader
{
public:
    SprImpl(Ogawa::IGroupPtr group, const PropertyHeaderData& data) : group_(std::move(group)), data_(data) {}

    const AbcA::PropertyHeader& getHeader() const override { return data_.header; }
    std::size_t getNumSamples() override { return data_.numSamples; }
    bool isConstant() override { return data_.firstChanged == 0 && data_.lastChanged == 0; }
    std::size_t getNumChangedSamples() override
    {
        // With lastChanged 5 and 10 samples this gives 6; with no samples it gives 0. The cast
        // comes before the addition so that the sum is made in size_t.
        return std::min<std::size_t>(data_.numSamples, std::size_t(data_.lastChanged) + 1);
    }

    void getSample(AbcA::index_t index, void* out) override
    {
        Ogawa::IDataPtr d = sampleData(index);
        const AbcA::DataType& dt = data_.header.getDataType();
        // Cannot wrap, as sampleData refuses blocks shorter than the digest.
        const std::uint64_t payload = d->getSize() - 16;
        const unsigned char* p = d->bytes() + 16;
        if (IsStringPod(dt.getPod()))
        {
            ReadStrings(p, payload, dt.getPod(), dt.getExtent(), out);
            return;
        }
        // The caller's buffer is sized from the data type, so the stored size must match it
        // exactly before the copy.
        ABCA_ASSERT(payload == dt.getNumBytes(), "Corrupt archive: scalar sample of " << data_.header.getName()
                                                     << " has " << payload << " bytes");
        // Any nonzero byte becomes true. Copying raw bytes into bool objects could give them
        // values a bool may not hold.
        if (dt.getPod() == Util::kBooleanPOD)
        {
            bool* b = static_cast<bool*>(out);
            for (std::uint64_t i = 0; i < payload; ++i)
            {
                b[i] = p[i] != 0;
            }
            return;
        }
        std::memcpy(out, p, static_cast<std::size_t>(payload));
    }

    bool getKey(AbcA::index_t index, AbcA::ArraySampleKey& key) override
    {
        Ogawa::IDataPtr d = sampleData(index);
        // The digest is taken as stored, not computed again. For strings numBytes is the stored
        // size, terminators included.
        key.numBytes = d->getSize() - 16;
        key.origPOD = key.readPOD = data_.header.getDataType().getPod();
        std::memcpy(key.digest.words, d->bytes(), 16);
        return true;
    }

private:
    Ogawa::IDataPtr sampleData(AbcA::index_t index)
    {
        const std::size_t stored = StoredIndex(data_, index);
        Ogawa::IDataPtr d = group_->getData(stored);
        ABCA_ASSERT(d && d->getSize() >= 16, "Corrupt archive: sample " << index << " of " << data_.header.getName()
                                                                        << " is missing");
        return d;
    }

    Ogawa::IGroupPtr group_;
    PropertyHeaderData data_;
};

// Reads array samples. Each stored sample takes two neighbouring children of the group, the values
// and then the dimensions; read fetches and checks both for the public methods.
class AprImpl : public AbcA::ArrayPropertyReader
{
public:
    AprImpl(Ogawa::IGroupPtr group, const PropertyHeaderData& data) : group_(std::move(group)), data_(data) {}

    const AbcA::PropertyHeader& getHeader() const override { return data_.header; }
    std::size_t getNumSamples() override { return data_.numSamples; }
    bool isConstant() override { return data_.firstChanged == 0 && data_.lastChanged == 0; }
    std::size_t getNumChangedSamples() override
    {
        return std::min<std::size_t>(data_.numSamples, std::size_t(data_.lastChanged) + 1);
    }
    bool isScalarLike() override { return data_.isScalarLike; }

    void getSample(AbcA::index_t index, AbcA::ArraySamplePtr& out) override
    {
        Ogawa::IDataPtr d;
        AbcA::Dimensions dims;
        read(index, d, dims);
        const AbcA::DataType& dt = data_.header.getDataType();
        // Sized from dimensions that read has already compared with the stored bytes, so a corrupt
        // shape is refused before this allocation.
        out = AbcA::AllocateArraySample(dt, dims);
        const std::uint64_t numPods = dims.numPoints() * dt.getExtent();
        // An empty sample may have a zero-length block without a digest, so bytes() + 16 below
        // must not be formed for it.
        if (numPods == 0)
        {
            return;
        }
        const unsigned char* p = d->bytes() + 16;
        const std::uint64_t payload = d->getSize() - 16;
        // The sample was allocated just above and nobody else has it yet, so filling it through
        // the const accessor is allowed.
        void* dst = const_cast<void*>(out->getData());
        if (IsStringPod(dt.getPod()))
        {
            ReadStrings(p, payload, dt.getPod(), numPods, dst);
        }
        else if (dt.getPod() == Util::kBooleanPOD)
        {
            bool* b = static_cast<bool*>(dst);
            for (std::uint64_t i = 0; i < payload; ++i)
            {
                b[i] = p[i] != 0;
            }
        }
        else
        {
            std::memcpy(dst, p, static_cast<std::size_t>(payload));
        }
    }

    bool getKey(AbcA::index_t index, AbcA::ArraySampleKey& key) override
    {
        Ogawa::IDataPtr d;
        AbcA::Dimensions dims;
        read(index, d, dims);
        // An empty block has no digest; its key gets size 0 and the default digest.
        key.numBytes = d->getSize() >= 16 ? d->getSize() - 16 : 0;
        key.origPOD = key.readPOD = data_.header.getDataType().getPod();
        key.digest = Util::Digest();
        if (d->getSize() >= 16)
        {
            std::memcpy(key.digest.words, d->bytes(), 16);
        }
        return true;
    }

    void getDimensions(AbcA::index_t index, AbcA::Dimensions& out) override
    {
        Ogawa::IDataPtr d;
        read(index, d, out);
    }

private:
    // Finds the data and dimensions of a sample and checks that they agree.
    void read(AbcA::index_t index, Ogawa::IDataPtr& d, AbcA::Dimensions& dims)
    {
        const std::size_t stored = StoredIndex(data_, index);
        // Stored sample 2 has its values in child 4 and its dimensions in child 5.
        d = group_->getData(2 * stored);
        Ogawa::IDataPtr dimsData = group_->getData(2 * stored + 1);
        ABCA_ASSERT(d && dimsData, "Corrupt archive: sample " << index << " of " << data_.header.getName()
                                                              << " is missing");
        const AbcA::DataType& dt = data_.header.getDataType();
        const PlainOldDataType pod = dt.getPod();
        // A block is either empty or starts with a full digest; sizes 1 to 15 fit neither.
        ABCA_ASSERT(d->getSize() == 0 || d->getSize() >= 16,
                    "Corrupt archive: sample " << index << " of " << data_.header.getName() << " has no digest");
        const std::uint64_t payload = d->getSize() == 0 ? 0 : d->getSize() - 16;
        const unsigned char* p = d->getSize() == 0 ? nullptr : d->bytes() + 16;

        std::uint64_t numPods = 0;
        // Strings vary in length, so their number comes from the terminators and not from the byte
        // count.
        if (IsStringPod(pod))
        {
            numPods = CountStrings(p, payload, pod);
        }
        else
        {
            const std::uint64_t podBytes = Util::PODNumBytes(pod);
            ABCA_ASSERT(payload % podBytes == 0, "Corrupt archive: sample of " << data_.header.getName()
                                                                               << " is not whole elements");
            numPods = payload / podBytes;
        }

        // No stored dimensions means rank 1, with the length derived from the data: 36 bytes of
        // float32 with extent 3 are 9 PODs, hence 3 points. The extent is not 0, which readHeaders
        // has checked.
        if (dimsData->getSize() == 0)
        {
            ABCA_ASSERT(numPods % dt.getExtent() == 0, "Corrupt archive: sample of " << data_.header.getName()
                                                                                     << " is not whole elements");
            dims = AbcA::Dimensions(numPods / dt.getExtent());
            return;
        }
        ABCA_ASSERT(dimsData->getSize() % 8 == 0, "Corrupt archive: bad dimensions of " << data_.header.getName());
        const std::size_t rank = static_cast<std::size_t>(dimsData->getSize() / 8);
        std::vector<std::uint64_t> values(rank);
        std::memcpy(values.data(), dimsData->bytes(), rank * 8);
        // Dividing numPods by v before multiplying keeps the product from overflowing. With 12
        // PODs, dimensions {4, 5} fail at the second step, as 4 > 12 / 5 = 2.
        std::uint64_t points = 1;
        for (std::uint64_t v : values)
        {
            ABCA_ASSERT(v == 0 || points <= numPods / v, "Corrupt archive: dimensions of " << data_.header.getName()
                                                                                           << " exceed the data");
            points *= v;
        }
        // The loop only limits the product from above; this requires the exact number, counted in
        // PODs and therefore with the extent.
        ABCA_ASSERT(points * dt.getExtent() == numPods,
                    "Corrupt archive: dimensions of " << data_.header.getName() << " do not match the data");
        dims = AbcA::Dimensions(std::move(values));
    }

    Ogawa::IGroupPtr group_;
    PropertyHeaderData data_;
};

// Reads one compound: a group for each property in header order, then a data block with all the
// headers. Property readers are made on first request and cached by index.
class CprImpl : public AbcA::CompoundPropertyReader
{
public:
    // Like OrImpl, built with the archive mutex held. The depth goes on from the object or
    // compound above, so both kinds of nesting share one limit.
    CprImpl(ArImpl& archive, Ogawa::IGroupPtr group, AbcA::PropertyHeader header, int depth)
        : archive_(archive), group_(std::move(group)), header_(std::move(header)), depth_(depth)
    {
        ABCA_ASSERT(depth_ < kMaxDepth, "Corrupt archive: properties nested too deeply");
        archive_.claimGroup(group_->getPos());
        readHeaders();
    }

    const AbcA::PropertyHeader& getHeader() const override { return header_; }
    std::size_t getNumProperties() override { return headers_.size(); }
    const AbcA::PropertyHeader& getPropertyHeader(std::size_t index) override
    {
        ABCA_ASSERT(index < headers_.size(), "Out of range property index: " << index);
        return headers_[index].header;
    }
    const AbcA::PropertyHeader* getPropertyHeader(const std::string& name) override
    {
        const std::size_t i = find(name);
        return i < headers_.size() ? &headers_[i].header : nullptr;
    }
    AbcA::ScalarPropertyReaderPtr getScalarProperty(const std::string& name) override
    {
        const std::size_t i = find(name);
        // An unknown name and a property of another kind both give an empty pointer, not an error.
        if (i >= headers_.size() || !headers_[i].header.isScalar())
        {
            return {};
        }
        // find needs no lock, since the headers and names are fixed after construction; only the
        // cache and the new reader do.
        std::lock_guard<std::mutex> lock(archive_.mutex());
        if (!scalars_[i])
        {
            scalars_[i] = std::make_unique<SprImpl>(childGroup(i), headers_[i]);
        }
        return archive_.share(scalars_[i].get());
    }
    AbcA::ArrayPropertyReaderPtr getArrayProperty(const std::string& name) override
    {
        const std::size_t i = find(name);
        if (i >= headers_.size() || !headers_[i].header.isArray())
        {
            return {};
        }
        std::lock_guard<std::mutex> lock(archive_.mutex());
        if (!arrays_[i])
        {
            arrays_[i] = std::make_unique<AprImpl>(childGroup(i), headers_[i]);
        }
        return archive_.share(arrays_[i].get());
    }
    AbcA::CompoundPropertyReaderPtr getCompoundProperty(const std::string& name) override
    {
        const std::size_t i = find(name);
        if (i >= headers_.size() || !headers_[i].header.isCompound())
        {
            return {};
        }
        std::lock_guard<std::mutex> lock(archive_.mutex());
        if (!compounds_[i])
        {
            // The new reader claims its group and parses its headers while the lock is held, so a
            // damaged nested compound throws here and its slot stays null.
            compounds_[i] = std::make_unique<CprImpl>(archive_, childGroup(i), headers_[i].header, depth_ + 1);
        }
        return archive_.share(compounds_[i].get());
    }

private:
    std::size_t find(const std::string& name) const
    {
        auto it = byName_.find(name);
        // headers_.size() stands for not found.
        return it == byName_.end() ? headers_.size() : it->second;
    }

    Ogawa::IGroupPtr childGroup(std::size_t i) const
    {
        Ogawa::IGroupPtr g = group_->getGroup(i);
        ABCA_ASSERT(g, "Corrupt archive: property " << headers_[i].header.getName() << " is not a group");
        return g;
    }

    void readHeaders();

    ArImpl& archive_;
    Ogawa::IGroupPtr group_;
    AbcA::PropertyHeader header_;
    int depth_;
    std::vector<PropertyHeaderData> headers_;
    std::map<std::string, std::size_t> byName_;
    // The three caches are all indexed by property number. In each position only the one that fits
    // the property's kind is ever filled.
    std::vector<std::unique_ptr<SprImpl>> scalars_;
    std::vector<std::unique_ptr<AprImpl>> arrays_;
    std::vector<std::unique_ptr<CprImpl>> compounds_;
};

// Parses the header records one after another. Their fields have no fixed offsets: the info word
// sets the width of the numbers and which of them are present, so the order of reads must not
// change.
void CprImpl::readHeaders()
{
    const std::size_t n = group_->getNumChildren();
    if (n == 0)
    {
        return;
    }
    Ogawa::IDataPtr data = group_->getData(n - 1);
    ABCA_ASSERT(data, "Corrupt archive: compound " << header_.getName() << " has no property headers");
    ByteReader r(data->bytes(), data->getSize());
    while (!r.atEnd())
    {
        // n - 1 is the number of property groups, the last child being this block.
        ABCA_ASSERT(headers_.size() < n - 1, "Corrupt archive: more property headers than property groups");
        PropertyHeaderData h;
        const std::uint32_t info = r.u32(4);
        const std::uint32_t hint = (info & PropertyInfo::kSizeHintMask) >> 2;
        ABCA_ASSERT(hint < 3, "Corrupt archive: bad size hint in a property header");
        // The hint picks the width of the counts, indices and lengths in this record: 0, 1 and 2
        // mean 1, 2 and 4 bytes.
        const std::uint32_t width = hint == 0 ? 1 : hint == 1 ? 2 : 4;
        const std::uint32_t ptype = info & PropertyInfo::kTypeMask;
        // For an info word of 0x0ff03000 this gives 0xff, inline metadata, and the extent below is
        // 3.
        const std::uint32_t mdIndex = (info & PropertyInfo::kMetaDataIndexMask) >> 20;

        AbcA::TimeSamplingPtr ts;
        AbcA::DataType dt;
        // Compounds store none of the following fields; their record goes straight on to the name.
        if (ptype != 0)
        {
            // The low bit is set for type 3, an array with one element per sample, and for type 1,
            // a scalar.
            h.isScalarLike = (info & 1) != 0;
            h.isHomogenous = (info & PropertyInfo::kHomogenous) != 0;
            const std::uint32_t pod = (info & PropertyInfo::kPodMask) >> 4;
            const std::uint32_t extent = (info & PropertyInfo::kExtentMask) >> 12;
            // Checked before the cast, so that the enum holds a known type when PODNumBytes is
            // asked for its size.
            ABCA_ASSERT(pod < Util::kNumPlainOldDataTypes, "Corrupt archive: unknown POD type " << pod);
            ABCA_ASSERT(extent > 0, "Corrupt archive: property with extent 0");
            dt = AbcA::DataType(static_cast<PlainOldDataType>(pod), static_cast<std::uint8_t>(extent));
            h.numSamples = r.u32(width);
            if (info & PropertyInfo::kConstant)
            {
                h.firstChanged = 0;
                h.lastChanged = 0;
            }
            else if (info & PropertyInfo::kHasFirstLastChanged)
            {
                h.firstChanged = r.u32(width);
                h.lastChanged = r.u32(width);
            }
            else if (h.numSamples > 0)
            {
                // Without a stored range each sample counts as changed: 10 samples give 1 to 9,
                // which StoredIndex maps to stored 1 to 9, with sample 0 at 0.
                h.firstChanged = 1;
                h.lastChanged = h.numSamples - 1;
            }
            // StoredIndex subtracts firstChanged from lastChanged without checking, so the order
            // has to be settled here.
            ABCA_ASSERT(h.firstChanged <= h.lastChanged && (h.numSamples == 0 ? h.lastChanged == 0
                                                                               : h.lastChanged < h.numSamples),
                        "Corrupt archive: bad changed-sample range in a property header");
            // Without the bit the property uses sampling 0, which exists because the archive
            // constructor refuses an empty table.
            std::uint32_t tsIndex = 0;
            if (info & PropertyInfo::kHasTimeSamplingIndex)
            {
                tsIndex = r.u32(width);
            }
            // Refuses an index past the table. It takes no lock, which matters because the archive
            // mutex is already held here.
            ts = archive_.getTimeSampling(tsIndex);
        }
        const std::uint32_t nameSize = r.u32(width);
        const std::string name = r.str(nameSize);
        AbcA::MetaData md;
        if (mdIndex == PropertyInfo::kInlineMetaData)
        {
            // The length has the record's own width here, unlike in object headers, where it is 4
            // bytes.
            const std::uint32_t mdSize = r.u32(width);
            md = ReadMetaDataString(r.str(mdSize));
        }
        else
        {
            md = archive_.indexedMetaData(mdIndex);
        }
        if (ptype == 0)
        {
            h.header = AbcA::PropertyHeader(name, md);
        }
        else
        {
            // Types 2 and 3 both become array properties; isScalarLike keeps the difference.
            h.header = AbcA::PropertyHeader(name, ptype == 1 ? AbcA::kScalarProperty : AbcA::kArrayProperty, md, dt,
                                            ts);
        }
        // Writers refuse duplicate names; a file that has them is damaged.
        ABCA_ASSERT(byName_.emplace(name, headers_.size()).second,
                    "Corrupt archive: two properties named " << name << " in " << header_.getName());
        headers_.push_back(std::move(h));
    }
    // Equal counts let childGroup use a header's index directly as its group index.
    ABCA_ASSERT(headers_.size() == n - 1, "Corrupt archive: fewer property headers than property groups");
    scalars_.resize(headers_.size());
    arrays_.resize(headers_.size());
    compounds_.resize(headers_.size());
}

// Builds the property compound on first use. It has an empty name and carries the object's
// metadata.
AbcA::CompoundPropertyReaderPtr OrImpl::getProperties()
{
    std::lock_guard<std::mutex> lock(archive_.mutex());
    if (!properties_)
    {
        // An object group with no children is accepted and given an empty compound, whereas a
        // first child that is not a group is corruption.
        Ogawa::IGroupPtr g = group_->getNumChildren() > 0 ? group_->getGroup(0) : Ogawa::IGroupPtr();
        ABCA_ASSERT(g || group_->getNumChildren() == 0,
                    "Corrupt archive: properties of " << header_.getFullName() << " are not a group");
        if (!g)
        {
            g = std::make_shared<Ogawa::IGroup>(nullptr, 0);
        }
        properties_ = std::make_unique<CprImpl>(archive_, g, AbcA::PropertyHeader("", header_.getMetaData()),
                                                depth_ + 1);
    }
    return archive_.share(properties_.get());
}

// Reads the tables that later parsing needs, before any object exists. Objects wait for getTop,
// since share needs an archive already owned by a shared_ptr.
ArImpl::ArImpl(const std::string& name, std::unique_ptr<Ogawa::IArchive> archive)
    : name_(name), archive_(std::move(archive))
{
    Ogawa::IGroupPtr root = archive_->getGroup();
    // Children are, in order, file version, library version, top object, archive metadata, time
    // samplings and indexed metadata. Checking their kinds first is what lets the code below use
    // them without null tests.
    ABCA_ASSERT(root->getNumChildren() >= 6 && root->isChildData(0) && root->isChildData(1) &&
                    root->isChildGroup(2) && root->isChildData(3) && root->isChildData(4) && root->isChildData(5),
                "Not an Alembic archive: the Ogawa root is not laid out as one");

    Ogawa::IDataPtr versionData = root->getData(0);
    ABCA_ASSERT(versionData->getSize() == 4, "Not an Alembic archive: no file version");
    std::memcpy(&version_, versionData->bytes(), 4);
    // kOgawaFileVersion is 0, so at present only version 0 passes.
    ABCA_ASSERT(version_ >= 0 && version_ <= kOgawaFileVersion, "Unsupported file version detected: " << version_);
    Ogawa::IDataPtr libData = root->getData(1);
    // Another size is tolerated and leaves the library version at 0.
    if (libData->getSize() == 4)
    {
        std::memcpy(&libraryVersion_, libData->bytes(), 4);
    }

    Ogawa::IDataPtr mdData = root->getData(3);
    metaData_ = ReadMetaDataString(
        std::string(reinterpret_cast<const char*>(mdData->bytes()), static_cast<std::size_t>(mdData->getSize())));

    Ogawa::IDataPtr tsData = root->getData(4);
    ByteReader ts(tsData->bytes(), tsData->getSize());
    // Each record is the sample maximum, the time per cycle, a count and that many times. A
    // uniform sampling takes 4 + 8 + 4 + 8 = 24 bytes.
    while (!ts.atEnd())
    {
        const std::uint32_t maxSamples = ts.u32(4);
        const double tpc = ts.f64();
        const std::uint32_t numStored = ts.u32(4);
        // Checked before the vector is allocated. The remaining bytes are divided because
        // multiplying a 32-bit count by 8 could wrap.
        ABCA_ASSERT(numStored > 0 && numStored <= ts.remaining() / 8, "Corrupt archive: bad time sampling");
        std::vector<double> times(numStored);
        for (auto& t : times)
        {
            t = ts.f64();
        }
        AbcA::TimeSamplingType type;
        // An exact comparison works because the marker is a fixed constant, not a computed time.
        if (tpc == AbcA::TimeSamplingType::AcyclicTimePerCycle())
        {
            type = AbcA::TimeSamplingType(AbcA::TimeSamplingType::kAcyclic);
        }
        else
        {
            ABCA_ASSERT(tpc > 0.0 && tpc < AbcA::TimeSamplingType::AcyclicTimePerCycle(),
                        "Corrupt archive: bad time per cycle " << tpc);
            type = numStored == 1 ? AbcA::TimeSamplingType(tpc) : AbcA::TimeSamplingType(numStored, tpc);
        }
        // The TimeSampling constructor also requires rising times, so an unordered list makes
        // opening fail.
        timeSamplings_.push_back(std::make_shared<AbcA::TimeSampling>(type, std::move(times)));
        maxSamples_.push_back(maxSamples);
    }
    ABCA_ASSERT(!timeSamplings_.empty(), "Corrupt archive: no time sampling");

    // Index 0 means no metadata and is not in the file, so the first stored entry becomes index 1.
    // Headers depend on this numbering.
    indexedMetaData_.emplace_back();
    Ogawa::IDataPtr imd = root->getData(5);
    ByteReader im(imd->bytes(), imd->getSize());
    while (!im.atEnd())
    {
        // A one-byte length limits each shared entry to 255 bytes.
        const std::uint32_t size = im.u32(1);
        indexedMetaData_.push_back(ReadMetaDataString(im.str(size)));
    }
}

AbcA::ObjectReaderPtr ArImpl::getTop()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!top_)
    {
        // The top object carries the archive's metadata and starts the depth count at 0. If its
        // constructor throws, top_ stays null.
        top_ = std::make_unique<OrImpl>(*this, archive_->getGroup()->getGroup(2), AbcA::ObjectHeader("ABC", "/", metaData_), 0);
    }
    return share(top_.get());
}

// Walks from the top, one name at a time: "/a/b" asks for "a", then for "b" in the result.
// getChild resolves instances on the way, so a path may lead through one. An unknown name yields
// an empty pointer and ends the loop.
AbcA::ObjectReaderPtr ArImpl::findObject(const std::string& path)
{
    AbcA::ObjectReaderPtr obj = getTop();
    std::size_t start = 1;
    while (obj && start < path.size())
    {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
        {
            end = path.size();
        }
        obj = obj->getChild(path.substr(start, end - start));
        start = end + 1;
    }
    return obj;
}

} // namespace

AbcCoreAbstract::ArchiveReaderPtr ReadArchive::operator()(const std::string& fileName) const
{
    // Errors from either constructor reach the caller as exceptions; a null pointer is not
    // returned.
    return std::make_shared<ArImpl>(fileName, std::make_unique<Ogawa::IArchive>(fileName));
}

AbcCoreAbstract::ArchiveReaderPtr ReadArchive::operator()(const void* data, std::size_t size) const
{
    // With no file name to report, getName answers "<memory>".
    return std::make_shared<ArImpl>("<memory>", std::make_unique<Ogawa::IArchive>(data, size));
}

} // namespace Alembic::AbcCoreOgawa
