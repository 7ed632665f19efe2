/*
 * Writes curve geometry to a compound property and reads it back, one array or scalar property per
 * component. The writer creates the components it needs in every sample when it is constructed,
 * and creates velocities, UVs, normals and widths when a sample first brings them. From then on
 * set() and setFromPrevious() add to each existing property in step, with numSamples_ as the
 * shared count. The reader opens the required properties first, then the optional ones it finds,
 * and get() fills a Sample from them for the selected time.
 */
#include "deps/alembic/AbcGeom/Curves.h"

namespace Alembic::AbcGeom {

OCurvesSchema::OCurvesSchema(const OCompoundProperty& parent, const std::string& name, const Argument& a0,
                             const Argument& a1, const Argument& a2)
    : OSchema<CurvesSchemaInfo>(parent, name, a0, a1, a2)
{
    // With no underlying property there is nothing to hang children on, so the members stay
    // default constructed.
    if (!ptr_)
    {
        return;
    }
    // All child properties share this time sampling index, so sample i of one belongs to the same
    // time as sample i of another.
    const std::uint32_t ts = timeSamplingIndex_;
    selfBounds_ = OBox3dProperty(*this, ".selfBnds", ts);
    MetaData vtx;
    SetGeometryScope(vtx, kVertexScope);
    positions_ = OP3fArrayProperty(*this, "P", vtx, ts);
    nVertices_ = OInt32ArrayProperty(*this, "nVertices", ts);
    // The scalar holds four bytes per sample, and the reader insists on exactly this data type.
    basisAndType_ = OScalarProperty(*this, "curveBasisAndType", DataType(kUint8POD, 4), ts);
}

// Creates missing optional properties first, then writes the main components, then the geometry
// parameters. That order lets the later steps treat a valid property as one that needs a value for
// this sample.
void OCurvesSchema::set(const Sample& sample)
{
    guard([&] {
        ABCA_ASSERT(valid(), "Invalid curves schema");
        // The basis fills both of the last two bytes. A cubic, non-periodic Bezier sample gives
        // {0, 0, 1, 1}, and the reader takes bytes 0, 1 and 2.
        const std::uint8_t basisAndType[4] = {static_cast<std::uint8_t>(sample.getType()),
                                              static_cast<std::uint8_t>(sample.getWrap()),
                                              static_cast<std::uint8_t>(sample.getBasis()),
                                              static_cast<std::uint8_t>(sample.getBasis())};
        const std::uint32_t ts = timeSamplingIndex_;

        // Parameters first seen now get empty samples for the samples written before.
        if (sample.hasVelocities() && !velocities_.valid())
        {
            velocities_ = OV3fArrayProperty(*this, ".velocities", ts);
            // With numSamples_ at 3, three empty arrays take indices 0 to 2, so the velocities
            // written further down land at index 3, level with the positions.
            for (std::size_t i = 0; i < numSamples_; ++i)
            {
                velocities_.set(V3fArraySample());
            }
        }
        // The first sample that carries a parameter settles its scope and whether it is indexed,
        // since the property is built once and then found valid. Later samples do not change that
        // layout.
        auto create = [&](auto& param, const auto& s, const char* paramName) {
            using Param = std::decay_t<decltype(param)>;
            if (s.valid() && !param.valid())
            {
                param = Param(*this, paramName, s.isIndexed(), s.getScope(), 1, ts);
                for (std::size_t i = 0; i < numSamples_; ++i)
                {
                    // For an indexed parameter, set() writes an empty index array along with the
                    // empty values, which keeps both at the same sample count.
                    typename Param::Sample empty;
                    param.set(empty);
                }
            }
        };
        create(uvs_, sample.getUVs(), "uv");
        create(normals_, sample.getNormals(), "N");
        create(widths_, sample.getWidths(), "width");

        if (numSamples_ == 0)
        {
            ABCA_ASSERT(sample.hasPositions() && sample.hasVertices(),
                        "Sample 0 must have valid data for all curve components");
            positions_.set(sample.getPositions());
            nVertices_.set(sample.getCurvesNumVertices());
            basisAndType_.set(basisAndType);
            if (velocities_.valid())
            {
                velocities_.set(sample.getVelocities());
            }
            // Bounds given by the caller win; an empty box means none were given, so they are
            // computed from the positions.
            selfBounds_.set(sample.getSelfBounds().isEmpty() ? ComputeBoundsFromPositions(sample.getPositions())
                                                             : sample.getSelfBounds());
        }
        else
        {
            if (sample.hasPositions())
            {
                positions_.set(sample.getPositions());
            }
            else
            {
                // Repeating the last value still adds a sample, which keeps this property level
                // with the others.
                positions_.setFromPrevious();
            }
            if (sample.hasVertices())
            {
                nVertices_.set(sample.getCurvesNumVertices());
            }
            else
            {
                nVertices_.setFromPrevious();
            }
            // Type, wrap and basis have no presence flag, so they are written each time. A later
            // sample that leaves them unset stores the Sample defaults, not the previous values.
            basisAndType_.set(basisAndType);
            if (velocities_.valid())
            {
                if (sample.hasVelocities())
                {
                    velocities_.set(sample.getVelocities());
                }
                else
                {
                    velocities_.setFromPrevious();
                }
            }
            if (sample.getSelfBounds().hasVolume())
            {
                selfBounds_.set(sample.getSelfBounds());
            }
            else if (sample.hasPositions())
            {
                selfBounds_.set(ComputeBoundsFromPositions(sample.getPositions()));
            }
            else
            {
                selfBounds_.setFromPrevious();
            }
        }
        // Shared by first and later samples. On the first one a parameter exists only if that
        // sample brought it, so the branch that repeats a previous value matters only later.
        auto write = [](auto& param, const auto& s) {
            if (!param.valid())
            {
                return;
            }
            if (s.valid())
            {
                param.set(s);
            }
            else
            {
                param.setFromPrevious();
            }
        };
        write(uvs_, sample.getUVs());
        write(normals_, sample.getNormals());
        write(widths_, sample.getWidths());
        // Counted last, after every write, because the code above uses the old value to detect the
        // first sample and to size the backfill.
        ++numSamples_;
    });
}

// Repeats every existing property once and counts the sample. Optional properties that were never
// created are skipped; if one appears later, set() backfills it for these samples too.
void OCurvesSchema::setFromPrevious()
{
    guard([&] {
        ABCA_ASSERT(numSamples_ > 0, "Can't set from previous sample before any samples have been written");
        positions_.setFromPrevious();
        nVertices_.setFromPrevious();
        basisAndType_.setFromPrevious();
        selfBounds_.setFromPrevious();
        if (velocities_.valid()) velocities_.setFromPrevious();
        if (uvs_.valid()) uvs_.setFromPrevious();
        if (normals_.valid()) normals_.setFromPrevious();
        if (widths_.valid()) widths_.setFromPrevious();
        ++numSamples_;
    });
}

ICurvesSchema::ICurvesSchema(const ICompoundProperty& parent, const std::string& name, const Argument& a0,
                             const Argument& a1)
    : ISchema<CurvesSchemaInfo>(parent, name, a0, a1)
{
    if (!ptr_)
    {
        return;
    }
    const Argument policy(policy_);
    guard([&] {
        // These three are required, so they are opened without checking for their headers first.
        positions_ = IP3fArrayProperty(*this, "P", policy);
        nVertices_ = IInt32ArrayProperty(*this, "nVertices", policy);
        basisAndType_ = IScalarProperty(*this, "curveBasisAndType", policy);
        // get() reads the scalar into a four-byte buffer, so any other type or extent has to be
        // rejected here.
        ABCA_ASSERT(basisAndType_.getDataType() == DataType(kUint8POD, 4), "Corrupt curves: bad curveBasisAndType");
    });
    // Optional properties are looked up by header before they are opened, so a curve without them
    // leaves the member invalid instead of raising an error.
    auto has = [&](const char* n) { return getPropertyHeader(n) != nullptr; };
    if (has(".selfBnds")) selfBounds_ = IBox3dProperty(*this, ".selfBnds", policy);
    if (has(".velocities")) velocities_ = IV3fArrayProperty(*this, ".velocities", policy);
    if (has("uv")) uvs_ = IV2fGeomParam(*this, "uv", policy);
    if (has("N")) normals_ = IN3fGeomParam(*this, "N", policy);
    if (has("width")) widths_ = IFloatGeomParam(*this, "width", policy);
    auto compound = [&](const char* n) {
        const PropertyHeader* h = getPropertyHeader(n);
        // A property of this name that is not a compound is treated as absent.
        return h && h->isCompound() ? ICompoundProperty(*this, n, policy) : ICompoundProperty();
    };
    arbGeomParams_ = compound(".arbGeomParams");
    userProperties_ = compound(".userProperties");
}

// Fills positions, vertex counts, the three curve settings, bounds and velocities. UVs, normals
// and widths are not part of the Sample and are read through their own parameter accessors.
void ICurvesSchema::get(Sample& out, const ISampleSelector& ss) const
{
    guard([&] {
        ABCA_ASSERT(valid(), "Invalid curves schema");
        positions_.get(out.positions_, ss);
        nVertices_.get(out.nVertices_, ss);
        std::uint8_t basisAndType[4] = {0, 0, 0, 0};
        basisAndType_.get(basisAndType, ss);
        out.type_ = static_cast<CurveType>(basisAndType[0]);
        out.wrap_ = static_cast<CurvePeriodicity>(basisAndType[1]);
        out.basis_ = static_cast<BasisType>(basisAndType[2]);
        if (selfBounds_.valid())
        {
            out.selfBounds_ = selfBounds_.getValue(ss);
        }
        // The property can exist with no samples in it, and then there is nothing to select.
        if (velocities_.valid() && velocities_.getNumSamples() > 0)
        {
            velocities_.get(out.velocities_, ss);
        }
    });
}

} // namespace Alembic::AbcGeom
