/*
 * Collects the curves of an Ogawa Alembic archive into one CurveData and fills a hair from it.
 * LoadFromFile lets a Reader walk the object tree and append the first sample of the curves
 * objects it meets. The Reader's completeness flags span the whole walk, so optional arrays that
 * some object could not supply are cleared after it ends. The result reaches curves_ as the last
 * step, and LoadHairFromAlembicFile then adds missing ids and passes it on.
 */
#include "operators/generators/hairalembicload.h"

#include <exception>
#include <numeric>

#include "deps/alembic/AbcCoreFactory/All.h"
#include "deps/alembic/AbcGeom/All.h"
#include "nativetools/log.h"
#include "nativetools/stringtools.h"

namespace Tavrin::Plugins::Kavrilon {

namespace Abc = Alembic::Abc;
namespace AbcGeom = Alembic::AbcGeom;

namespace {

// An int32 array among the curves' arbitrary parameters, first sample; empty when absent.
std::vector<int32_t> ReadIntParameter(const Abc::ICompoundProperty& parameters, const char* name)
{
    std::vector<int32_t> values;
    if (!parameters.valid())
        return values;
    const Abc::PropertyHeader* header = parameters.getPropertyHeader(name);
    // The type is tested before the property is opened, because Alembic raises an error when a
    // typed property is opened over another type. A mismatch reads as absent.
    if (header == nullptr || !header->isArray() || !Abc::IInt32ArrayProperty::matches(*header))
        return values;
    Abc::IInt32ArrayProperty property(parameters, name);
    if (property.getNumSamples() == 0)
        return values;
    Abc::Int32ArraySamplePtr sample = property.getValue(Abc::ISampleSelector(static_cast<Abc::index_t>(0)));
    if (sample)
        values.assign(sample->get(), sample->get() + sample->size());
    return values;
}

void Append(std::vector<int32_t>& to, const std::vector<int32_t>& from, size_t expected)
{
    // Data of one object that does not fit its curves is dropped for all, so counts stay aligned.
    if (from.size() == expected)
        to.insert(to.end(), from.begin(), from.end());
}

// Holds references to the caller's options and curves, so both must outlive the walk.
struct Reader {
    const AlembicLoaderOptions& options;
    HairBase::CurveData& curves;
    // The four flags start true and can just turn false: each is and-ed with the test of one more
    // curves object. After a failure the matching array stops growing.
    bool idsComplete = true;
    bool groupsComplete = true;
    bool widthsComplete = true;
    bool uvsComplete = true;

    // A child's own curves come before those of its descendants and siblings follow in archive
    // order, which fixes the strand order of the merged hair.
    void Visit(const Abc::IObject& object)
    {
        for (size_t i = 0; i < object.getNumChildren(); ++i) {
            const Abc::ObjectHeader& header = object.getChildHeader(i);
            Abc::IObject child(object, header.getName());
            // kWrapExisting turns the child already opened into a curves object instead of looking
            // for another child below it.
            if (AbcGeom::ICurves::matches(header))
                ReadCurves(AbcGeom::ICurves(child, Abc::kWrapExisting));
            Visit(child);
        }
    }

    // Appends one curves object. Optional arrays are measured against this object's own counts, so
    // an array still complete stays parallel to the strands gathered so far. With 10 strands that
    // have ids and then 5 without, idsComplete turns false at the second object and the 10 ids are
    // cleared after the walk.
    void ReadCurves(const AbcGeom::ICurves& object)
    {
        const AbcGeom::ICurvesSchema& schema = object.getSchema();
        // An object without samples returns before the flags are touched, so it does not cost the
        // others their widths or ids.
        if (schema.getNumSamples() == 0)
            return;
        const Abc::ISampleSelector first(static_cast<Abc::index_t>(0));
        AbcGeom::ICurvesSchema::Sample sample;
        schema.get(sample, first);
        const Abc::P3fArraySamplePtr positions = sample.getPositions();
        const Abc::Int32ArraySamplePtr counts = sample.getCurvesNumVertices();
        if (!positions || !counts)
            return;
        const size_t vertexCount = positions->size();
        const size_t strandCount = counts->size();
        for (size_t v = 0; v < vertexCount; ++v) {
            const Abc::V3f& p = (*positions)[v];
            curves.vertices.emplace_back(p.x, p.y, p.z);
        }
        curves.pointCounts.insert(curves.pointCounts.end(), counts->get(), counts->get() + strandCount);
        if (options.widths) {
            std::vector<float> widths;
            if (AbcGeom::IFloatGeomParam param = schema.getWidthsParam(); param.valid() && param.getNumSamples() > 0) {
                AbcGeom::IFloatGeomParam::Sample values;
                param.getExpanded(values, first);
                if (values.getVals())
                    widths.assign(values.getVals()->get(), values.getVals()->get() + values.getVals()->size());
            }
            // Widths count when there is one per vertex: 3 widths for 3 curves of 12 vertices
            // together are treated as missing.
            widthsComplete = widthsComplete && widths.size() == vertexCount;
            if (widthsComplete)
                curves.widths.insert(curves.widths.end(), widths.begin(), widths.end());
        }
        if (options.textureCoordinates) {
            std::vector<Vector3> uvs;
            if (AbcGeom::IV2fGeomParam param = schema.getUVsParam(); param.valid() && param.getNumSamples() > 0) {
                AbcGeom::IV2fGeomParam::Sample values;
                param.getExpanded(values, first);
                if (values.getVals())
                    for (size_t k = 0; k < values.getVals()->size(); ++k)
                        uvs.emplace_back((*values.getVals())[k].x, (*values.getVals())[k].y, 0.0f);
            }
            uvsComplete = uvsComplete && !uvs.empty();
            if (uvsComplete)
                curves.textureCoordinates.insert(curves.textureCoordinates.end(), uvs.begin(), uvs.end());
        }
        const Abc::ICompoundProperty parameters = schema.getArbGeomParams();
        if (options.strandIds) {
            const std::vector<int32_t> ids = ReadIntParameter(parameters, "StrandIds");
            idsComplete = idsComplete && ids.size() == strandCount;
            if (idsComplete)
                Append(curves.strandIds, ids, strandCount);
        }
        if (options.strandGroups) {
            const std::vector<int32_t> groups = ReadIntParameter(parameters, "StrandGroups");
            groupsComplete = groupsComplete && groups.size() == strandCount;
            if (groupsComplete)
                Append(curves.strandGroups, groups, strandCount);
        }
    }
};

}  // namespace

// Goes by the core type Alembic detects in the file; an HDF5 archive is turned down.
bool AlembicLoader::CanLoadFromFile(const std::wstring& filePath)
{
    return Alembic::AbcCoreFactory::IFactory::DetectCoreType(ToNarrowString(filePath)) ==
           Alembic::AbcCoreFactory::IFactory::kOgawa;
}

bool AlembicLoader::LoadFromFile(const std::wstring& filePath, const AlembicLoaderOptions& options, bool)
{
    // Emptied before the file is looked at, so the early returns leave nothing of an earlier load.
    curves_ = HairBase::CurveData();
    if (!CanLoadFromFile(filePath))
        return false;
    try {
        Alembic::AbcCoreFactory::IFactory factory;
        Abc::IArchive archive = factory.getArchive(ToNarrowString(filePath));
        if (!archive.valid())
            return false;
        // The walk fills a local set, so an exception halfway leaves no half-read hair in curves_.
        HairBase::CurveData curves;
        Reader reader{options, curves};
        reader.Visit(archive.getTop());
        // Optional data missing from one object are dropped for every object.
        if (!reader.widthsComplete)
            curves.widths.clear();
        if (!reader.uvsComplete)
            curves.textureCoordinates.clear();
        if (!reader.idsComplete)
            curves.strandIds.clear();
        if (!reader.groupsComplete)
            curves.strandGroups.clear();
        curves_ = std::move(curves);
        return true;
    } catch (const std::exception& error) {
        TAVRIN_LOG_ERROR("Cannot read the Alembic archive: {}", error.what());
        curves_ = HairBase::CurveData();
        return false;
    }
}

bool LoadHairFromAlembicFile(HairBase& hair, const std::wstring& filePath, const AlembicLoaderOptions& options)
{
    AlembicLoader loader;
    if (!loader.LoadFromFile(filePath, options, true) || loader.GetVertexCount() == 0) {
        TAVRIN_LOG_ERROR("Hair object in alembic archive does not have any vertices");
        return false;
    }
    HairBase::CurveData curves = loader.GetCurves();
    if (curves.strandIds.empty()) {
        // Also reached when ids were cleared because one object lacked them; the whole hair is
        // then numbered in strand order, three strands getting 0, 1, 2.
        curves.strandIds.resize(curves.pointCounts.size());
        std::iota(curves.strandIds.begin(), curves.strandIds.end(), 0);
    }
    return hair.LoadFromCurveData(curves);
}

}  // namespace Tavrin::Plugins::Kavrilon
