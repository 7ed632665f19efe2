/*
 * Describes a transform as an ordered stack of operations and declares the schemas that write and
 * read it. XformOp holds one operation with its channels, XformSample holds the stack for one time
 * step, and the two schemas carry samples to and from storage. The operation list is fixed for a
 * whole schema while channel values may vary over time, which is why writer and reader keep the
 * list apart from the values.
 */
#pragma once

#include <memory>
#include <vector>

#include "deps/alembic/AbcGeom/Foundation.h"

namespace Alembic::AbcGeom {

// These numbers are stored in files as the high four bits of each operation byte. Renumbering them
// would make existing files decode as other operations, and a new type must fit in four bits.
enum XformOperationType
{
    kScaleOperation = 0,
    kTranslateOperation = 1,
    kRotateOperation = 2,
    kMatrixOperation = 3,
    kRotateXOperation = 4,
    kRotateYOperation = 5,
    kRotateZOperation = 6
};

// One step of a transform stack with its channel values (rotations in degrees).
class XformOp
{
public:
    // Gives a translation by zero; the defaults of type_ and channels_ must agree, as three
    // channels belong to that type.
    XformOp() = default;
    XformOp(XformOperationType type, std::uint8_t hint = 0);
    // From the stored byte: type in the high nibble, hint in the low one.
    explicit XformOp(std::uint8_t encoded);

    XformOperationType getType() const { return type_; }
    std::uint8_t getHint() const { return hint_; }
    // Inverse of the byte constructor: type 2 with hint 3 gives 0x23. Hint bits above the low four
    // are cut off so that they cannot spill into the type.
    std::uint8_t getOpEncoding() const { return static_cast<std::uint8_t>((type_ << 4) | (hint_ & 0xf)); }
    std::size_t getNumChannels() const { return channels_.size(); }
    // An index past the operation's channels throws std::out_of_range, here and in
    // setChannelValue().
    double getChannelValue(std::size_t i) const { return channels_.at(i); }
    void setChannelValue(std::size_t i, double v) { channels_.at(i) = v; }
    M44d getMatrix() const;

private:
    XformOperationType type_ = kTranslateOperation;
    std::uint8_t hint_ = 0;
    std::vector<double> channels_ = std::vector<double>(3, 0.0);
};

class XformSample
{
public:
    // Returns the new operation's index in the stack, with later operations applied inside earlier
    // ones.
    std::size_t addOp(const XformOp& op)
    {
        ops_.push_back(op);
        return ops_.size() - 1;
    }
    void setTranslation(const V3d& t);
    void setScale(const V3d& s);
    // Axis and angle in degrees.
    void setRotation(const V3d& axis, double angleDegrees);
    void setMatrix(const M44d& m);

    const std::vector<XformOp>& getOps() const { return ops_; }
    // Lets values be changed in place, as IXformSchema::get() does when it fills in the channels
    // of a sample.
    std::vector<XformOp>& getOps() { return ops_; }
    std::size_t getNumOps() const { return ops_.size(); }
    std::size_t getNumOpChannels() const;
    bool getInheritsXforms() const { return inherits_; }
    void setInheritsXforms(bool inherits) { inherits_ = inherits; }
    // The ops composed in order, the first op outermost.
    M44d getMatrix() const;

private:
    std::vector<XformOp> ops_;
    bool inherits_ = true;
};

// Channel values beyond this count are stored as an array property.
constexpr std::size_t kMaxScalarChannels = 255;

ALEMBIC_ABC_DECLARE_SCHEMA_INFO("AbcGeom_Xform_v3", "", ".xform", false, XformSchemaInfo);

class OXformSchema : public OSchema<XformSchemaInfo>
{
public:
    OXformSchema() = default;
    OXformSchema(const OCompoundProperty& parent, const std::string& name = XformSchemaInfo::defaultName(),
                 const Argument& a0 = Argument(), const Argument& a1 = Argument(), const Argument& a2 = Argument());

    // Every sample must have the same ops as the first; only channel values may change.
    void set(const XformSample& sample);
    std::size_t getNumSamples() const;
    OCompoundProperty getUserProperties() { return childCompound(userProperties_, ".userProperties"); }
    OCompoundProperty getArbGeomParams() { return childCompound(arbGeomParams_, ".arbGeomParams"); }

private:
    struct Data;
    // Shared by all copies of a schema, so samples set through any copy count together and must
    // have the same operations.
    std::shared_ptr<Data> data_;
    OCompoundProperty userProperties_;
    OCompoundProperty arbGeomParams_;
};

class IXformSchema : public ISchema<XformSchemaInfo>
{
public:
    IXformSchema() = default;
    IXformSchema(const ICompoundProperty& parent, const std::string& name = XformSchemaInfo::defaultName(),
                 const Argument& a0 = Argument(), const Argument& a1 = Argument());

    std::size_t getNumSamples() const;
    TimeSamplingPtr getTimeSampling() const;
    // Tells whether the stack is empty, not whether the matrix is: a stored translation by zero
    // makes this false.
    bool isConstantIdentity() const { return ops_.empty(); }
    void get(XformSample& out, const ISampleSelector& ss = ISampleSelector()) const;
    XformSample getValue(const ISampleSelector& ss = ISampleSelector()) const
    {
        XformSample s;
        get(s, ss);
        return s;
    }

private:
    // Decoded at construction and used as the pattern for each sample; the channel values in it
    // are defaults, not file data.
    std::vector<XformOp> ops_;
    std::size_t channels_ = 0;
    IBoolProperty inherits_;
    // At most one of vals_ and valsArray_ is set, depending on how the file stores the channel
    // values.
    IScalarProperty vals_;
    IDoubleArrayProperty valsArray_;
};

using OXform = OSchemaObject<OXformSchema>;
using IXform = ISchemaObject<IXformSchema>;

} // namespace Alembic::AbcGeom
