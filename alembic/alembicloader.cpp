/*
 * Reads the curves objects of an Ogawa archive into flat arrays that join all their strands.
 * Walker first goes down the object tree, where LoadCurves checks each object and appends its
 * counts, ids, groups, widths and coordinates; ReadPoints then goes over the joined objects again
 * for channel data and points, one sample at a time. The two passes are needed because points are
 * stored sample after sample, so the total vertex count must be known before the second sample is
 * placed. The running vertex and strand totals serve as each object's offsets, which makes the
 * order of steps in LoadCurves matter. LoadHairFromAlembicFile uses the same path for the first
 * sample and passes the arrays to a hair.
 */
#include "alembic/alembicloader.h"

#include <algorithm>
#include <cwctype>
#include <exception>
#include <limits>
#include <numeric>

#include "deps/alembic/AbcCoreFactory/All.h"
#include "deps/alembic/AbcGeom/All.h"
#include "hair/hairbase.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/paths.h"
#include "nativetools/stringtools.h"

namespace Tavrin::Plugins::Kavrilon {

namespace Abc = Alembic::Abc;
namespace AbcGeom = Alembic::AbcGeom;
using Loaded = AlembicLoader::LoadedHair;

namespace {

// Data that is kept once for the whole load, such as counts, ids and widths, is read from sample 0
// through this selector.
const Abc::ISampleSelector kFirst(static_cast<Abc::index_t>(0));

// Reports a failed expectation under the given text. It returns nothing, so each caller decides
// whether to give up, as LoadCurves does, or to go on, as ReadUvs does.
void Report(const char* expression)
{
    ::Tavrin::Detail::ReportCheck(TAVRIN_SOURCE_LOCATION, expression, std::string());
}

// An integer array of one value per strand among props, int32 or uint32; false when absent.
bool ReadIntArray(const Abc::ICompoundProperty& props, const char* name, std::vector<int32_t>& out)
{
    // Cleared before any check, so a false result comes with an empty array and the caller can try
    // a second place with the same vector.
    out.clear();
    if (!props.valid())
        return false;
    const Abc::PropertyHeader* header = props.getPropertyHeader(name);
    if (header == nullptr || !header->isArray())
        return false;
    if (Abc::IInt32ArrayProperty::matches(*header)) {
        // Under the quiet policy a read error does not throw but leaves the sample null, which is
        // tested below.
        Abc::IInt32ArrayProperty property(props, name, Abc::ErrorHandler::kQuietNoopPolicy);
        Abc::Int32ArraySamplePtr sample;
        if (property.getNumSamples() > 0)
            property.get(sample, kFirst);
        if (!sample)
            return false;
        out.assign(sample->get(), sample->get() + sample->size());
        return true;
    }
    if (Abc::IUInt32ArrayProperty::matches(*header)) {
        Abc::IUInt32ArrayProperty property(props, name, Abc::ErrorHandler::kQuietNoopPolicy);
        Abc::UInt32ArraySamplePtr sample;
        if (property.getNumSamples() > 0)
            property.get(sample, kFirst);
        if (!sample)
            return false;
        out.resize(sample->size());
        // Keeps the bits, so 4294967295 becomes -1. This undoes the exporter, which stores signed
        // ids as unsigned values.
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<int32_t>((*sample)[i]);
        return true;
    }
    return false;
}

// Appends to out without clearing it, unlike ReadIntArray. The compound must be valid, which the
// caller checks first.
bool ReadStrings(const Abc::ICompoundProperty& props, const char* name, std::vector<std::wstring>& out)
{
    const Abc::PropertyHeader* header = props.getPropertyHeader(name);
    if (header == nullptr || !header->isArray() || !Abc::IStringArrayProperty::matches(*header))
        return false;
    Abc::IStringArrayProperty property(props, name, Abc::ErrorHandler::kQuietNoopPolicy);
    Abc::StringArraySamplePtr sample;
    if (property.getNumSamples() > 0)
        property.get(sample, kFirst);
    if (!sample)
        return false;
    for (size_t i = 0; i < sample->size(); ++i)
        out.push_back(Utf8ToUtf16((*sample)[i]));
    return true;
}

// Returns an invalid property when the name is absent or has another type. AppendData passes such
// entries over, so no error is needed here.
Abc::IFloatArrayProperty FloatArray(const Abc::ICompoundProperty& props, const char* name)
{
    const Abc::PropertyHeader* header = props.getPropertyHeader(name);
    if (header == nullptr || !header->isArray() || !Abc::IFloatArrayProperty::matches(*header))
        return {};
    return Abc::IFloatArrayProperty(props, name, Abc::ErrorHandler::kQuietNoopPolicy);
}

// The values of sample 0, indices applied; false, with a warning, when an index lies past them.
template <class Param, class Value>
bool ReadExpanded(const Param& param, const std::string& object, std::vector<Value>& out)
{
    typename Param::Sample sample;
    param.getIndexed(sample, kFirst);
    out.clear();
    // No values counts as success with an empty result; the callers then fill in zeros.
    if (!sample.getVals())
        return true;
    const auto& values = *sample.getVals();
    // Without an index list the values already stand one per element and are copied as they are.
    if (!sample.getIndices()) {
        out.assign(values.get(), values.get() + values.size());
        return true;
    }
    const auto& indices = *sample.getIndices();
    out.reserve(indices.size());
    for (size_t i = 0; i < indices.size(); ++i) {
        // Checked before each access, because the indices come from the file. Values 5, 7 with
        // indices 1, 1, 0 expand to 7, 7, 5; an index of 2 would drop the whole parameter and not
        // just that element.
        if (indices[i] >= values.size()) {
            TAVRIN_LOG_WARNING("Skipping {} of {}: index {} past its {} values", param.getName(), object,
                               indices[i], values.size());
            out.clear();
            return false;
        }
        out.push_back(values[indices[i]]);
    }
    return true;
}

// A curves object that joined the load, read again for its points and channel data.
struct Joined {
    AbcGeom::ICurvesSchema schema;
    std::string name;
    int32_t base = 0;
    // Points per sample according to the vertex counts. ReadPoints holds each sample of the object
    // against this number.
    int32_t total = 0;
    Abc::IFloatArrayProperty vertexData;
    Abc::IFloatArrayProperty strandData;
};

// Carries the state of one load. vertexCount in data and strandCount here are the totals of the
// objects joined so far, and joined keeps those objects in walk order, the order in which
// ReadPoints lays out points and channel values.
struct Walker {
    Loaded& data;
    const AlembicLoader::LoadOptions& options;
    bool firstSampleOnly;
    std::vector<Joined> joined;
    std::vector<double> times;  // one per loaded sample
    size_t strandCount = 0;

    // Goes depth first, taking an object's curves before its children. False from any level stops
    // the whole load.
    bool Walk(const Abc::IObject& object)
    {
        for (size_t i = 0; i < object.getNumChildren(); ++i) {
            const Abc::ObjectHeader& header = object.getChildHeader(i);
            const std::string schema = header.getMetaData().get("schema");
            Abc::IObject child(object, header.getName());
            // Only curves are loaded. The other schemas named below are merely passed through to
            // reach curves under them, and an object with any further schema is left out together
            // with its children.
            if (schema == "AbcGeom_Curve_v2") {
                if (!LoadCurves(AbcGeom::ICurves(child, Abc::kWrapExisting)))
                    return false;
            } else if (schema != "AbcGeom_Xform_v3" && schema != "AbcGeom_SubD_v1" && schema != "AbcGeom_PolyMesh_v1" &&
                       schema != "AbcGeom_NuPatch_v2" && schema != "AbcGeom_Points_v1") {
                continue;
            }
            if (!Walk(child))
                return false;
        }
        return true;
    }

    // Checks one object, then appends it. False fails the whole load, while true can also mean
    // that the object was skipped because its times differ. The arrays in data are not touched
    // until the checks have passed, so a skipped object leaves no trace in them.
    bool LoadCurves(const AbcGeom::ICurves& curves)
    {
        const std::string name = curves.getFullName();
        const AbcGeom::ICurvesSchema& schema = curves.getSchema();
        if (!curves.valid() || !schema.valid()) {
            Report("curves->valid()");
            return false;
        }
        Abc::Int32ArraySamplePtr counts;
        const Abc::IInt32ArrayProperty countsProperty = schema.getNumVerticesProperty();
        if (countsProperty.valid() && countsProperty.getNumSamples() > 0)
            countsProperty.get(counts, kFirst);
        if (!counts) {
            TAVRIN_LOG_ERROR("The curves {} have no readable vertex counts", name);
            return false;
        }
        if (counts->size() == 0) {
            TAVRIN_LOG_ERROR("Hair object in alembic archive does not have any vertices");
            return false;
        }
        // Summed in 64 bits, since counts that each fit in 32 bits can add up to more than 32 bits
        // hold.
        int64_t total = 0;
        for (size_t i = 0; i < counts->size(); ++i) {
            if ((*counts)[i] < 0) {
                TAVRIN_LOG_ERROR("The curves {} have a negative vertex count", name);
                return false;
            }
            total += (*counts)[i];
        }
        const Abc::IP3fArrayProperty positions = schema.getPositionsProperty();
        if (!positions.valid() || positions.getNumSamples() == 0) {
            TAVRIN_LOG_ERROR("The curves {} have no points", name);
            return false;
        }
        const size_t sampleCount = positions.getNumSamples();
        const size_t n = firstSampleOnly ? 1 : sampleCount;
        // Vertex indices are 32-bit, so the limit applies to all points over all samples read. One
        // million points fit with 2147 samples but not with 2148. The first half of the test also
        // makes the later casts of total to int32_t lossless.
        if (total + data.vertexCount > std::numeric_limits<int32_t>::max() ||
            static_cast<uint64_t>(total + data.vertexCount) * n > std::numeric_limits<int32_t>::max()) {
            TAVRIN_LOG_ERROR("The curves {} hold too many points", name);
            return false;
        }
        std::vector<double> objectTimes(n);
        const Abc::TimeSamplingPtr sampling = positions.getTimeSampling();
        // An object without a time sampling gets time 0 for each of its samples.
        for (size_t i = 0; i < n; ++i)
            objectTimes[i] = sampling ? sampling->getSampleTime(static_cast<Abc::index_t>(i)) : 0.0;
        if (!joined.empty()) {
            // Points are kept sample after sample, so a further object must share every sample time.
            const bool same = firstSampleOnly
                                  ? !(static_cast<float>(objectTimes[0]) < static_cast<float>(times.back()))
                                  : objectTimes.size() == times.size() &&
                                        std::equal(objectTimes.begin(), objectTimes.end(), times.begin(),
                                                   [](double a, double b) { return static_cast<float>(a) == static_cast<float>(b); });
            if (!same) {
                TAVRIN_LOG_WARNING("Skipping the curves {}: their sample times differ from those loaded", name);
                return true;
            }
        } else {
            // The first object to get this far sets the times that later ones are compared with.
            times = objectTimes;
        }
        // The per-vertex tables below are sized from the counts: they must first be held against
        // the points the file really holds, or a few bytes claiming millions of points take gigabytes.
        if (options.loadPositions || options.loadWidths || options.loadTextureCoordinates) {
            Abc::P3fArraySamplePtr first;
            positions.get(first, Abc::ISampleSelector(static_cast<Abc::index_t>(0)));
            if (!first || first->size() != static_cast<size_t>(total)) {
                TAVRIN_LOG_ERROR("The curves {} hold {} points in sample {} where their counts add up to {}", name,
                                 first ? first->size() : 0, 0, total);
                return false;
            }
        }
        // The number of samples in the file, even when only the first is loaded, so a caller can
        // learn how long the animation is.
        data.sampleCount = static_cast<int32_t>(sampleCount);
        // Both offsets have to be taken before the totals grow. After a first object with strands
        // of 3 and 4 points, the next one starts at vertex 7 and strand 2.
        const int32_t base = data.vertexCount;
        const size_t strandsBefore = strandCount;
        const size_t strands = counts->size();
        data.pointCounts.insert(data.pointCounts.end(), counts->get(), counts->get() + strands);
        data.vertexCount += static_cast<int32_t>(total);
        strandCount += strands;

        Joined entry{schema, name, base, static_cast<int32_t>(total), {}, {}};
        // The readers below expect vertexCount to include this object already: ReadWidths sizes
        // its array by it, and ReadUvs takes this object's point count as vertexCount minus base.
        ReadUserProperties(schema, entry, strandsBefore, strands);
        if (options.loadWidths)
            ReadWidths(schema, name, base, static_cast<int32_t>(total));
        if (options.loadTextureCoordinates)
            ReadUvs(schema, name, base, strandsBefore, strands);
        joined.push_back(std::move(entry));
        return true;
    }

    void ReadUserProperties(const AbcGeom::ICurvesSchema& schema, Joined& entry, size_t before, size_t strands)
    {
        const Abc::ICompoundProperty user = schema.getUserProperties();
        const Abc::ICompoundProperty arbitrary = schema.getArbGeomParams();
        if (user.valid()) {
            if (options.loadVertexChannels) {
                ReadStrings(user, "VertexChannelNames", data.vertexChannelNames);
                std::vector<int32_t> indices;
                if (ReadIntArray(user, "VertexChannelIndices", indices))
                    data.vertexChannelIndices = indices;
                // Only the property is kept here. Its values are read in ReadPoints, because they
                // are ordered by sample first and by object second.
                entry.vertexData = FloatArray(user, "VertexData");
            }
            if (options.loadStrandChannels) {
                ReadStrings(user, "StrandChannelNames", data.strandChannelNames);
                std::vector<int32_t> indices;
                if (ReadIntArray(user, "StrandChannelIndices", indices))
                    data.strandChannelIndices = indices;
                entry.strandData = FloatArray(user, "StrandData");
            }
        }
        // Other writers keep ids and groups among the arbitrary parameters.
        std::vector<int32_t> ids;
        // The user properties, where the exporter writes, are tried first and the arbitrary ones
        // only if that fails.
        const bool hasIds = ReadIntArray(user, "StrandIds", ids) || ReadIntArray(arbitrary, "StrandIds", ids);
        data.strandIds.resize(before);
        // An array of the wrong length cannot be matched to strands and is treated as missing.
        // Strands are then numbered across objects: with 2 strands before and 3 here, the ids are
        // 2, 3 and 4.
        if (hasIds && ids.size() == strands) {
            data.strandIds.insert(data.strandIds.end(), ids.begin(), ids.end());
        } else {
            for (size_t i = 0; i < strands; ++i)
                data.strandIds.push_back(static_cast<int32_t>(before + i));
        }
        if (options.loadStrandGroups) {
            std::vector<int32_t> groups;
            if (ReadIntArray(user, "StrandGroups", groups) || ReadIntArray(arbitrary, "StrandGroups", groups)) {
                // Cut or padded with 0 to one group per strand, so that a wrong length cannot
                // shift the entries of later objects.
                groups.resize(strands, 0);
                // Earlier objects may have had no groups; their strands get 0 here, so this
                // object's groups start at its own first strand. Strands of later objects without
                // groups are filled in at the end of LoadFromFile.
                data.strandGroups.resize(before, 0);
                data.strandGroups.insert(data.strandGroups.end(), groups.begin(), groups.end());
            }
        }
    }

    void ReadWidths(const AbcGeom::ICurvesSchema& schema, const std::string& name, int32_t base, int32_t total)
    {
        const AbcGeom::IFloatGeomParam param = schema.getWidthsParam();
        if (!param.valid() || param.getNumSamples() == 0)
            return;
        std::vector<float> values;
        if (!ReadExpanded(param, name, values))
            return;
        // Grows the array to the end of this object, giving 0 to points of earlier objects that
        // had no widths. The pointer is taken after the resize, which may move the storage.
        data.widths.resize(static_cast<size_t>(data.vertexCount), 0.0f);
        float* out = data.widths.data() + base;
        // One value per point is copied. Any other number is taken as a constant width, so a
        // single 0.1 over 7 points gives seven times 0.1, and no values give 0.
        if (values.size() == static_cast<size_t>(total))
            std::copy(values.begin(), values.end(), out);
        else
            std::fill(out, out + total, values.empty() ? 0.0f : values[0]);
    }

    void ReadUvs(const AbcGeom::ICurvesSchema& schema, const std::string& name, int32_t base, size_t before,
                 size_t strands)
    {
        const AbcGeom::IV2fGeomParam param = schema.getUVsParam();
        if (!param.valid() || param.getNumSamples() == 0)
            return;
        std::vector<Abc::V2f> values;
        if (!ReadExpanded(param, name, values))
            return;
        size_t at = 0;
        size_t expected = 0;
        // Vertex scope places values by vertex offset, any other scope by strand offset. For the
        // object at vertex 7 and strand 2 from the example above, the values start at 7 or at 2.
        if (param.getScope() == AbcGeom::kVertexScope) {
            at = static_cast<size_t>(base);
            expected = static_cast<size_t>(data.vertexCount) - at;
            if (values.size() != expected)
                Report("vertexCount_ == int( uvValuesSize + uvsValues->size() )");
        } else {
            at = before;
            expected = strands;
            if (values.size() != expected)
                Report("uvsValues->size() == numVertices->size()");
        }
        // What fits is copied, the rest is 0: nothing is written past this object's entries.
        data.textureCoordinates.resize(at, Vector3(0.0f, 0.0f, 0.0f));
        for (size_t i = 0; i < expected; ++i)
            data.textureCoordinates.emplace_back(i < values.size() ? values[i].x : 0.0f,
                                                 i < values.size() ? values[i].y : 0.0f, 0.0f);
    }

    // Channel data sample after sample, each holding every object's values in walk order.
    static void AppendData(const std::vector<Abc::IFloatArrayProperty>& properties, std::vector<float>& out)
    {
        // The longest property decides the number of rounds, and shorter ones drop out when their
        // samples end. Two objects with two samples each give A0, B0, A1, B1.
        size_t samples = 0;
        for (const Abc::IFloatArrayProperty& property : properties)
            samples = std::max(samples, property.valid() ? property.getNumSamples() : 0);
        for (size_t k = 0; k < samples; ++k)
            for (const Abc::IFloatArrayProperty& property : properties) {
                if (!property.valid() || k >= property.getNumSamples())
                    continue;
                Abc::FloatArraySamplePtr sample;
                property.get(sample, Abc::ISampleSelector(static_cast<Abc::index_t>(k)));
                if (sample)
                    out.insert(out.end(), sample->get(), sample->get() + sample->size());
            }
    }

    // Must follow a complete Walk, since the size of a sample's block is the final vertexCount.
    // Channel data is read even when positions are not wanted.
    bool ReadPoints()
    {
        std::vector<Abc::IFloatArrayProperty> vertexData;
        std::vector<Abc::IFloatArrayProperty> strandData;
        for (const Joined& entry : joined) {
            vertexData.push_back(entry.vertexData);
            strandData.push_back(entry.strandData);
        }
        AppendData(vertexData, data.vertexChannelData);
        AppendData(strandData, data.strandChannelData);
        if (!options.loadPositions)
            return true;
        for (double t : times)
            data.sampleTimes.push_back(static_cast<float>(t));
        // Memory grows only by samples read and checked, never by what the counts claim.
        std::vector<Abc::P3fArraySamplePtr> held(joined.size());
        // Sample k occupies the entries from k * vertexCount. With objects of 3 and 4 points, the
        // second object's points in sample 1 start at 7 + 3 = 10. With only the first sample asked
        // for, times has one entry and the loop runs once.
        for (size_t k = 0; k < times.size(); ++k) {
            const Abc::ISampleSelector selector(static_cast<Abc::index_t>(k));
            for (size_t o = 0; o < joined.size(); ++o) {
                joined[o].schema.getPositionsProperty().get(held[o], selector);
                // All objects are checked for this sample before any point is copied, so positions
                // grows by whole samples only.
                if (!held[o] || held[o]->size() != static_cast<size_t>(joined[o].total)) {
                    TAVRIN_LOG_ERROR("The curves {} hold {} points in sample {} where their counts add up to {}",
                                     joined[o].name, held[o] ? held[o]->size() : 0, k, joined[o].total);
                    return false;
                }
            }
            // One sample at a time: repeated samples cost the file nothing, so their claimed number
            // is no measure of what it holds.
            const size_t needed = data.positions.size() + static_cast<size_t>(data.vertexCount);
            // Doubles the capacity but stops at the full size. For 100 points and 10 samples the
            // reserved sizes are 100, 200, 400, 800 and 1000, where plain doubling would end at
            // 1600.
            if (needed > data.positions.capacity()) {
                const size_t all = static_cast<size_t>(data.vertexCount) * times.size();
                data.positions.reserve(std::max(needed, std::min(all, 2 * data.positions.capacity())));
            }
            for (Abc::P3fArraySamplePtr& sample : held) {
                for (size_t j = 0; j < sample->size(); ++j)
                    data.positions.emplace_back((*sample)[j].x, (*sample)[j].y, (*sample)[j].z);
                // Lets go of the sample as soon as it is copied, so the source arrays of one
                // object after another can be freed while positions grows.
                sample.reset();
            }
        }
        return true;
    }
};

}  // namespace

// Judges by the ending alone, in any letter case, and does not open the file. The length test
// keeps the subtraction below from wrapping around for names shorter than four characters.
bool AlembicLoader::CanLoadFromFile(const std::wstring& filePath)
{
    if (filePath.size() < 4)
        return false;
    std::wstring suffix = filePath.substr(filePath.size() - 4);
    for (wchar_t& c : suffix)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return suffix == L".abc";
}

// Fills data from the file and returns false on failure, in which case data may be partly filled
// and should not be used. Exceptions from the library are caught and logged here.
bool AlembicLoader::LoadFromFile(LoadedHair& data, const std::wstring& filePath, const LoadOptions& options,
                                 bool firstSampleOnly)
{
    if (!CanLoadFromFile(filePath)) {
        Report("CanLoadFromFile( filePath )");
        return false;
    }
    if (!FileExists(filePath) || DirectoryExists(filePath))
        return false;
    const std::string path = ToFileSystemPath(filePath);
    try {
        Alembic::AbcCoreFactory::IFactory factory;
        // With this policy a failed read gives invalid handles or null samples instead of
        // exceptions, which is why validity is tested throughout the walk.
        factory.setPolicy(Abc::ErrorHandler::kQuietNoopPolicy);
        Alembic::AbcCoreFactory::IFactory::CoreType type = Alembic::AbcCoreFactory::IFactory::kUnknown;
        Abc::IArchive archive = factory.getArchive(path, type);
        // The type is tested before the archive's validity so that an HDF5 or unknown file gets
        // its own message and not the general one about an unreadable archive.
        if (type == Alembic::AbcCoreFactory::IFactory::kHDF5) {
            TAVRIN_LOG_ERROR("HDF5 Alembic archives are not supported");
            return false;
        }
        if (type != Alembic::AbcCoreFactory::IFactory::kOgawa) {
            TAVRIN_LOG_ERROR("Invalid Alembic archive type");
            return false;
        }
        if (!archive.valid()) {
            TAVRIN_LOG_ERROR("The Alembic archive {} cannot be read: {}", path, factory.getLastError());
            return false;
        }
        // The walk appends to these arrays and uses vertexCount as the next object's offset, so
        // values left from an earlier load would shift everything.
        data.vertexCount = 0;
        data.positions.clear();
        data.pointCounts.clear();
        data.widths.clear();
        data.textureCoordinates.clear();
        data.strandIds.clear();
        data.strandGroups.clear();
        const Abc::IObject top = archive.getTop();
        if (top.getNumChildren() == 0)
            return false;
        Walker walker{data, options, firstSampleOnly, {}, {}, 0};
        if (!walker.Walk(top))
            return false;
        if (!walker.ReadPoints())
            return false;
        // Covers the strands of objects that came after the last one with groups. If no object had
        // any, the array stays empty and is not filled with zeros.
        if (!data.strandGroups.empty())
            data.strandGroups.resize(data.pointCounts.size(), 0);
        if (data.strandIds.empty()) {
            data.strandIds.resize(data.pointCounts.size());
            std::iota(data.strandIds.begin(), data.strandIds.end(), 0);
        }
        // An archive whose objects include no curves also ends here, with a vertexCount of 0.
        // Callers that need strands have to test for that.
        return true;
    } catch (const std::exception& error) {
        TAVRIN_LOG_ERROR("The Alembic archive {} cannot be read: {}", path, error.what());
        return false;
    }
}

// Loads the first sample into a hair. sampleCount may be null; otherwise it receives the number of
// samples the file holds, not the one that was read.
bool LoadHairFromAlembicFile(HairBase& hair, const std::wstring& filePath, const AlembicLoader::LoadOptions& options,
                             int32_t* sampleCount)
{
    AlembicLoader::LoadedHair data;
    AlembicLoader::LoadOptions first = options;
    // Forced on whatever the caller's options say, because the copy below takes vertexCount points
    // out of positions. The caller's own options object is not changed.
    first.loadPositions = true;
    // A load that succeeds without curves leaves vertexCount at 0 and is treated as a failure
    // here.
    if (!AlembicLoader::LoadFromFile(data, filePath, first, true) || data.vertexCount == 0) {
        TAVRIN_LOG_ERROR("Hair object in alembic archive does not have any vertices");
        return false;
    }
    if (sampleCount)
        *sampleCount = data.sampleCount;
    HairBase::CurveData curves;
    curves.vertices.assign(data.positions.begin(), data.positions.begin() + data.vertexCount);
    // The remaining arrays are moved, not copied, since data is local and is not read again
    // afterwards.
    curves.pointCounts = std::move(data.pointCounts);
    curves.widths = std::move(data.widths);
    curves.textureCoordinates = std::move(data.textureCoordinates);
    curves.strandIds = std::move(data.strandIds);
    curves.strandGroups = std::move(data.strandGroups);
    return hair.LoadFromCurveData(curves);
}

}  // namespace Tavrin::Plugins::Kavrilon
