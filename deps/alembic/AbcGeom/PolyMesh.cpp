/*
 * Writes and reads polygon meshes as positions, face indices and face counts, with bounds, UVs and
 * normals beside them. The writer creates the core properties when constructed and the UV and
 * normal parameters when a sample first carries them, and set() then writes one sample to each.
 * The reader opens the core properties, adds the optional ones it finds, and get() fills a Sample
 * with everything except UVs and normals.
 */
#include "deps/alembic/AbcGeom/PolyMesh.h"

namespace Alembic::AbcGeom {

OPolyMeshSchema::OPolyMeshSchema(const OCompoundProperty& parent, const std::string& name, const Argument& a0,
                                 const Argument& a1, const Argument& a2)
    : OSchema<PolyMeshSchemaInfo>(parent, name, a0, a1, a2)
{
    // Without an underlying property no children can be created.
    if (!ptr_)
    {
        return;
    }
    // One index for every child, so that equal sample numbers mean equal times.
    const std::uint32_t ts = timeSamplingIndex_;
    selfBounds_ = OBox3dProperty(*this, ".selfBnds", ts);
    MetaData vtx;
    SetGeometryScope(vtx, kVertexScope);
    positions_ = OP3fArrayProperty(*this, "P", vtx, ts);
    faceIndices_ = OInt32ArrayProperty(*this, ".faceIndices", ts);
    faceCounts_ = OInt32ArrayProperty(*this, ".faceCounts", ts);
}

void OPolyMeshSchema::set(const Sample& sample)
{
    guard([&] {
        ABCA_ASSERT(valid(), "Invalid polymesh schema");
        const std::uint32_t ts = timeSamplingIndex_;
        // Scope and indexing come from the first sample with UVs and stay fixed, since the
        // parameter is created once.
        if (sample.getUVs().valid() && !uvs_.valid())
        {
            uvs_ = OV2fGeomParam(*this, "uv", sample.getUVs().isIndexed(), sample.getUVs().getScope(), 1, ts);
        }
        if (sample.getNormals().valid() && !normals_.valid())
        {
            normals_ = ON3fGeomParam(*this, "N", sample.getNormals().isIndexed(), sample.getNormals().getScope(), 1, ts);
        }
        // The three core arrays are written from every sample as they are, with no fallback to the
        // previous value.
        positions_.set(sample.getPositions());
        faceIndices_.set(sample.getFaceIndices());
        faceCounts_.set(sample.getFaceCounts());
        // An empty box means the caller gave no bounds, so they are computed from the positions.
        selfBounds_.set(sample.getSelfBounds().isEmpty() ? ComputeBoundsFromPositions(sample.getPositions())
                                                         : sample.getSelfBounds());
        // Once the parameter exists, a sample without UVs repeats the last ones.
        if (uvs_.valid())
        {
            if (sample.getUVs().valid()) uvs_.set(sample.getUVs());
            else uvs_.setFromPrevious();
        }
        if (normals_.valid())
        {
            if (sample.getNormals().valid()) normals_.set(sample.getNormals());
            else normals_.setFromPrevious();
        }
        ++numSamples_;
    });
}

IPolyMeshSchema::IPolyMeshSchema(const ICompoundProperty& parent, const std::string& name, const Argument& a0,
                                 const Argument& a1)
    : ISchema<PolyMeshSchemaInfo>(parent, name, a0, a1)
{
    if (!ptr_)
    {
        return;
    }
    const Argument policy(policy_);
    guard([&] {
        positions_ = IP3fArrayProperty(*this, "P", policy);
        faceIndices_ = IInt32ArrayProperty(*this, ".faceIndices", policy);
        faceCounts_ = IInt32ArrayProperty(*this, ".faceCounts", policy);
    });
    // Looked up by header first, so a mesh without these leaves the members invalid and raises no
    // error.
    if (getPropertyHeader(".selfBnds")) selfBounds_ = IBox3dProperty(*this, ".selfBnds", policy);
    if (getPropertyHeader("uv")) uvs_ = IV2fGeomParam(*this, "uv", policy);
    if (getPropertyHeader("N")) normals_ = IN3fGeomParam(*this, "N", policy);
}

void IPolyMeshSchema::get(Sample& out, const ISampleSelector& ss) const
{
    guard([&] {
        ABCA_ASSERT(valid(), "Invalid polymesh schema");
        positions_.get(out.positions_, ss);
        faceIndices_.get(out.faceIndices_, ss);
        faceCounts_.get(out.faceCounts_, ss);
        // Bounds are optional; without the property, out keeps the box it came with.
        if (selfBounds_.valid())
        {
            out.selfBounds_ = selfBounds_.getValue(ss);
        }
    });
}

} // namespace Alembic::AbcGeom
