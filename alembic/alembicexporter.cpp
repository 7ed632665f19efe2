/*
 * Writes hair nodes into an Ogawa archive, asking a callback for each node's hair at each time.
 * Export checks the arguments before it opens a file, then gives each node its own NodeWriter,
 * whose WriteSample turns one time into one curves sample. The writer's layout arrays (first
 * vertex and point count of each strand) decide the order in which points, widths and per-vertex
 * coordinates are laid down, so they are filled before anything else of the sample is read. Strand
 * data that does not change goes in with the first sample and is repeated afterwards. An exception
 * inside the writing loop gives up the archive, while a cancel closes it normally.
 */
#include "alembic/alembicexporter.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "deps/alembic/AbcCoreOgawa/All.h"
#include "deps/alembic/AbcGeom/All.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/paths.h"
#include "nativetools/stringtools.h"

namespace Tavrin::Plugins::Kavrilon {

namespace Abc = Alembic::Abc;
namespace AbcGeom = Alembic::AbcGeom;
using Geometry::Vector3;
using DataType = IHair::StrandDataType;
// The point arrays are handed to Alembic by casting Vector3 storage to V3f. If the two sizes
// differed, each point after the first would be read from the wrong offset.
static_assert(sizeof(Abc::V3f) == sizeof(Vector3) && std::is_standard_layout_v<Abc::V3f>);
using Tavrin::Kavrilon::StrandChannelName;

namespace {

// Guards the handler while it is copied or replaced; it is not held while the handler runs.
std::mutex messageMutex;
std::function<void(const std::string&)>& MessageHandler()
{
    // Built on the first call, so setting a handler during static initialization does not depend
    // on the order in which globals are constructed.
    static std::function<void(const std::string&)> handler;
    return handler;
}

void ShowMessage(const std::string& text)
{
    // The handler is copied under the lock and called after the lock is released. A handler that
    // itself calls SetMessageHandler would otherwise deadlock on the mutex.
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(messageMutex);
        handler = MessageHandler();
    }
    if (handler)
        handler(text);
    else
        TAVRIN_LOG_ERROR("{}", text);
}

// Steps closer than this are one uniform step; export plug-ins resample with rounding noise.
constexpr double kUniformStepTolerance = 1e-9;

// Picks the cheapest sampling that reproduces the times, which must hold at least one entry. Times
// 0, 0.5, 1 become a start of 0 and a step of 0.5; times 0, 0.5, 2 are stored one by one as an
// acyclic sampling.
Abc::TimeSampling NodeTimeSampling(const std::vector<double>& nodeTimes)
{
    // A single time has no step to measure. The 1/24 only fills the step argument, since sample 0
    // falls on the start time whatever the step is.
    if (nodeTimes.size() == 1)
        return Abc::TimeSampling(1.0 / 24.0, nodeTimes[0]);
    const double step = nodeTimes[1] - nodeTimes[0];
    // A first step of zero or less cannot describe a uniform sampling, so such times go straight
    // to the acyclic branch. Later steps are each compared with the first one, not with their
    // neighbour, so a slow change of step is not accepted.
    bool uniform = step > 0.0;
    for (size_t i = 2; uniform && i < nodeTimes.size(); ++i)
        uniform = std::abs((nodeTimes[i] - nodeTimes[i - 1]) - step) <= kUniformStepTolerance;
    if (uniform)
        return Abc::TimeSampling(step, nodeTimes[0]);
    return Abc::TimeSampling(Abc::TimeSamplingType(Abc::TimeSamplingType::kAcyclic), nodeTimes);
}

// Alembic names cannot hold "/" nor be empty; uniqueness is decided on the name as written.
std::string ObjectName(const std::wstring& wide, std::set<std::string>& used)
{
    std::string base = Utf16ToUtf8(wide);
    for (char& c : base)
        if (c == '/')
            c = '_';
    if (base.empty())
        base = "Hair";
    std::string name = base;
    // The counter is added to the base and not to the last attempt, so three nodes called "Hair"
    // become "Hair", "Hair1" and "Hair2". A name produced this way is also entered in the set, so
    // a later node really called "Hair1" becomes "Hair11".
    for (int counter = 1; used.count(name) != 0; ++counter)
        name = base + std::to_string(counter);
    used.insert(name);
    return name;
}

// The box of the points as written (x, y, z each); empty without points. Taken from the points
// themselves: a hair's own box is a cache its producer may not have invalidated after moving them.
Abc::Box3d PointsBox(const float* xyz, size_t count)
{
    // A default box is inverted, with its minimum above its maximum, so the first point sets both
    // corners and zero points leave it empty.
    Abc::Box3d out;
    for (size_t i = 0; i < count; ++i, xyz += 3)
        out.extendBy(Abc::V3d(xyz[0], xyz[1], xyz[2]));
    return out;
}

// The hair's own array where it is the points as written: stored in object space, strand after
// strand with nothing between or shared, and written through no transform. Null otherwise.
const Vector3* StoredPoints(const IHair& hair, const Matrix34& m, const std::vector<int32_t>& first,
                            const std::vector<int32_t>& counts)
{
    // The test is exact: under any other matrix the written points differ from the stored ones and
    // have to be computed.
    if (!(m == Matrix34::Identity()))
        return nullptr;
    const Vector3* stored = hair.GetStoredVertices(IHair::CoordinateSpace::Object);
    if (stored == nullptr)
        return nullptr;
    // The vertex index at which the next strand has to start. With counts 3, 0, 2 the first
    // indices must be 0, anything, 3; next then ends at 5, which has to equal the vertex count.
    int64_t next = 0;
    for (size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] <= 0)
            continue;
        if (first[i] != next)
            return nullptr;
        next += counts[i];
    }
    // Vertices left over after the last strand would be written as points that no curve owns, so a
    // short total also refuses the stored array.
    return next == hair.GetVertexCount() ? stored : nullptr;
}

// The points of every strand of the layout, read from hair and carried through m.
bool GatherPoints(const IHair& hair, const Matrix34& m, const std::vector<int32_t>& first,
                  const std::vector<int32_t>& counts, std::vector<Vector3>& buffer, std::vector<Abc::V3f>& out)
{
    out.clear();
    // Sized once: grown point by point, the array and its last growth would be held together.
    size_t total = 0;
    for (int32_t count : counts)
        total += static_cast<size_t>(std::max(count, 0));
    out.reserve(total);
    for (size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] <= 0)
            continue;
        // The loop below runs over the whole buffer, so its size must match this strand exactly.
        // Points left from a longer strand would otherwise be written again.
        if (buffer.size() != static_cast<size_t>(counts[i]))
            buffer.resize(static_cast<size_t>(counts[i]));
        if (!hair.GetVertices(first[i], counts[i], buffer.data(), IHair::CoordinateSpace::Object))
            return false;
        for (const Vector3& p : buffer) {
            const Vector3 q = m * p;
            out.emplace_back(q.x(), q.y(), q.z());
        }
    }
    return true;
}

// Lays the listed channels end to end in list order: the list 2, 0 over four strands gives eight
// floats, channel 2 first. False means that an index was out of range or a read failed, but the
// values gathered so far stay in the array and the caller still writes them.
bool ChannelData(const IHair& hair, DataType type, const std::vector<int32_t>& list, std::vector<float>& values)
{
    values.clear();
    const int32_t count = hair.GetStrandChannelCount(type);
    // A per-vertex channel has one value per vertex of the hair, a per-strand channel one per
    // strand.
    const int32_t elements = type == DataType::PerVertex ? hair.GetVertexCount() : hair.GetStrandCount();
    bool error = false;
    for (int32_t e : list) {
        if (e < 0 || e >= count) {
            error = true;
            continue;
        }
        const size_t at = values.size();
        values.resize(at + static_cast<size_t>(elements));
        if (elements > 0 && !hair.GetStrandChannelData(type, e, 0, elements, values.data() + at))
            error = true;
    }
    return !error;
}

// The properties of one channel type, created with the first written sample of a node.
struct ChannelProperties {
    Abc::OInt32ArrayProperty indices;
    Abc::OStringArrayProperty names;
    Abc::OFloatArrayProperty data;
    // Borrowed from the export parameters, not owned, so the caller's list must outlive the
    // writer.
    const std::vector<int32_t>* list = nullptr;

    // Makes the three properties and sets the indices and names. The data property gets no sample
    // here, because WriteChannelData sets it for each written sample, including the first.
    void Create(Abc::OCompoundProperty& parent, const IHair& hair, DataType type, const std::vector<int32_t>* l,
                uint32_t sampling)
    {
        list = l;
        const bool perVertex = type == DataType::PerVertex;
        indices = Abc::OInt32ArrayProperty(parent, perVertex ? "VertexChannelIndices" : "StrandChannelIndices", sampling);
        names = Abc::OStringArrayProperty(parent, perVertex ? "VertexChannelNames" : "StrandChannelNames", sampling);
        data = Abc::OFloatArrayProperty(parent, perVertex ? "VertexData" : "StrandData", sampling);
        indices.set(*list);
        // Names are read for each channel of the hair, not just the listed ones, so a written
        // index is a position in the names array: index 2 means the third name. If the names
        // cannot be read, an empty array is written.
        const int32_t count = hair.GetStrandChannelCount(type);
        std::vector<StrandChannelName> records(static_cast<size_t>(std::max(count, 0)));
        std::vector<std::string> texts;
        if (count > 0 && hair.GetStrandChannelNames(type, 0, count, records.data()))
            for (const StrandChannelName& record : records)
                texts.push_back(Utf16ToUtf8(record.View()));
        names.set(texts);
    }
};

// Writes one node's curves object. WriteSample is called once per time in order, and the object
// itself is made at the first time that has hair. The vectors are members so that they keep their
// storage between samples and outlive the Alembic sample that points into them.
struct NodeWriter {
    NodeWriter(const AlembicExporter::Parameters& parameters, Abc::OArchive& archive, std::string name)
        : parameters(parameters), archive(archive), name(std::move(name))
    {
    }

    const AlembicExporter::Parameters& parameters;
    Abc::OArchive& archive;
    std::string name;
    AbcGeom::OCurves curves;
    ChannelProperties vertexChannels;
    ChannelProperties strandChannels;
    Abc::OUInt32ArrayProperty strandIds;
    Abc::OInt32ArrayProperty strandGroups;
    // The archive's index for this node's time sampling. Create sets it, and the curves and their
    // user properties share it, so their samples line up by number.
    uint32_t sampling = 0;
    bool first = true;
    // Largest width found in the first sample. Widths are not written again, so this value pads
    // the bounds of later samples too.
    float writtenWidth = 0.0f;
    std::vector<int32_t> firstVertices;
    std::vector<int32_t> counts;
    std::vector<Vector3> buffer;
    // The points of the sample being written: the gathered copy, or the hair's own array.
    std::vector<Abc::V3f> positions;
    // Points either into positions or into the hair's own storage. It must not be used once the
    // hair may have been evaluated again.
    const float* points = nullptr;
    size_t pointCount = 0;
    std::vector<Abc::V3f> motion0;
    std::vector<Abc::V3f> motion1;
    std::vector<Abc::V3f> velocities;
    std::vector<float> widths;
    std::vector<Abc::V2f> uvs;
    std::vector<float> vertexValues;
    std::vector<float> strandValues;

    // Points are transformed as m * p, so upDirection acts first and the node's transform second.
    // With applyNodeTransform off, upDirection alone remains.
    Matrix34 Compose(const AlembicExporter::AlembicNodeState& state) const
    {
        return (parameters.applyNodeTransform ? state.transform : Matrix34::Identity()) * parameters.upDirection;
    }

    // Points of the current layout at t'; false when the motion hair is missing or cancelled.
    bool MotionPoints(void* node, double t, bool& cancel, std::vector<Abc::V3f>& out)
    {
        AlembicExporter::AlembicNodeState state = parameters.getNodeState(node, t, 1.0f, cancel);
        if (cancel || state.hair == nullptr)
            return false;
        // The strands are read with the layout of the sample being written, not that of the motion
        // hair. The size is compared because Velocities walks both motion arrays up to pointCount.
        return GatherPoints(*state.hair, Compose(state), firstVertices, counts, buffer, out) &&
               out.size() == pointCount;
    }

    // Central difference around the sample time. With a frame of 0.04 s, center 0 and length 0.5,
    // the node is evaluated at t - 0.01 and t + 0.01; a point that moves 0.1 units between them
    // gets 0.1 / 0.02 = 5 units per second.
    bool Velocities(void* node, double t, bool& cancel)
    {
        const float frameDuration = parameters.frameDuration;
        const double t0 = t + static_cast<double>((parameters.motionCenter - 0.5f * parameters.motionLength) * frameDuration);
        const double t1 = t + static_cast<double>((parameters.motionCenter + 0.5f * parameters.motionLength) * frameDuration);
        if (!MotionPoints(node, t0, cancel, motion0) || !MotionPoints(node, t1, cancel, motion1))
            return false;
        // Readers take units per second, not a displacement over the interval.
        const double interval = t1 - t0;
        velocities.assign(pointCount, Abc::V3f(0.0f, 0.0f, 0.0f));
        // With the default frameDuration of 0 both times coincide. The velocities then stay zero
        // instead of being divided by zero.
        if (interval > 0.0) {
            const float inverse = static_cast<float>(1.0 / interval);
            for (size_t j = 0; j < pointCount; ++j)
                velocities[j] = (motion1[j] - motion0[j]) * inverse;
        }
        return true;
    }

    // Creates the optional user properties below the curves and gives each its first sample. It
    // must run once, after Create, because it needs the curves object and the sampling index. The
    // channel conditions match those in WriteSample that fill the value arrays.
    void WriteOnceProperties(IHair& hair, int32_t n)
    {
        Abc::OCompoundProperty user = curves.getSchema().getUserProperties();
        if (parameters.exportChannels) {
            if (parameters.vertexChannels != nullptr && !parameters.vertexChannels->empty())
                vertexChannels.Create(user, hair, DataType::PerVertex, parameters.vertexChannels, sampling);
            if (parameters.strandChannels != nullptr && !parameters.strandChannels->empty())
                strandChannels.Create(user, hair, DataType::PerStrand, parameters.strandChannels, sampling);
        }
        if (parameters.exportStrandIds) {
            std::vector<int32_t> ids(static_cast<size_t>(n));
            // Without ids, or when they cannot be read, strands are numbered by position, so the
            // property still has one id per strand.
            if (!hair.HasStrandIds() || (n > 0 && !hair.GetStrandIds(0, n, ids.data())))
                for (int32_t i = 0; i < n; ++i)
                    ids[static_cast<size_t>(i)] = i;
            // Written as their unsigned bits, read in place rather than copied.
            strandIds = Abc::OUInt32ArrayProperty(user, "StrandIds", sampling);
            // The sample refers to the local vector, which is alive until set returns. An id of -1
            // is stored as 4294967295, and the loader's cast turns it back into -1.
            strandIds.set(Abc::UInt32ArraySample(reinterpret_cast<const uint32_t*>(ids.data()), ids.size()));
        }
        if (parameters.exportStrandGroups && hair.HasStrandGroups()) {
            std::vector<int32_t> groups(static_cast<size_t>(n));
            if (n > 0)
                hair.GetStrandGroups(0, n, groups.data());
            strandGroups = Abc::OInt32ArrayProperty(user, "StrandGroups", sampling);
            strandGroups.set(groups);
        }
    }

    // Written-once properties repeat their sample, so every property has one per curves sample.
    void RepeatOnceProperties()
    {
        // A valid handle shows that the property was created, so options that were off are passed
        // over. The data property is left out on purpose: WriteChannelData or Repeat gives it its
        // sample, and repeating it here as well would put it one ahead of the curves.
        for (ChannelProperties* c : {&vertexChannels, &strandChannels})
            if (c->indices.valid()) {
                c->indices.setFromPrevious();
                c->names.setFromPrevious();
            }
        if (strandIds.valid())
            strandIds.setFromPrevious();
        if (strandGroups.valid())
            strandGroups.setFromPrevious();
    }

    void WriteChannelData()
    {
        if (vertexChannels.data.valid()) {
            vertexChannels.data.set(vertexValues);
        }
        if (strandChannels.data.valid()) {
            strandChannels.data.set(strandValues);
        }
    }

    // The object starts at its first time with hair, so each sample keeps the time it was taken at.
    void Create(const std::vector<double>& nodeTimes, size_t from)
    {
        // The times before the first hair are cut off. For times 0, 1, 2 with hair from 1 onwards,
        // the sampling starts at 1 and sample 0 is read back at time 1 and not at 0.
        sampling = archive.addTimeSampling(
            NodeTimeSampling(std::vector<double>(nodeTimes.begin() + static_cast<std::ptrdiff_t>(from), nodeTimes.end())));
        curves = AbcGeom::OCurves(archive.getTop(), name, sampling);
    }

    // A time without hair after the first holds the previous pose rather than shifting later samples.
    void Repeat()
    {
        // Needs an earlier sample to copy, which is why WriteSample calls this only after the
        // first one is written.
        curves.getSchema().setFromPrevious();
        RepeatOnceProperties();
        for (ChannelProperties* c : {&vertexChannels, &strandChannels})
            if (c->data.valid())
                c->data.setFromPrevious();
    }

    // false when the node's time loop ends (cancel or a failed motion sample).
    bool WriteSample(void* node, const std::vector<double>& nodeTimes, size_t index, float progress, bool& cancel,
                     bool& written)
    {
        // The return value says whether the node's loop goes on, while written says whether new
        // hair was stored. A time without hair returns true with written false.
        written = false;
        const double t = nodeTimes[index];
        AlembicExporter::AlembicNodeState state = parameters.getNodeState(node, t, progress, cancel);
        if (cancel)
            return false;
        if (state.hair == nullptr) {
            if (!first)
                Repeat();
            return true;
        }
        if (first)
            Create(nodeTimes, index);
        IHair& hair = *state.hair;
        const Matrix34 m = Compose(state);
        const int32_t n = std::max(hair.GetStrandCount(), 0);
        firstVertices.assign(static_cast<size_t>(n), 0);
        counts.assign(static_cast<size_t>(n), 0);
        if (n > 0) {
            hair.GetStrandFirstVertexIndices(0, n, firstVertices.data());
            hair.GetStrandPointCounts(0, n, counts.data());
        }
        hair.ValidateVertexStrandIndices();
        // A whole copy of a million hairs' points is the largest thing an export would hold. The
        // velocities evaluate the node at other times, which may remake the hair's array.
        const Vector3* stored = parameters.exportVelocities ? nullptr : StoredPoints(hair, m, firstVertices, counts);
        if (stored != nullptr) {
            positions = {};
            points = stored->data();
            pointCount = static_cast<size_t>(hair.GetVertexCount());
        } else {
            if (!GatherPoints(hair, m, firstVertices, counts, buffer, positions))
                throw std::runtime_error("the strand points cannot be read");
            points = positions.empty() ? nullptr : &positions[0].x;
            pointCount = positions.size();
        }
        // A point that is not a finite number would be read back as garbage by every reader.
        for (size_t i = 0; i < 3 * pointCount; ++i)
            if (!std::isfinite(points[i]))
                throw std::runtime_error("the strands of '" + name + "' hold a point that is not a finite number");

        // The sample holds pointers to the arrays and no copies, so positions, counts, widths, uvs
        // and velocities must stay unchanged until it is passed to set below.
        AbcGeom::OCurvesSchema::Sample sample;
        // Alembic reads the array as bytes: three floats a point, as Vector3 and V3f both hold them.
        sample.setPositions(Abc::P3fArraySample(reinterpret_cast<const Abc::V3f*>(points), pointCount));
        sample.setType(AbcGeom::kLinear);
        sample.setWrap(AbcGeom::kNonPeriodic);
        sample.setBasis(AbcGeom::kBsplineBasis);
        // Channel 0 is the one written. Its type decides both how the values are read and which
        // Alembic scope they get.
        const bool perVertexUvs = hair.GetTextureCoordinateChannelCount() > 0 &&
                                  hair.GetTextureCoordinateDataType(0) == DataType::PerVertex;
        // Counts, widths and coordinates are given with the first written sample alone, so later
        // samples depend on the strands keeping the same layout.
        if (first) {
            sample.setCurvesNumVertices(Abc::Int32ArraySample(counts));
            widths.clear();
            uvs.clear();
            if (parameters.exportWidths && hair.HasWidths()) {
                for (size_t i = 0; i < counts.size(); ++i) {
                    if (counts[i] <= 0)
                        continue;
                    const size_t at = widths.size();
                    // Each strand is read straight into its place at the end of the array. Empty
                    // strands are passed over just as for the points, so width j belongs to point
                    // j.
                    widths.resize(at + static_cast<size_t>(counts[i]));
                    hair.GetWidths(firstVertices[i], counts[i], widths.data() + at);
                }
                for (float w : widths)
                    writtenWidth = std::max(writtenWidth, w);
            }
            if (parameters.exportTextureCoordinates && hair.GetTextureCoordinateChannelCount() > 0) {
                std::vector<Vector3> values;
                // Sized once, like the points: a million strands' coordinates grown one by one
                // would hold half as many again at their last growth.
                size_t coordinates = counts.size();
                if (perVertexUvs) {
                    coordinates = 0;
                    for (int32_t count : counts)
                        coordinates += static_cast<size_t>(std::max(count, 0));
                }
                uvs.reserve(coordinates);
                for (size_t i = 0; i < counts.size(); ++i) {
                    if (perVertexUvs) {
                        // Reset for each strand, so values of the strand before cannot carry over.
                        values.assign(static_cast<size_t>(std::max(counts[i], 0)), Vector3(0.0f, 0.0f, 0.0f));
                        if (counts[i] > 0)
                            hair.GetTextureCoordinates(0, firstVertices[i], counts[i], values.data(), DataType::PerVertex);
                    } else {
                        // Uniform scope means one value per curve, so strands without points get
                        // an entry here too, and the index passed is the strand's and not a
                        // vertex's.
                        values.assign(1, Vector3(0.0f, 0.0f, 0.0f));
                        hair.GetTextureCoordinates(0, static_cast<int32_t>(i), 1, values.data(), DataType::PerStrand);
                    }
                    for (const Vector3& v : values)
                        uvs.emplace_back(v.x(), v.y());
                }
            }
            if (!widths.empty())
                sample.setWidths(AbcGeom::OFloatGeomParam::Sample(widths, AbcGeom::kVertexScope));
            if (!uvs.empty())
                sample.setUVs(AbcGeom::OV2fGeomParam::Sample(uvs, perVertexUvs ? AbcGeom::kVertexScope
                                                                                 : AbcGeom::kUniformScope));
        }
        if (parameters.exportChannels) {
            if (parameters.vertexChannels != nullptr && !parameters.vertexChannels->empty() &&
                !ChannelData(hair, DataType::PerVertex, *parameters.vertexChannels, vertexValues))
                TAVRIN_LOG_WARNING("There were errors when writing vertex channel data");
            if (parameters.strandChannels != nullptr && !parameters.strandChannels->empty() &&
                !ChannelData(hair, DataType::PerStrand, *parameters.strandChannels, strandValues))
                TAVRIN_LOG_WARNING("There were errors when writing strand channel data");
        }
        Abc::Box3d bounds = PointsBox(points, pointCount);
        // Curves reach beyond their points by their thickness. A largest width of 0.1 moves each
        // face of the box out by 0.1. An empty box is left alone, since padding an inverted box
        // could make it look filled.
        if (!bounds.isEmpty() && writtenWidth > 0.0f) {
            const double w = writtenWidth;
            bounds.min -= Abc::V3d(w, w, w);
            bounds.max += Abc::V3d(w, w, w);
        }
        sample.setSelfBounds(bounds);
        if (parameters.exportVelocities) {
            if (!Velocities(node, t, cancel))
                return false;
            sample.setVelocities(Abc::V3fArraySample(velocities));
        }
        // The channel data goes with its curves sample, so a dropped sample drops both.
        if (first)
            WriteOnceProperties(hair, n);
        else
            RepeatOnceProperties();
        WriteChannelData();
        // Reads the arrays the sample points to. After this the members may be filled for the next
        // time.
        curves.getSchema().set(sample);
        first = false;
        written = true;
        return true;
    }
};

// Runs before the archive is opened, so bad input leaves an existing file untouched. With three
// times the valid positions are 0 to 2; larger ones would index past the times in Export.
bool CheckTimes(const std::vector<AlembicExporter::ExportNode>& nodes, const std::vector<double>& times)
{
    if (times.empty()) {
        TAVRIN_LOG_ERROR("No times to export");
        return false;
    }
    for (const AlembicExporter::ExportNode& node : nodes)
        for (uint32_t position : node.samplePositions)
            if (position >= times.size()) {
                TAVRIN_LOG_ERROR("Sample position {} is past the {} export times", position, times.size());
                return false;
            }
    return true;
}

}  // namespace

// An empty function brings back the default, in which ShowMessage writes to the log.
void AlembicExporter::SetMessageHandler(std::function<void(const std::string&)> handler)
{
    std::lock_guard lock(messageMutex);
    MessageHandler() = std::move(handler);
}

bool AlembicExporter::Export(Parameters& parameters, const std::vector<ExportNode>& nodes,
                             const std::vector<double>& times)
{
    if (parameters.format != 0 && parameters.format != 1) {
        TAVRIN_LOG_ERROR("Invalid Alembic format specified: {}", parameters.format);
        return false;
    }
    if (parameters.format == 1) {
        TAVRIN_LOG_ERROR("HDF5 Alembic archives are not supported");
        return false;
    }
    if (!CheckTimes(nodes, times))
        return false;
    // Stands outside the try blocks, so a missing callback reaches the caller as an exception and
    // not as a false result.
    if (!parameters.getNodeState)
        throw std::bad_function_call();
    std::string application = "Kavrilon " + parameters.version + " AlembicExporter v" + parameters.version;
    if (!parameters.host.empty())
        application += " (" + parameters.host + ")";
    std::string description = parameters.description;
    // Alembic metadata is stored as key=value pairs joined by semicolons, so a description with
    // either character would break the pairs. It is dropped whole, not escaped.
    if (description.find_first_of("=;") != std::string::npos)
        description.clear();
    const std::string path = ToFileSystemPath(parameters.filePath);

    // Declared before the try so that a failed creation leaves it invalid; the check below then
    // reports it, whether or not the library threw.
    Abc::OArchive archive;
    try {
        archive = AbcGeom::CreateArchiveWithInfo(Alembic::AbcCoreOgawa::WriteArchive(), path, application,
                                                 description, Abc::ErrorHandler::kThrowPolicy);
    } catch (const std::exception& error) {
        TAVRIN_LOG_ERROR("Unable to create abc file {}: {}", path, error.what());
    }
    if (!archive.valid()) {
        ShowMessage("Unable to create abc file");
        return false;
    }
    // Any library failure abandons the archive (released here while the failure unwinds): the file
    // written over keeps what it held.
    try {
        Abc::OArchive writing = std::move(archive);
        // An upper bound: nodes with their own sample positions may use fewer times. Two nodes
        // over five times give 10, and progress is divided by 9, so the tenth sample reports 1.0.
        // The floor of 2 avoids a division by zero for a single sample.
        const size_t total = nodes.size() * times.size();
        size_t written = 0;
        // Shared by all nodes: once the callback sets it, the node loop stops too, and the archive
        // is still closed and true returned.
        bool cancel = false;
        std::set<std::string> used;
        {
            // The inner block ends the life of this property and of the writers, with their
            // handles into the archive, before close is called.
            Abc::OCompoundProperty top = writing.getTop().getProperties();
            for (size_t k = 0; k < nodes.size() && !cancel; ++k) {
                const ExportNode& entry = nodes[k];
                std::vector<double> nodeTimes;
                if (entry.samplePositions.empty())
                    nodeTimes = times;
                else
                    for (uint32_t position : entry.samplePositions)
                        nodeTimes.push_back(times[position]);
                NodeWriter writer{parameters, writing, ObjectName(entry.name, used)};
                for (size_t i = 0; i < nodeTimes.size(); ++i) {
                    const float progress =
                        static_cast<float>(written) / static_cast<float>(std::max<size_t>(total, 2) - 1);
                    bool sampleWritten = false;
                    if (!writer.WriteSample(entry.node.get(), nodeTimes, i, progress, cancel, sampleWritten))
                        break;
                    // Only times with new hair count, so progress stands still over times that
                    // were skipped or repeated.
                    if (sampleWritten)
                        ++written;
                }
                // A node that had no hair at any of its times still gets a curves object, without
                // samples, so its name is present in the archive.
                if (writer.first)
                    writer.Create(nodeTimes, 0);
                // Keyed by the node's position in the list, and holding the number of times asked
                // for, which may exceed the samples written.
                Abc::OUInt32Property samples(top, std::to_string(k) + ".samples");
                samples.set(static_cast<uint32_t>(nodeTimes.size()));
            }
        }
        if (!writing.close()) {
            TAVRIN_LOG_ERROR("The Alembic archive {} could not be written", path);
            return false;
        }
    } catch (const std::exception& error) {
        TAVRIN_LOG_ERROR("Writing the Alembic archive {} failed: {}", path, error.what());
        return false;
    }
    return true;
}

// The columns are the images of the X, Y and Z axes, and the fourth, the translation, is zero.
// From Y to Z the key is 1 * 3 + 2 = 5: the point (0, 2, 0) goes to (0, 0, 2) and (0, 0, 1) to (0,
// -1, 0). The minus sign in each case keeps it a rotation and not a mirror.
Matrix34 GetUpDirectionXform(int32_t fromAxis, int32_t toAxis)
{
    TAVRIN_CHECK_LOGIC(fromAxis >= 0 && fromAxis <= 2 && toAxis >= 0 && toAxis <= 2, "Assert failed");
    using V = Vector3;
    const V x(1, 0, 0), y(0, 1, 0), z(0, 0, 1), zero(0, 0, 0);
    if (fromAxis == toAxis)
        return Matrix34::Identity();
    const int key = fromAxis * 3 + toAxis;
    switch (key) {
    case 1:  // X to Y
        return Matrix34::FromColumns(V(0, 1, 0), V(-1, 0, 0), z, zero);
    case 2:  // X to Z
        return Matrix34::FromColumns(V(0, 0, 1), y, V(-1, 0, 0), zero);
    case 3:  // Y to X
        return Matrix34::FromColumns(V(0, -1, 0), V(1, 0, 0), z, zero);
    case 5:  // Y to Z
        return Matrix34::FromColumns(x, V(0, 0, 1), V(0, -1, 0), zero);
    case 6:  // Z to X
        return Matrix34::FromColumns(V(0, 0, -1), y, V(1, 0, 0), zero);
    // Keys 0, 4 and 8 are equal axes and have already returned, so with checked arguments only 7
    // arrives here.
    default:  // Z to Y
        return Matrix34::FromColumns(x, V(0, 0, -1), V(0, 1, 0), zero);
    }
}

}  // namespace Tavrin::Plugins::Kavrilon
