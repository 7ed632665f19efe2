/*
 * Keeps polyline strips in flat arrays and evaluates meshes sampled at regular parameter steps.
 * AddSample copies a mesh's vertices and maps the sample to a stored strip layout; Evaluate turns
 * a parameter into a sample index and a fraction, then writes the result into one working mesh
 * that later calls overwrite. The point cloud and polyline functions write their own chunks and
 * nest those of their base in one more, so chunk ids need to be unique only within a level.
 * Loading mirrors that nesting and checks counts against the bytes left before sizing arrays by
 * them.
 */
#include "geometry/native/polylinemesh.h"

#include <cmath>
#include <cstring>

#include "geometry/native/report.h"

namespace Tavrin {
namespace Geometry {

// ---- polyline mesh ----

UniquePtr<IGeometry> PolylineMesh::Clone() const { return MakeUnique<IGeometry, PolylineMesh>(*this); }

// Covers the whole vertex array; the strip indices play no part, so vertices outside any strip
// count too.
Box<3, float> PolylineMesh::GetBoundingBox() const { return GetPointsBoundingBox(vertices_.data(), vertices_.size()); }

void PolylineMesh::SetVertices(const Vector3* vertices, uint32_t count)
{
    // Null clears the mesh whatever count says. Otherwise the source must not point into vertices_
    // itself, because assign may overwrite or reallocate the storage it is reading.
    if (vertices == nullptr)
        vertices_.clear();
    else
        vertices_.assign(vertices, vertices + count);
}

// Replaces only the strip starts. Root orientations keep their old length until
// SetUsesStripRootOrientations(true) resizes them to the new strip count.
void PolylineMesh::SetStripFirstVertexIndices(const int32_t* indices, uint32_t count)
{
    if (indices == nullptr)
        stripFirstVertexIndices_.clear();
    else
        stripFirstVertexIndices_.assign(indices, indices + count);
}

void PolylineMesh::Set(std::vector<Vector3>&& vertices, std::vector<int32_t>&& stripFirstVertexIndices)
{
    // Handing the mesh its own vector must change nothing; without this test the clear below would
    // wipe the data just kept.
    if (&vertices != &vertices_) {
        vertices_ = std::move(vertices);
        // A moved-from vector has an unspecified content, so the clear guarantees that the caller
        // gets it back empty.
        vertices.clear();
    }
    if (&stripFirstVertexIndices != &stripFirstVertexIndices_) {
        stripFirstVertexIndices_ = std::move(stripFirstVertexIndices);
        stripFirstVertexIndices.clear();
    }
}

// Strips lie back to back, so a strip ends where the next one starts and the last ends with the
// vertex array. With starts 0, 4, 9 and 12 vertices the counts are 4, 5 and 3. The strip must
// exist, as the index is not checked.
int32_t PolylineMesh::GetStripVertexCount(uint32_t strip) const
{
    if (strip + 1 == GetStripCount())
        return static_cast<int32_t>(vertices_.size()) - stripFirstVertexIndices_[strip];
    return stripFirstVertexIndices_[strip + 1] - stripFirstVertexIndices_[strip];
}

void PolylineMesh::SetUsesStripRootOrientations(bool use)
{
    // Orientations already set survive the resize. On a mesh without strips the array stays empty,
    // so HasStripRootOrientations still returns false; strips have to be set first.
    if (use)
        stripRootOrientations_.resize(stripFirstVertexIndices_.size());
    else
        stripRootOrientations_.clear();
}

Vector3& PolylineMesh::GetStripRootOrientation(uint32_t strip)
{
    // Without orientations the caller still gets a reference that can be read, to a zero vector
    // belonging to no mesh.
    if (stripRootOrientations_.empty()) {
        static Vector3 none(0.0f, 0.0f, 0.0f);
        return none;
    }
    return stripRootOrientations_[strip];
}

void PolylineMesh::SetStripRootOrientation(uint32_t strip, const Vector3& orientation)
{
    if (!HasStripRootOrientations()) {
        TAVRIN_GEOMETRY_REPORT("Tavrin::Geometry::PolylineMesh::SetStripRootOrientation", "HasStripRootOrientations()");
        return;
    }
    stripRootOrientations_[strip] = orientation;
}

// ---- stored form ----

namespace {

void PutUint32(std::vector<uint8_t>& bytes, uint32_t value)
{
    // Least significant byte first, whatever the byte order of the machine: 0x01020304 becomes 04
    // 03 02 01. GetUint32 relies on this order.
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
void PutInt32(std::vector<uint8_t>& bytes, int32_t value) { PutUint32(bytes, static_cast<uint32_t>(value)); }
void PutFloat(std::vector<uint8_t>& bytes, float value)
{
    uint32_t bits;
    // Copies the bit pattern instead of converting the number, so negative zero and fractions come
    // back exactly.
    std::memcpy(&bits, &value, 4);
    PutUint32(bytes, bits);
}

uint32_t GetUint32(const uint8_t* bytes)
{
    // Each byte is widened to unsigned before the shift; a plain uint8_t would be promoted to int,
    // and shifting by 24 could reach its sign bit.
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}
float GetFloat(const uint8_t* bytes)
{
    const uint32_t bits = GetUint32(bytes);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

bool WriteChunk(IChunkOutputStream& stream, uint16_t id, const std::vector<uint8_t>& bytes)
{
    // The chunk object lives until the return, so the payload is written while it is open. A chunk
    // that cannot be opened and a failed write both give false.
    auto chunk = BeginChunk(stream, id);
    return chunk && chunk->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// Reads a chunk's payload front to back, tracking what is left so that no count read from it can
// size anything beyond the bytes that could back it.
class PayloadReader {
public:
    // A negative size is treated as an empty payload, which makes left_ start at zero or above.
    explicit PayloadReader(IInputChunk& chunk) : chunk_(chunk), left_(chunk.Size() > 0 ? chunk.Size() : 0) {}

    int64_t Left() const { return left_; }

    bool ReadBytes(void* buffer, int64_t count)
    {
        // The INT32_MAX bound keeps the narrowing cast below exact. A short read also fails, and
        // left_ then stays unchanged, so reading should stop at the first false.
        if (count < 0 || count > left_ || count > INT32_MAX)
            return false;
        const int32_t read = chunk_.Read(buffer, static_cast<int32_t>(count));
        if (read != count)
            return false;
        left_ -= count;
        return true;
    }
    bool ReadUint32(uint32_t& value)
    {
        uint8_t bytes[4];
        if (!ReadBytes(bytes, 4))
            return false;
        value = GetUint32(bytes);
        return true;
    }
    bool ReadInt32(int32_t& value)
    {
        uint32_t bits;
        if (!ReadUint32(bits))
            return false;
        value = static_cast<int32_t>(bits);
        return true;
    }
    // A count of elements of elementSize bytes each that must all still fit in the payload.
    bool ReadCount(int64_t elementSize, uint32_t& count)
    {
        int32_t value;
        // left_ no longer includes the four count bytes here. With 20 bytes left and 12-byte
        // elements, a count of 1 passes and 2 fails, since 24 exceeds 20. The product is formed in
        // 64 bits so that a large count cannot wrap around and pass.
        if (!ReadInt32(value) || value < 0 || static_cast<int64_t>(value) * elementSize > left_)
            return false;
        count = static_cast<uint32_t>(value);
        return true;
    }

private:
    IInputChunk& chunk_;
    int64_t left_;
};

// Allocates before it reads, so count must have passed ReadCount with an element size of 4. Values
// are decoded only after all bytes have arrived; on failure the target array is untouched.
bool ReadInt32Array(PayloadReader& reader, uint32_t count, std::vector<int32_t>& values)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(count) * 4);
    if (count > 0 && !reader.ReadBytes(bytes.data(), static_cast<int64_t>(bytes.size())))
        return false;
    values.resize(count);
    for (uint32_t i = 0; i < count; ++i)
        values[i] = static_cast<int32_t>(GetUint32(&bytes[static_cast<size_t>(i) * 4]));
    return true;
}

}  // namespace

template <class T>
bool RegularDiscreetFunction1<T>::SaveContents(IChunkOutputStream& stream) const
{
    // Version 2 announces eight-byte values. It goes first because Load needs it before it can
    // tell how wide the start and step are.
    if (!WriteValueChunk(stream, 0, int32_t(2)))
        return false;
    for (const auto& [id, value] : {std::pair<uint16_t, double>{1, start_}, {2, step_}}) {
        uint64_t bits;
        std::memcpy(&bits, &value, 8);
        std::vector<uint8_t> bytes;
        // The low word precedes the high word, matching the way Load joins them.
        PutUint32(bytes, static_cast<uint32_t>(bits));
        PutUint32(bytes, static_cast<uint32_t>(bits >> 32));
        if (!WriteChunk(stream, id, bytes))
            return false;
    }
    return true;
}

template <class T>
bool RegularDiscreetFunction1<T>::Load(IChunkInputStream& stream)
{
    // A stream without a version chunk is read as version 1, in which start and step are four-byte
    // floats.
    int32_t version = 1;
    while (true) {
        {
            auto chunk = OpenNextChunk(stream);
            if (!chunk)
                break;
            PayloadReader reader(*chunk);
            const uint16_t id = chunk->Id();
            if (id == 0) {
                if (!reader.ReadInt32(version))
                    return false;
            } else if (id == 1 || id == 2) {
                double value;
                uint8_t bytes[8];
                if (version > 1) {
                    if (!reader.ReadBytes(bytes, 8))
                        return false;
                    const uint64_t bits =
                        static_cast<uint64_t>(GetUint32(bytes)) | (static_cast<uint64_t>(GetUint32(bytes + 4)) << 32);
                    std::memcpy(&value, &bits, 8);
                } else {
                    if (!reader.ReadBytes(bytes, 4))
                        return false;
                    value = static_cast<double>(GetFloat(bytes));
                }
                (id == 1 ? start_ : step_) = value;
            }
        }
        if (stream.HasError())
            return false;
    }
    // Leaving the loop by break skips the check inside it, so an error that kept the next chunk
    // from opening is caught here.
    return !stream.HasError();
}

// The member templates are defined in this source file, so other sources link against this
// instantiation, which the header declares extern. Another T would need its own line here.
template class RegularDiscreetFunction1<const IGeometry*>;

bool RegularDiscreetPointCloudFunction1::SaveContents(IChunkOutputStream& stream) const
{
    if (!WriteValueChunk(stream, 0, int32_t(1)))
        return false;
    {
        std::vector<uint8_t> bytes;
        // The payload is the sample count, then for each sample its vertex count and three floats
        // per vertex. One sample of two vertices takes 4 + 4 + 24 = 32 bytes.
        PutInt32(bytes, static_cast<int32_t>(samples_.size()));
        for (const auto& sample : samples_) {
            PutInt32(bytes, static_cast<int32_t>(sample.size()));
            for (const Vector3& v : sample)
                for (int k = 0; k < 3; ++k)
                    PutFloat(bytes, v[k]);
        }
        if (!WriteChunk(stream, 1, bytes))
            return false;
    }
    {
        // The base writes its chunks while this one is open, so its ids 0 to 2 do not clash with
        // the ids used here.
        auto chunk = BeginChunk(stream, 2);
        if (!chunk || !RegularDiscreetFunction1::SaveContents(stream))
            return false;
    }
    return !stream.HasError();
}

// Chunks are handled by id and unknown ids are passed over. A false return can leave the samples
// partly replaced, so the object should not be evaluated after a failed load.
bool RegularDiscreetPointCloudFunction1::Load(IChunkInputStream& stream)
{
    while (true) {
        {
            auto chunk = OpenNextChunk(stream);
            if (!chunk)
                break;
            PayloadReader reader(*chunk);
            switch (chunk->Id()) {
            case 0: {
                int32_t version;
                if (!reader.ReadInt32(version))
                    return false;
                break;
            }
            case 1: {
                uint32_t sampleCount;
                // Every sample carries at least its own four-byte vertex count, even when empty,
                // so 4 is the smallest size a sample can have.
                if (!reader.ReadCount(4, sampleCount))
                    return false;
                samples_.resize(sampleCount);
                for (auto& sample : samples_) {
                    uint32_t vertexCount;
                    if (!reader.ReadCount(12, vertexCount))
                        return false;
                    std::vector<uint8_t> bytes(static_cast<size_t>(vertexCount) * 12);
                    if (vertexCount > 0 && !reader.ReadBytes(bytes.data(), static_cast<int64_t>(bytes.size())))
                        return false;
                    sample.resize(vertexCount);
                    for (uint32_t i = 0; i < vertexCount; ++i)
                        for (int k = 0; k < 3; ++k)
                            sample[i][k] = GetFloat(&bytes[static_cast<size_t>(i) * 12 + static_cast<size_t>(k) * 4]);
                }
                break;
            }
            case 2:
                // The base takes the nested chunks straight from the stream, while the enclosing
                // chunk is still held open by this scope.
                if (!RegularDiscreetFunction1::Load(stream))
                    return false;
                break;
            default:
                break;
            }
        }
        if (stream.HasError())
            return false;
    }
    return !stream.HasError();
}

// ---- polyline mesh function ----

bool RegularDiscreetPolylineMeshFunction1::Evaluate(double parameter, const IGeometry*& result)
{
    // Without samples the call fails and result is left as the caller had it.
    const uint32_t sampleCount = GetSampleCount();
    if (sampleCount == 0)
        return false;
    uint32_t index = 0;
    double fraction = 0.0;
    // Parameters at or before the start, and NaN, keep index 0 and fraction 0. With start 0, step
    // 0.5 and at least three samples, 0.6 gives x = 1.2, so index 1 and fraction 0.2: 0.8 of
    // sample 1 plus 0.2 of sample 2.
    if (parameter > start_) {
        const double x = (parameter - start_) / step_;
        // A step of 0 or below, or a NaN, must still name a stored sample.
        if (!(x >= 0.0)) {
            // A negative step ends up here. A step of zero makes x infinite instead and selects
            // the last sample below.
            index = 0;
        } else if (x >= static_cast<double>(sampleCount - 1)) {
            index = sampleCount - 1;
        } else {
            const double whole = std::floor(x);
            index = static_cast<uint32_t>(whole);
            fraction = x - whole;
        }
    }
    // The last sample has no successor. Clearing its fraction keeps index + 1 in range for both
    // the snap and the blend that follow.
    if (index >= sampleCount - 1) {
        fraction = 0.0;
        index = sampleCount - 1;
    }
    // Rounding can leave x just short of a whole number, as in 2.9999999. Moving on to sample 3
    // then gives that sample's exact vertices and also its strip layout.
    if (std::fabs(1.0 - fraction) < 9.999999747378752e-06) {
        index += 1;
        fraction = 0.0;
    }

    const std::vector<Vector3>& current = samples_[index];
    if (!current.empty()) {
        // Blending needs matching vertex counts; where they differ, the earlier sample is held
        // until the next one is reached.
        if (fraction > 9.999999747378752e-06 && samples_[index + 1].size() == current.size()) {
            const std::vector<Vector3>& next = samples_[index + 1];
            const float f = static_cast<float>(fraction);
            const float g = static_cast<float>(1.0 - fraction);
            currentMesh_.vertices_.resize(current.size());
            for (size_t i = 0; i < current.size(); ++i)
                for (int k = 0; k < 3; ++k)
                    currentMesh_.vertices_[i][k] = current[i][k] * g + next[i][k] * f;
        } else {
            currentMesh_.vertices_ = current;
        }
    }
    // Strip layouts are not blended: the one of the sample at index applies for the whole
    // interval. If none is stored, the working mesh keeps its present strips.
    if (!topologies_.empty() && index < sampleTopologies_.size() && sampleTopologies_[index] < topologies_.size())
        currentMesh_.stripFirstVertexIndices_ = topologies_[sampleTopologies_[index]];
    result = &currentMesh_;
    return true;
}

void RegularDiscreetPolylineMeshFunction1::Clear()
{
    // The three arrays are cleared together, since the sample topologies are indices into
    // topologies_ and run parallel to samples_.
    RegularDiscreetPointCloudFunction1::Clear();
    sampleTopologies_.clear();
    topologies_.clear();
}

void RegularDiscreetPolylineMeshFunction1::AddSample(const IGeometry* sample)
{
    static constexpr const char* kFunction = "Tavrin::Geometry::RegularDiscreetPolylineMeshFunction1::AddSample";
    if (sample == nullptr) {
        TAVRIN_GEOMETRY_REPORT(kFunction, "sample != nullptr");
        return;
    }
    // The type number is tested before the cast, and a cast that yields null is reported in the
    // same way.
    const auto* mesh = sample->GetType() == GeometryType_PolylineMesh ? dynamic_cast<const PolylineMesh*>(sample) : nullptr;
    if (mesh == nullptr) {
        TAVRIN_GEOMETRY_REPORT(kFunction, "sample->GetType() == GeometryType_PolylineMesh");
        return;
    }
    // The first sample after construction or Clear seeds the working mesh. Root orientations reach
    // it only here, as they are neither kept per sample nor stored. The address test skips copying
    // the working mesh onto itself when a result of Evaluate is added.
    if (samples_.empty() && mesh != &currentMesh_) {
        currentMesh_.stripRootOrientations_ = mesh->stripRootOrientations_;
        currentMesh_.vertices_ = mesh->vertices_;
        currentMesh_.stripFirstVertexIndices_ = mesh->stripFirstVertexIndices_;
    }
    // Equal vertex counts do not make equal strip layouts: the strips are compared, and the last
    // sample's topology is shared only when they match.
    bool sharesLastTopology = false;
    if (!samples_.empty() && samples_.back().size() == mesh->vertices_.size() && !sampleTopologies_.empty()) {
        const uint32_t last = sampleTopologies_.back();
        sharesLastTopology = last < topologies_.size() && topologies_[last] == mesh->stripFirstVertexIndices_;
    }
    samples_.push_back(mesh->vertices_);
    if (sharesLastTopology) {
        sampleTopologies_.push_back(sampleTopologies_.back());
        return;
    }
    // Catches a sample whose vertex count changed but whose strip starts did not. Only the newest
    // layout is compared, so layouts A, A, B, A are stored as A, B, A with sample indices 0, 0, 1,
    // 2.
    if (topologies_.empty() || topologies_.back() != mesh->stripFirstVertexIndices_)
        topologies_.push_back(mesh->stripFirstVertexIndices_);
    sampleTopologies_.push_back(static_cast<uint32_t>(topologies_.size() - 1));
}

bool RegularDiscreetPolylineMeshFunction1::SaveContents(IChunkOutputStream& stream) const
{
    if (!WriteValueChunk(stream, 0, int32_t(1)))
        return false;
    {
        std::vector<uint8_t> bytes;
        // Each layout is preceded by its length, so a single layout with starts 0, 4, 9 is written
        // as 1, 3, 0, 4, 9. The working mesh is not saved.
        PutInt32(bytes, static_cast<int32_t>(topologies_.size()));
        for (const auto& topology : topologies_) {
            PutInt32(bytes, static_cast<int32_t>(topology.size()));
            for (const int32_t value : topology)
                PutInt32(bytes, value);
        }
        if (!WriteChunk(stream, 1, bytes))
            return false;
    }
    {
        std::vector<uint8_t> bytes;
        PutInt32(bytes, static_cast<int32_t>(sampleTopologies_.size()));
        for (const uint32_t value : sampleTopologies_)
            PutUint32(bytes, value);
        if (!WriteChunk(stream, 2, bytes))
            return false;
    }
    {
        auto chunk = BeginChunk(stream, 3);
        if (!chunk || !RegularDiscreetPointCloudFunction1::SaveContents(stream))
            return false;
    }
    return !stream.HasError();
}

bool RegularDiscreetPolylineMeshFunction1::Load(IChunkInputStream& stream)
{
    while (true) {
        {
            auto chunk = OpenNextChunk(stream);
            if (!chunk)
                break;
            PayloadReader reader(*chunk);
            switch (chunk->Id()) {
            case 0: {
                int32_t version;
                // The version must be readable, but its value does not alter how the other chunks
                // are read.
                if (!reader.ReadInt32(version))
                    return false;
                break;
            }
            case 1: {
                uint32_t topologyCount;
                if (!reader.ReadCount(4, topologyCount))
                    return false;
                topologies_.resize(topologyCount);
                for (auto& topology : topologies_) {
                    uint32_t length;
                    if (!reader.ReadCount(4, length) || !ReadInt32Array(reader, length, topology))
                        return false;
                }
                break;
            }
            case 2: {
                // An empty chunk leaves the sample topologies as they were.
                if (reader.Left() < 4)
                    break;
                uint32_t count;
                std::vector<int32_t> values;
                if (!reader.ReadCount(4, count) || !ReadInt32Array(reader, count, values))
                    return false;
                // A negative stored index turns into a very large unsigned one here, so the range
                // check after the loop rejects it as well.
                sampleTopologies_.assign(values.begin(), values.end());
                break;
            }
            case 3:
                if (!RegularDiscreetPointCloudFunction1::Load(stream))
                    return false;
                break;
            default:
                break;
            }
        }
        if (stream.HasError())
            return false;
    }
    if (stream.HasError())
        return false;
    // Every sample must name a stored topology, or Evaluate would have none to give it.
    for (const uint32_t topology : sampleTopologies_)
        if (topology >= topologies_.size())
            return false;
    // Once layouts exist, each sample needs an entry. Samples without any layouts are accepted,
    // and Evaluate then leaves the strips alone.
    if (!topologies_.empty() && sampleTopologies_.size() < samples_.size())
        return false;
    return true;
}

}  // namespace Geometry
}  // namespace Tavrin
