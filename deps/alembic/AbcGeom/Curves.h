/*
 * Declares the writer and reader for curve geometry, each with its own nested Sample. On the
 * writing side the caller fills a Sample and passes it to set(), which uses the presence flags to
 * tell new data from data to repeat. On the reading side get() fills a Sample of shared array
 * pointers through friend access. The writer keeps a running sample count, while the reader takes
 * its count and time sampling from the positions, which get a value in every sample. The OCurves
 * and ICurves aliases wrap the schemas as objects.
 */
#pragma once

#include "deps/alembic/AbcGeom/GeomParam.h"

namespace Alembic::AbcGeom {

// Stored as byte 0 of curveBasisAndType and cast straight back on reading, so changing a number
// changes the meaning of existing files.
enum CurveType
{
    kCubic = 0,
    kLinear = 1,
    kVariableOrder = 2
};

// Stored as byte 1 of curveBasisAndType; the numbers are part of the file format.
enum CurvePeriodicity
{
    kNonPeriodic = 0,
    kPeriodic = 1
};

// Stored in bytes 2 and 3 of curveBasisAndType, and read back from byte 2. The numbers must stay
// as they are and fit in a byte.
enum BasisType
{
    kNoBasis = 0,
    kBezierBasis = 1,
    kBsplineBasis = 2,
    kCatmullromBasis = 3,
    kHermiteBasis = 4,
    kPowerBasis = 5
};

// Both schema classes are built on the CurvesSchemaInfo declared here and take their default
// property name from it.
ALEMBIC_ABC_DECLARE_SCHEMA_INFO("AbcGeom_Curve_v2", "AbcGeom_GeomBase_v1", ".geom", false, CurvesSchemaInfo);

class OCurvesSchema : public OSchema<CurvesSchemaInfo>
{
public:
    // Input for one call to set(). Positions, vertex counts and velocities carry a flag for being
    // given, while widths, UVs and normals use the valid() of their own samples.
    class Sample
    {
    public:
        Sample() = default;
        // Marks positions and vertex counts as given, so the result can serve as a first sample.
        // Velocities and bounds are not taken here and need their setters.
        Sample(const P3fArraySample& positions, const Int32ArraySample& nVertices, CurveType type = kCubic,
               CurvePeriodicity wrap = kNonPeriodic, const OFloatGeomParam::Sample& widths = OFloatGeomParam::Sample(),
               const OV2fGeomParam::Sample& uvs = OV2fGeomParam::Sample(),
               const ON3fGeomParam::Sample& normals = ON3fGeomParam::Sample(), BasisType basis = kBezierBasis)
            : positions_(positions), nVertices_(nVertices), type_(type), wrap_(wrap), basis_(basis), widths_(widths),
              uvs_(uvs), normals_(normals), hasPositions_(true), hasVertices_(true)
        {
        }

        const P3fArraySample& getPositions() const { return positions_; }
        const Int32ArraySample& getCurvesNumVertices() const { return nVertices_; }
        CurveType getType() const { return type_; }
        CurvePeriodicity getWrap() const { return wrap_; }
        BasisType getBasis() const { return basis_; }
        const OFloatGeomParam::Sample& getWidths() const { return widths_; }
        const OV2fGeomParam::Sample& getUVs() const { return uvs_; }
        const ON3fGeomParam::Sample& getNormals() const { return normals_; }
        const V3fArraySample& getVelocities() const { return velocities_; }
        const Box3d& getSelfBounds() const { return selfBounds_; }
        bool hasPositions() const { return hasPositions_; }
        bool hasVelocities() const { return hasVelocities_; }

        void setPositions(const P3fArraySample& p)
        {
            positions_ = p;
            // The flag records that the setter was called, not that the array has content, so an
            // empty array is written as such and does not repeat the previous one.
            hasPositions_ = true;
        }
        void setCurvesNumVertices(const Int32ArraySample& n)
        {
            nVertices_ = n;
            hasVertices_ = true;
        }
        void setType(CurveType t) { type_ = t; }
        void setWrap(CurvePeriodicity w) { wrap_ = w; }
        void setBasis(BasisType b) { basis_ = b; }
        void setWidths(const OFloatGeomParam::Sample& w) { widths_ = w; }
        void setUVs(const OV2fGeomParam::Sample& uv) { uvs_ = uv; }
        void setNormals(const ON3fGeomParam::Sample& n) { normals_ = n; }
        void setVelocities(const V3fArraySample& v)
        {
            velocities_ = v;
            // Once set, this makes the schema create its velocities property if it has none yet.
            hasVelocities_ = true;
        }
        // There is no flag for bounds; set() inspects the box itself to decide whether to use it.
        void setSelfBounds(const Box3d& b) { selfBounds_ = b; }

        bool hasVertices() const { return hasVertices_; }

    private:
        P3fArraySample positions_;
        Int32ArraySample nVertices_;
        // These three defaults are written for any sample that does not override them, including
        // later ones.
        CurveType type_ = kCubic;
        CurvePeriodicity wrap_ = kNonPeriodic;
        BasisType basis_ = kBezierBasis;
        OFloatGeomParam::Sample widths_;
        OV2fGeomParam::Sample uvs_;
        ON3fGeomParam::Sample normals_;
        V3fArraySample velocities_;
        Box3d selfBounds_;
        bool hasPositions_ = false;
        bool hasVertices_ = false;
        bool hasVelocities_ = false;
    };

    OCurvesSchema() = default;
    OCurvesSchema(const OCompoundProperty& parent, const std::string& name = CurvesSchemaInfo::defaultName(),
                  const Argument& a0 = Argument(), const Argument& a1 = Argument(), const Argument& a2 = Argument());

    // The first sample must carry positions and vertex counts; later ones may leave them out to
    // repeat the previous values.
    void set(const Sample& sample);
    // Adds a sample that repeats the last value of every property in use. At least one call to
    // set() must come first.
    void setFromPrevious();
    std::size_t getNumSamples() const { return numSamples_; }
    TimeSamplingPtr getTimeSampling() const { return positions_.getTimeSampling(); }

    // Passes the member by reference, so childCompound works on the handle this schema keeps.
    OCompoundProperty getArbGeomParams() { return childCompound(arbGeomParams_, ".arbGeomParams"); }
    OCompoundProperty getUserProperties() { return childCompound(userProperties_, ".userProperties"); }

private:
    OBox3dProperty selfBounds_;
    OP3fArrayProperty positions_;
    OInt32ArrayProperty nVertices_;
    OScalarProperty basisAndType_;
    // Velocities, UVs, normals and widths stay invalid until a sample carries them, and their
    // validity is what set() and setFromPrevious() test.
    OV3fArrayProperty velocities_;
    OV2fGeomParam uvs_;
    ON3fGeomParam normals_;
    OFloatGeomParam widths_;
    OCompoundProperty arbGeomParams_;
    OCompoundProperty userProperties_;
    // Samples written so far. Zero selects the first-sample rules in set(), and the value is also
    // the number of empty samples a late property receives.
    std::size_t numSamples_ = 0;
};

class ICurvesSchema : public ISchema<CurvesSchemaInfo>
{
public:
    // Result of one read. The arrays are held by shared pointers that stay null until get() fills
    // them.
    class Sample
    {
    public:
        P3fArraySamplePtr getPositions() const { return positions_; }
        Int32ArraySamplePtr getCurvesNumVertices() const { return nVertices_; }
        CurveType getType() const { return type_; }
        CurvePeriodicity getWrap() const { return wrap_; }
        BasisType getBasis() const { return basis_; }
        Box3d getSelfBounds() const { return selfBounds_; }
        V3fArraySamplePtr getVelocities() const { return velocities_; }
        // There is one vertex count per curve, so counts of {4, 4, 6} mean 3 curves over 14
        // positions. Before a read the pointer is null and the answer is 0.
        std::size_t getNumCurves() const { return nVertices_ ? nVertices_->size() : 0; }
        // Only the two required arrays are checked; velocities may be null in a valid sample.
        bool valid() const { return positions_ && nVertices_; }

    private:
        friend class ICurvesSchema;
        P3fArraySamplePtr positions_;
        Int32ArraySamplePtr nVertices_;
        CurveType type_ = kCubic;
        CurvePeriodicity wrap_ = kNonPeriodic;
        BasisType basis_ = kBezierBasis;
        Box3d selfBounds_;
        V3fArraySamplePtr velocities_;
    };

    ICurvesSchema() = default;
    ICurvesSchema(const ICompoundProperty& parent, const std::string& name = CurvesSchemaInfo::defaultName(),
                  const Argument& a0 = Argument(), const Argument& a1 = Argument());

    // Positions are required, so the schema does not count as valid if they could not be opened,
    // even when the compound itself exists.
    bool valid() const { return ICompoundProperty::valid() && positions_.valid(); }
    std::size_t getNumSamples() const { return positions_.getNumSamples(); }
    TimeSamplingPtr getTimeSampling() const { return positions_.getTimeSampling(); }
    bool isConstant() const { return positions_.isConstant(); }

    void get(Sample& out, const ISampleSelector& ss = ISampleSelector()) const;
    // Starts from a fresh Sample, so bounds and velocities keep their defaults when the curve has
    // no such property.
    Sample getValue(const ISampleSelector& ss = ISampleSelector()) const
    {
        Sample s;
        get(s, ss);
        return s;
    }

    IP3fArrayProperty getPositionsProperty() const { return positions_; }
    IInt32ArrayProperty getNumVerticesProperty() const { return nVertices_; }
    IV3fArrayProperty getVelocitiesProperty() const { return velocities_; }
    IBox3dProperty getSelfBoundsProperty() const { return selfBounds_; }
    // The accessors for optional parts return an invalid handle when the property was absent, so
    // callers should test valid() first.
    IV2fGeomParam getUVsParam() const { return uvs_; }
    IN3fGeomParam getNormalsParam() const { return normals_; }
    IFloatGeomParam getWidthsParam() const { return widths_; }
    ICompoundProperty getArbGeomParams() const { return arbGeomParams_; }
    ICompoundProperty getUserProperties() const { return userProperties_; }

private:
    IP3fArrayProperty positions_;
    IInt32ArrayProperty nVertices_;
    IScalarProperty basisAndType_;
    IBox3dProperty selfBounds_;
    IV3fArrayProperty velocities_;
    IV2fGeomParam uvs_;
    IN3fGeomParam normals_;
    IFloatGeomParam widths_;
    ICompoundProperty arbGeomParams_;
    ICompoundProperty userProperties_;
};

using OCurves = OSchemaObject<OCurvesSchema>;
using ICurves = ISchemaObject<ICurvesSchema>;

} // namespace Alembic::AbcGeom
