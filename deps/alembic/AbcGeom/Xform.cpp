/*
 * Turns transform stacks into matrices and moves them to and from Alembic properties. A sample is
 * flattened into one byte per operation and one list of doubles holding the operations' channels
 * in stack order. The writer fixes the operations with the first sample, then stores values per
 * sample and remembers which channels changed; that record is written when the last copy of the
 * schema goes. The reader decodes the operations once at construction and lets get() pour each
 * sample's values into a copy of them. Both sides depend on the same channel count per operation
 * type.
 */
#include "deps/alembic/AbcGeom/Xform.h"

#include <algorithm>
#include <cmath>

namespace Alembic::AbcGeom {

namespace {
// Gives the number of doubles an operation takes in the flat value list. A general rotation has
// four, three for the axis and one for the angle; the default covers the single-axis rotations,
// which hold just an angle. Changing a count changes how stored values are divided among
// operations.
std::size_t ChannelsOf(XformOperationType type)
{
    switch (type)
    {
    case kScaleOperation:
    case kTranslateOperation: return 3;
    case kRotateOperation: return 4;
    case kMatrixOperation: return 16;
    default: return 1;
    }
}
} // namespace

// Channels start at zero, which already means no movement for a translation and no turn for an
// angle. Scale and matrix need ones to begin as the identity.
XformOp::XformOp(XformOperationType type, std::uint8_t hint) : type_(type), hint_(hint), channels_(ChannelsOf(type), 0.0)
{
    if (type == kScaleOperation)
    {
        channels_ = {1.0, 1.0, 1.0};
    }
    else if (type == kMatrixOperation)
    {
        for (int i = 0; i < 4; ++i)
        {
            // Steps along the diagonal of a row-major 4x4 matrix: channels 0, 5, 10 and 15.
            channels_[static_cast<std::size_t>(i * 5)] = 1.0;
        }
    }
}

XformOp::XformOp(std::uint8_t encoded)
{
    // The byte 0x23 gives type 2, a general rotation, with hint 3. Four bits can hold types up to
    // 15, so the check must come before the cast to refuse 7 to 15.
    const int type = encoded >> 4;
    ABCA_ASSERT(type <= kRotateZOperation, "Unknown transform operation: " << type);
    *this = XformOp(static_cast<XformOperationType>(type), encoded & 0xf);
}

// Builds this one operation's matrix from its channels. Angles are kept in degrees and converted
// to radians here.
M44d XformOp::getMatrix() const
{
    M44d m;
    const double deg = M_PI / 180.0;
    switch (type_)
    {
    case kScaleOperation: m.setScale(V3d(channels_[0], channels_[1], channels_[2])); break;
    case kTranslateOperation: m.setTranslation(V3d(channels_[0], channels_[1], channels_[2])); break;
    case kRotateOperation:
        // The axis is stored as the caller gave it, at whatever length, and brought to unit length
        // just for this calculation.
        m.setAxisAngle(V3d(channels_[0], channels_[1], channels_[2]).normalized(), channels_[3] * deg);
        break;
    case kRotateXOperation: m.setAxisAngle(V3d(1, 0, 0), channels_[0] * deg); break;
    case kRotateYOperation: m.setAxisAngle(V3d(0, 1, 0), channels_[0] * deg); break;
    case kRotateZOperation: m.setAxisAngle(V3d(0, 0, 1), channels_[0] * deg); break;
    case kMatrixOperation:
        for (int r = 0; r < 4; ++r)
        {
            for (int c = 0; c < 4; ++c)
            {
                // Row-major order, the same as in XformSample::setMatrix(); the two must change
                // together.
                m[r][c] = channels_[static_cast<std::size_t>(r * 4 + c)];
            }
        }
        break;
    }
    return m;
}

// Appends a translation to the stack and does not replace an earlier one, so calling this twice
// leaves two operations. The other setters here work the same way.
void XformSample::setTranslation(const V3d& t)
{
    XformOp op(kTranslateOperation);
    for (int i = 0; i < 3; ++i) op.setChannelValue(static_cast<std::size_t>(i), t[i]);
    addOp(op);
}

void XformSample::setScale(const V3d& s)
{
    XformOp op(kScaleOperation);
    for (int i = 0; i < 3; ++i) op.setChannelValue(static_cast<std::size_t>(i), s[i]);
    addOp(op);
}

// Channels 0 to 2 take the axis and channel 3 the angle, the order XformOp::getMatrix() reads them
// in.
void XformSample::setRotation(const V3d& axis, double angleDegrees)
{
    XformOp op(kRotateOperation);
    for (int i = 0; i < 3; ++i) op.setChannelValue(static_cast<std::size_t>(i), axis[i]);
    op.setChannelValue(3, angleDegrees);
    addOp(op);
}

void XformSample::setMatrix(const M44d& m)
{
    XformOp op(kMatrixOperation);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) op.setChannelValue(static_cast<std::size_t>(r * 4 + c), m[r][c]);
    addOp(op);
}

// Adds up the channels of the whole stack: a translation, a general rotation and a matrix give 3 +
// 4 + 16 = 23.
std::size_t XformSample::getNumOpChannels() const
{
    std::size_t n = 0;
    for (const XformOp& op : ops_) n += op.getNumChannels();
    return n;
}

M44d XformSample::getMatrix() const
{
    M44d result;
    for (const XformOp& op : ops_)
    {
        // Each later operation is multiplied on the left. For translate, rotate, scale the result
        // is S * R * T, which with row vectors scales a point first, then rotates it, then
        // translates it. Swapping the factors would reverse the stack.
        result = op.getMatrix() * result;
    }
    return result;
}

// Lives as long as any copy of the schema; on the last release it records which channels moved.
struct OXformSchema::Data
{
    // A handle of its own to the compound, because the destructor still has to create properties
    // in it.
    OCompoundProperty schema;
    std::uint32_t timeSamplingIndex = 0;
    OBoolProperty inherits;
    OScalarProperty ops;
    OScalarProperty vals;
    // More channels than an extent can count: one array sample per transform sample instead.
    ODoubleArrayProperty valsArray;
    std::vector<std::uint8_t> opsEncoding;
    // The first sample's values, against which later samples are compared to find moving channels.
    std::vector<double> firstValues;
    std::vector<bool> animated;
    std::size_t numSamples = 0;

    // Runs once, when the last schema copy lets go, since only then is it known which channels
    // stayed constant. The try block matters because an exception that leaves a destructor ends
    // the program.
    ~Data()
    {
        try
        {
            // A stack without operations gets no marker, and a schema that received no sample ends
            // here as well.
            if (opsEncoding.empty() || !schema.valid())
            {
                return;
            }
            OBoolProperty identity(schema, "isNotConstantIdentity");
            identity.set(true);
            std::vector<std::uint32_t> chans;
            for (std::size_t i = 0; i < animated.size(); ++i)
            {
                // Indices count through the flat value list. With a translation followed by a
                // general rotation, a change in the angle alone gives the list {6}.
                if (animated[i]) chans.push_back(static_cast<std::uint32_t>(i));
            }
            if (!chans.empty())
            {
                OUInt32ArrayProperty animChans(schema, ".animChans", timeSamplingIndex);
                animChans.set(chans);
            }
        }
        catch (const std::exception&)
        {
            // Nothing can be reported from here; readers treat the channels as animated.
        }
    }
};

OXformSchema::OXformSchema(const OCompoundProperty& parent, const std::string& name, const Argument& a0,
                           const Argument& a1, const Argument& a2)
    : OSchema<XformSchemaInfo>(parent, name, a0, a1, a2)
{
    // Without an underlying property data_ stays null: getNumSamples() then returns 0 and set()
    // fails its first assertion.
    if (!ptr_)
    {
        return;
    }
    data_ = std::make_shared<Data>();
    // The assignment copies just the compound part of this object. Data therefore holds no
    // reference to itself, and its destructor can run.
    data_->schema = *this;
    data_->timeSamplingIndex = timeSamplingIndex_;
    data_->inherits = OBoolProperty(*this, ".inherits", timeSamplingIndex_);
}

std::size_t OXformSchema::getNumSamples() const
{
    return data_ ? data_->numSamples : 0;
}

// Flattens the stack, creates the properties on the first call and then writes one sample to each
// property in use.
void OXformSchema::set(const XformSample& sample)
{
    guard([&] {
        ABCA_ASSERT(data_, "Invalid xform schema");
        Data& d = *data_;
        std::vector<std::uint8_t> encoding;
        std::vector<double> values;
        for (const XformOp& op : sample.getOps())
        {
            encoding.push_back(op.getOpEncoding());
            for (std::size_t c = 0; c < op.getNumChannels(); ++c) values.push_back(op.getChannelValue(c));
        }
        // The first sample decides the layout: the operation list, the number of values and the
        // kind of property that holds them.
        if (d.numSamples == 0)
        {
            // The count becomes the extent of the .ops data type, which is a single byte, so 255
            // is the largest that survives the cast below.
            ABCA_ASSERT(encoding.size() < 256, "Too many transform operations");
            d.opsEncoding = encoding;
            d.firstValues = values;
            d.animated.assign(values.size(), false);
            if (!encoding.empty())
            {
                d.ops = OScalarProperty(*this, ".ops", DataType(kUint8POD, static_cast<std::uint8_t>(encoding.size())),
                                        0u);
                // Fifteen matrices make 240 channels and still fit a scalar extent; sixteen make
                // 256 and go to the array property.
                if (values.size() > kMaxScalarChannels)
                {
                    d.valsArray = ODoubleArrayProperty(*this, ".vals", d.timeSamplingIndex);
                }
                else
                {
                    d.vals = OScalarProperty(*this, ".vals",
                                             DataType(kFloat64POD, static_cast<std::uint8_t>(values.size())),
                                             d.timeSamplingIndex);
                }
            }
        }
        // Compares whole bytes, so a changed hint is refused just like a changed type. It also
        // guarantees that values has the same length as firstValues and animated in the loop
        // below.
        ABCA_ASSERT(encoding == d.opsEncoding, "Transform operations may not change between samples");
        const bool inherits = sample.getInheritsXforms();
        // Written for every sample even when there are no operations, so such a transform still
        // has a sample count and a time sampling to read back.
        d.inherits.set(inherits);
        if (!encoding.empty())
        {
            d.ops.set(encoding.data());
            if (d.valsArray.valid())
            {
                d.valsArray.set(values);
            }
            else
            {
                d.vals.set(values.data());
            }
            for (std::size_t i = 0; i < values.size(); ++i)
            {
                // The flag is never cleared: a channel going 1, 2, 1 stays marked although it ends
                // where it began.
                if (values[i] != d.firstValues[i]) d.animated[i] = true;
            }
        }
        // Comes last, so a sample whose writing threw is not counted.
        ++d.numSamples;
    });
}

IXformSchema::IXformSchema(const ICompoundProperty& parent, const std::string& name, const Argument& a0,
                           const Argument& a1)
    : ISchema<XformSchemaInfo>(parent, name, a0, a1)
{
    if (!ptr_)
    {
        return;
    }
    const Argument policy(policy_);
    // Reads the operations once and checks that the value property has room for exactly their
    // channels, so that get() can hand out values by position.
    guard([&] {
        if (getPropertyHeader(".inherits")) inherits_ = IBoolProperty(*this, ".inherits", policy);
        const PropertyHeader* opsHeader = getPropertyHeader(".ops");
        if (opsHeader && opsHeader->isScalar() && opsHeader->getDataType().getPod() == kUint8POD)
        {
            IScalarProperty ops(*this, ".ops", policy);
            std::vector<std::uint8_t> enc(opsHeader->getDataType().getExtent());
            if (ops.getNumSamples() > 0) ops.get(enc.data());
            std::size_t channels = 0;
            for (std::uint8_t e : enc)
            {
                // Decodes the byte through the XformOp constructor, which throws for an unknown
                // type.
                ops_.emplace_back(e);
                channels += ops_.back().getNumChannels();
            }
            channels_ = channels;
            const PropertyHeader* valsHeader = getPropertyHeader(".vals");
            ABCA_ASSERT(valsHeader && valsHeader->getDataType().getPod() == kFloat64POD,
                        "Transform channel values do not match its operations");
            // An array's length can differ from sample to sample, so here just the element type is
            // checked; get() compares each sample's length with channels_. A scalar's extent is
            // fixed and can be compared at once: a translation and an X rotation need 3 + 1 = 4.
            if (valsHeader->isArray())
            {
                ABCA_ASSERT(valsHeader->getDataType().getExtent() == 1,
                            "Transform channel values do not match its operations");
                valsArray_ = IDoubleArrayProperty(*this, ".vals", policy);
            }
            else
            {
                ABCA_ASSERT(valsHeader->isScalar() && valsHeader->getDataType().getExtent() == channels,
                            "Transform channel values do not match its operations");
                vals_ = IScalarProperty(*this, ".vals", policy);
            }
        }
    });
}

std::size_t IXformSchema::getNumSamples() const
{
    // With no operations there is no values property in use, and the count rests on .inherits.
    return std::max<std::size_t>({vals_.getNumSamples(), valsArray_.getNumSamples(), inherits_.getNumSamples()});
}

TimeSamplingPtr IXformSchema::getTimeSampling() const
{
    // Falls back in order from scalar values to array values to .inherits, so the times belong to
    // the property that carries the motion when there is one.
    return vals_.valid() ? vals_.getTimeSampling()
                         : valsArray_.valid() ? valsArray_.getTimeSampling() : inherits_.getTimeSampling();
}

void IXformSchema::get(XformSample& out, const ISampleSelector& ss) const
{
    // Begins with the decoded operations at their default channel values and overwrites these if
    // stored values exist. Anything left in out by the caller is dropped.
    out = XformSample();
    for (const XformOp& op : ops_) out.addOp(op);
    guard([&] {
        // When the property is missing or empty, the sample keeps its default of inheriting the
        // parent's transform.
        if (inherits_.valid() && inherits_.getNumSamples() > 0)
        {
            out.setInheritsXforms(inherits_.getValue(ss));
        }
        std::vector<double> values;
        if (vals_.valid() && vals_.getNumSamples() > 0)
        {
            values.resize(vals_.getDataType().getExtent());
            vals_.get(values.data(), ss);
        }
        else if (valsArray_.valid() && valsArray_.getNumSamples() > 0)
        {
            auto sample = valsArray_.getValue(ss);
            // The loop below takes one value for each channel without checking the index, so a
            // shorter array would be read past its end.
            ABCA_ASSERT(sample && sample->size() == channels_,
                        "Transform channel values do not match its operations");
            values.assign(sample->get(), sample->get() + sample->size());
        }
        if (!values.empty())
        {
            std::size_t k = 0;
            for (XformOp& op : out.getOps())
            {
                // k runs on across operations: a translation takes values 0 to 2 and a general
                // rotation after it takes 3 to 6.
                for (std::size_t c = 0; c < op.getNumChannels(); ++c) op.setChannelValue(c, values[k++]);
            }
        }
    });
}

} // namespace Alembic::AbcGeom
