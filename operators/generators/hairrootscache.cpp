/*
 * Packs the root data of a hair into six flat arrays and moves them to and from an Ogawa archive.
 * Guide lists differ in length, so collecting appends them to one index array and one weight array
 * and records where each strand starts. Writer and reader meet through the same six property
 * names, which have to change together. Reading checks the container, the schema and the property
 * types, while agreement between the array lengths is tested by the separate validation, which the
 * caller runs. Forgetting a state clears its tables first and then uses a full read to decide
 * whether the file may be deleted.
 */
#include "operators/generators/hairrootscache.h"

#include <exception>

#include "deps/alembic/AbcCoreFactory/All.h"
#include "deps/alembic/AbcCoreOgawa/All.h"
#include "nativetools/log.h"
#include "nativetools/paths.h"
#include "nativetools/stringtools.h"
#include "operators/generators/hairrootscacheschema.h"

namespace Tavrin::Plugins::Kavrilon {

namespace Abc = Alembic::Abc;
using Tavrin::Kavrilon::GuideDependencyEntry;
using Tavrin::Kavrilon::MeshSurfacePosition;
using Tavrin::Kavrilon::VariableGuideDependenciesOutput;
using StrandDataKind = IHair::StrandDataKind;

namespace {

// The reader accepts the single top object under whatever name it has, so neither string takes
// part in recognising a file.
constexpr const char* ApplicationWriter = "Kavrilon Alembic Hair Root Exporter";
constexpr const char* ObjectName = "KavrilonHairRoots";

// The forwarding reference lets a property built inside the call be passed directly; the temporary
// handle lives just long enough to take its one sample.
template <class Property, class T>
void SetSample(Property&& property, const std::vector<T>& values)
{
    property.set(values);
}

// Copies the first sample; false when the property is not valid.
template <class Property, class T>
bool ReadSample(const Property& property, std::vector<T>& out)
{
    if (!property.valid())
        return false;
    out.clear();
    // A property without samples counts as an empty array, not as a failure, which is why out is
    // cleared before this test.
    if (property.getNumSamples() == 0)
        return true;
    auto sample = property.getValue(Abc::ISampleSelector(static_cast<Abc::index_t>(0)));
    if (!sample)
        return false;
    const size_t count = sample->size();
    out.reserve(count);
    for (size_t i = 0; i < count; ++i)
        out.push_back((*sample)[i]);
    return true;
}

}  // namespace

HairRootsCacheArrays CollectHairRootsCacheArrays(const IHair& hair)
{
    HairRootsCacheArrays arrays;
    // A negative count is treated as no strands, so the casts to size_t below cannot turn it into
    // a huge size.
    const int32_t n = std::max(0, hair.GetStrandCount());
    std::vector<MeshSurfacePosition> positions(static_cast<size_t>(n));
    if (n > 0)
        hair.GetSurfaceDependencies(0, n, positions.data());
    // This total only sizes the reserves below. If the query fails, 0 costs some reallocations but
    // loses no entries.
    int32_t total = 0;
    if (n == 0 || !hair.GetStrandData(StrandDataKind::GuideDependencyEntryCount, 0, n, &total) || total < 0)
        total = 0;
    arrays.guideIndices.reserve(static_cast<size_t>(total));
    arrays.guideWeights.reserve(static_cast<size_t>(total));
    arrays.faces.resize(static_cast<size_t>(n));
    arrays.barycentricCoordinates.resize(static_cast<size_t>(n));
    arrays.guideOffsets.resize(static_cast<size_t>(n));
    arrays.strandIds.resize(static_cast<size_t>(n));
    std::vector<int32_t> ids(static_cast<size_t>(n));
    const bool hasIds = hair.HasStrandIds() && n > 0 && hair.GetStrandIds(0, n, ids.data());
    std::vector<GuideDependencyEntry> entries;
    for (int32_t i = 0; i < n; ++i) {
        arrays.faces[static_cast<size_t>(i)] = positions[static_cast<size_t>(i)].faceIndex;
        arrays.barycentricCoordinates[static_cast<size_t>(i)] = positions[static_cast<size_t>(i)].barycentricCoordinate;
        // Taken before the strand's own entries are appended, so it is the start of its list.
        // Guide counts of 2, 0 and 3 give offsets 0, 2 and 2: an empty list shares its offset with
        // the next strand, and the last list ends at the size of guideIndices.
        arrays.guideOffsets[static_cast<size_t>(i)] = static_cast<int32_t>(arrays.guideIndices.size());
        int32_t c = 0;
        if (!hair.GetStrandData(StrandDataKind::GuideDependencyEntryCount, i, 1, &c) || c < 0)
            c = 0;
        // The resize has to come before out takes entries.data(), since growing the vector can
        // move its buffer.
        entries.resize(static_cast<size_t>(c));
        int32_t offset = 0;
        VariableGuideDependenciesOutput out{&offset, c, entries.data()};
        if (c > 0 && hair.GetStrandData(StrandDataKind::VariableGuideDependencies, i, 1, &out))
            for (const GuideDependencyEntry& entry : entries) {
                arrays.guideIndices.push_back(entry.guideIndex);
                arrays.guideWeights.push_back(entry.weight);
            }
        // Ids are taken for the whole hair or not at all: if the one query above fails, every
        // strand gets its position as its id.
        arrays.strandIds[static_cast<size_t>(i)] = hasIds ? ids[static_cast<size_t>(i)] : i;
    }
    return arrays;
}

bool ValidateHairRootsCacheArrays(const HairRootsCacheArrays& arrays)
{
    // The number of faces is the strand count that the other arrays are measured against. Longer
    // coordinate, id and offset arrays pass, and their surplus is not looked at.
    const size_t d = arrays.faces.size();
    const size_t entries = arrays.guideIndices.size();
    if (arrays.barycentricCoordinates.size() < d) {
        TAVRIN_LOG_WARNING("Hair roots cache: {} coordinates for {} strands", arrays.barycentricCoordinates.size(), d);
        return false;
    }
    if (!arrays.strandIds.empty() && arrays.strandIds.size() < d) {
        TAVRIN_LOG_WARNING("Hair roots cache: {} strand ids for {} strands", arrays.strandIds.size(), d);
        return false;
    }
    if (arrays.guideWeights.size() != entries) {
        TAVRIN_LOG_WARNING("Hair roots cache: {} guide weights for {} guide entries", arrays.guideWeights.size(), entries);
        return false;
    }
    // Offsets and strand indices are 32-bit, so both counts must fit before anything addresses the
    // arrays with them.
    if (entries > static_cast<size_t>(INT32_MAX) || d > static_cast<size_t>(INT32_MAX)) {
        TAVRIN_LOG_WARNING("Hair roots cache: too many entries");
        return false;
    }
    if (arrays.guideOffsets.empty()) {
        // Dividing the entries avoids the overflow that multiplying d by three could cause. With 7
        // entries, 7 / 3 is 2, so two strands pass and three are refused.
        if (entries / 3 < d) {
            TAVRIN_LOG_WARNING("Hair roots cache: {} guide entries for {} strands of three entries", entries, d);
            return false;
        }
        return true;
    }
    if (arrays.guideOffsets.size() < d) {
        TAVRIN_LOG_WARNING("Hair roots cache: {} guide offsets for {} strands", arrays.guideOffsets.size(), d);
        return false;
    }
    // The comparison runs in 64 bits so that signed offsets and the unsigned entry count meet in
    // one type. With 5 entries, offsets 0, 2, 2 pass, while 0, 3, 2 fail at strand 2. An offset
    // equal to the entry count is allowed: it belongs to a strand at the end without guides.
    int64_t previous = 0;
    for (size_t i = 0; i < d; ++i) {
        const int64_t offset = arrays.guideOffsets[i];
        if ((i == 0 && offset != 0) || offset < previous || offset > static_cast<int64_t>(entries)) {
            TAVRIN_LOG_WARNING("Hair roots cache: guide offset {} of strand {} is out of order", offset, i);
            return false;
        }
        previous = offset;
    }
    return true;
}

bool WriteHairRootsCacheFile(const std::wstring& filePath, const HairRootsCacheArrays& arrays)
{
    try {
        // The throw policy turns Alembic errors into exceptions, which the handler below logs and
        // reports as false.
        Abc::OArchive archive = Abc::CreateArchiveWithInfo(Alembic::AbcCoreOgawa::WriteArchive(), ToNarrowString(filePath),
                                                           ApplicationWriter, "", Abc::ErrorHandler::kThrowPolicy);
        if (!archive.valid())
            return false;
        {
            // The inner block releases the object and its schema before the archive is closed,
            // because Alembic writers finish their data when their last handle goes away.
            OHairRoots roots(archive.getTop(), ObjectName);
            OHairRootsSchema& schema = roots.getSchema();
            std::vector<Abc::V3f> coordinates;
            coordinates.reserve(arrays.barycentricCoordinates.size());
            for (const Vector3& c : arrays.barycentricCoordinates)
                coordinates.emplace_back(c.x(), c.y(), c.z());
            SetSample(Abc::OInt32ArrayProperty(schema, ".StrandFaces"), arrays.faces);
            SetSample(Abc::OInt32ArrayProperty(schema, ".StrandIds"), arrays.strandIds);
            // The reader opens this property as IV3fArrayProperty, and Alembic's type matching
            // compares the interpretation as well as the data type.
            Abc::MetaData vector;
            vector.set("interpretation", "vector");
            SetSample(Abc::OV3fArrayProperty(schema, ".StrandCoordinates", vector), coordinates);
            SetSample(Abc::OInt32ArrayProperty(schema, ".GuideIndices"), arrays.guideIndices);
            SetSample(Abc::OInt32ArrayProperty(schema, ".GuideOffsets"), arrays.guideOffsets);
            SetSample(Abc::OFloatArrayProperty(schema, ".GuideWeights"), arrays.guideWeights);
        }
        // Only a completed file counts as written; a failed one leaves the previous cache in place.
        return archive.close();
    } catch (const std::exception& error) {
        TAVRIN_LOG_ERROR("Cannot write the hair roots cache: {}", error.what());
        return false;
    }
}

bool ReadHairRootsCacheFile(const std::wstring& filePath, HairRootsCacheArrays& arrays)
{
    try {
        Alembic::AbcCoreFactory::IFactory factory;
        Alembic::AbcCoreFactory::IFactory::CoreType type = Alembic::AbcCoreFactory::IFactory::kUnknown;
        Abc::IArchive archive = factory.getArchive(ToNarrowString(filePath), type);
        // The factory fills in type while opening, so it can only be tested after getArchive. An
        // HDF5 archive may open correctly and is still refused here.
        if (type != Alembic::AbcCoreFactory::IFactory::kOgawa || !archive.valid())
            return false;
        Abc::IObject top = archive.getTop();
        if (top.getNumChildren() != 1)
            return false;
        const Abc::ObjectHeader& header = top.getChildHeader(0);
        // The schema is recognised either by Alembic's own match or by the full object title
        // stored under "schema".
        if (!IHairRoots::matches(header.getMetaData()) &&
            header.getMetaData().get("schema") != IHairRoots::getSchemaObjTitle())
            return false;
        // The metadata was tested just above, so matching is switched off here; a strict match
        // could throw for an object accepted by its title alone.
        IHairRoots roots(Abc::IObject(top, header.getName()), Abc::kWrapExisting, Abc::kNoMatching);
        IHairRootsSchema& schema = roots.getSchema();
        // Everything is read into a local set and moved out at the end, so a failure at the sixth
        // property still leaves the caller's arrays as they were.
        HairRootsCacheArrays read;
        std::vector<Abc::V3f> coordinates;
        const bool ok = ReadSample(Abc::IInt32ArrayProperty(schema, ".StrandFaces"), read.faces) &&
                        ReadSample(Abc::IInt32ArrayProperty(schema, ".StrandIds"), read.strandIds) &&
                        ReadSample(Abc::IV3fArrayProperty(schema, ".StrandCoordinates"), coordinates) &&
                        ReadSample(Abc::IInt32ArrayProperty(schema, ".GuideIndices"), read.guideIndices) &&
                        ReadSample(Abc::IInt32ArrayProperty(schema, ".GuideOffsets"), read.guideOffsets) &&
                        ReadSample(Abc::IFloatArrayProperty(schema, ".GuideWeights"), read.guideWeights);
        if (!ok)
            return false;
        read.barycentricCoordinates.reserve(coordinates.size());
        for (const Abc::V3f& c : coordinates)
            read.barycentricCoordinates.emplace_back(c.x, c.y, c.z);
        arrays = std::move(read);
        return true;
    } catch (const std::exception& error) {
        // Logged as verbose because testing an unrelated file is a normal use of this function and
        // ends here.
        TAVRIN_LOG_VERBOSE("Not a hair roots cache: {}", error.what());
        return false;
    }
}

bool IsHairRootsCacheFile(const std::wstring& filePath)
{
    if (filePath.empty() || !FileExists(filePath))
        return false;
    // The test is a complete read whose result is thrown away, so its cost grows with the size of
    // the cache.
    HairRootsCacheArrays arrays;
    return ReadHairRootsCacheFile(filePath, arrays);
}

void HairRootsCacheState::Forget()
{
    // The tables are emptied even when there is no file to delete. The path, the guide count and
    // the remember flag keep their values.
    tables = HairRootsCacheArrays();
    if (cacheFilePath.empty() || !FileExists(cacheFilePath))
        return;
    if (!IsHairRootsCacheFile(cacheFilePath)) {
        TAVRIN_LOG_WARNING("'{}' is not a hair roots cache; it was left in place", ToNarrowString(cacheFilePath));
        return;
    }
    DeleteFile(cacheFilePath);
}

}  // namespace Tavrin::Plugins::Kavrilon
