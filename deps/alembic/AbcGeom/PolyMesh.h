/*
 * Declares how a polygon mesh is stored as a schema, with one class for writing and one for
 * reading. Data goes out through a Sample given to set() and comes back through a Sample filled by
 * get(), both built from positions, face indices, face counts and a bounding box. UVs and normals
 * travel inside the written Sample, while a reader fetches them as separate geometry parameters.
 * The positions property stands for the whole mesh on the reading side: validity, sample count and
 * time sampling are taken from it.
 */
#pragma once

#include "deps/alembic/AbcGeom/GeomParam.h"

namespace Alembic::AbcGeom {

ALEMBIC_ABC_DECLARE_SCHEMA_INFO("AbcGeom_PolyMesh_v1", "AbcGeom_GeomBase_v1", ".geom", false, PolyMeshSchemaInfo);

class OPolyMeshSchema : public OSchema<PolyMeshSchemaInfo>
{
public:
    // One time step of a mesh to be written. In Alembic's layout the face counts cut the flat
    // index list into faces: counts {4, 3} give the first four indices to one face and the next
    // three to the second.
    class Sample
    {
    public:
        Sample() = default;
        // UVs and normals default to empty-constructed samples, so a mesh can be described by
        // points and topology alone. The bounds are not derived from the positions here; they keep
        // their default value until setSelfBounds() is called.
        Sample(const P3fArraySample& positions, const Int32ArraySample& faceIndices, const Int32ArraySample& faceCounts,
               const OV2fGeomParam::Sample& uvs = OV2fGeomParam::Sample(),
               const ON3fGeomParam::Sample& normals = ON3fGeomParam::Sample())
            : positions_(positions), faceIndices_(faceIndices), faceCounts_(faceCounts), uvs_(uvs), normals_(normals)
        {
        }
        const P3fArraySample& getPositions() const { return positions_; }
        const Int32ArraySample& getFaceIndices() const { return faceIndices_; }
        const Int32ArraySample& getFaceCounts() const { return faceCounts_; }
        const OV2fGeomParam::Sample& getUVs() const { return uvs_; }
        const ON3fGeomParam::Sample& getNormals() const { return normals_; }
        const Box3d& getSelfBounds() const { return selfBounds_; }
        void setSelfBounds(const Box3d& b) { selfBounds_ = b; }

    private:
        P3fArraySample positions_;
        Int32ArraySample faceIndices_;
        Int32ArraySample faceCounts_;
        OV2fGeomParam::Sample uvs_;
        ON3fGeomParam::Sample normals_;
        Box3d selfBounds_;
    };

    OPolyMeshSchema() = default;
    OPolyMeshSchema(const OCompoundProperty& parent, const std::string& name = PolyMeshSchemaInfo::defaultName(),
                    const Argument& a0 = Argument(), const Argument& a1 = Argument(), const Argument& a2 = Argument());

    void set(const Sample& sample);
    std::size_t getNumSamples() const { return numSamples_; }
    OCompoundProperty getArbGeomParams() { return childCompound(arbGeomParams_, ".arbGeomParams"); }
    OCompoundProperty getUserProperties() { return childCompound(userProperties_, ".userProperties"); }

private:
    OBox3dProperty selfBounds_;
    OP3fArrayProperty positions_;
    OInt32ArrayProperty faceIndices_;
    OInt32ArrayProperty faceCounts_;
    OV2fGeomParam uvs_;
    ON3fGeomParam normals_;
    OCompoundProperty arbGeomParams_;
    OCompoundProperty userProperties_;
    std::size_t numSamples_ = 0;
};

class IPolyMeshSchema : public ISchema<PolyMeshSchemaInfo>
{
public:
    class Sample
    {
    public:
        P3fArraySamplePtr getPositions() const { return positions_; }
        Int32ArraySamplePtr getFaceIndices() const { return faceIndices_; }
        Int32ArraySamplePtr getFaceCounts() const { return faceCounts_; }
        Box3d getSelfBounds() const { return selfBounds_; }

    private:
        // The schema fills the private fields directly; other code gets getters and no way to
        // alter a sample that was read.
        friend class IPolyMeshSchema;
        P3fArraySamplePtr positions_;
        Int32ArraySamplePtr faceIndices_;
        Int32ArraySamplePtr faceCounts_;
        Box3d selfBounds_;
    };

    IPolyMeshSchema() = default;
    IPolyMeshSchema(const ICompoundProperty& parent, const std::string& name = PolyMeshSchemaInfo::defaultName(),
                    const Argument& a0 = Argument(), const Argument& a1 = Argument());

    // Checks the compound and the positions. A true result says nothing about the face, bounds, UV
    // or normal properties.
    bool valid() const { return ICompoundProperty::valid() && positions_.valid(); }
    // Counts position samples, so topology stored with a different number of samples does not
    // change the result.
    std::size_t getNumSamples() const { return positions_.getNumSamples(); }
    TimeSamplingPtr getTimeSampling() const { return positions_.getTimeSampling(); }
    void get(Sample& out, const ISampleSelector& ss = ISampleSelector()) const;
    // Starts from a new Sample on each call, so nothing from an earlier time step can carry over
    // into the result.
    Sample getValue(const ISampleSelector& ss = ISampleSelector()) const
    {
        Sample s;
        get(s, ss);
        return s;
    }
    IP3fArrayProperty getPositionsProperty() const { return positions_; }
    IInt32ArrayProperty getFaceIndicesProperty() const { return faceIndices_; }
    IInt32ArrayProperty getFaceCountsProperty() const { return faceCounts_; }
    IV2fGeomParam getUVsParam() const { return uvs_; }
    IN3fGeomParam getNormalsParam() const { return normals_; }

private:
    IP3fArrayProperty positions_;
    IInt32ArrayProperty faceIndices_;
    IInt32ArrayProperty faceCounts_;
    IBox3dProperty selfBounds_;
    IV2fGeomParam uvs_;
    IN3fGeomParam normals_;
};

using OPolyMesh = OSchemaObject<OPolyMeshSchema>;
using IPolyMesh = ISchemaObject<IPolyMeshSchema>;

} // namespace Alembic::AbcGeom
