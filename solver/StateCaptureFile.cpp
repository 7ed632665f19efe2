// Capture files: HDF5 with one group holding the particles, constraints and meshes datasets, in the
// layout of one of four versions. Every count a file states is bounded by the file's size before
// anything is allocated for it, since a user can hand any file to the reader.

#include <H5Cpp.h>

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <unordered_set>

#include "nativetools/atomicfile.h"
#include "nativetools/log.h"
#include "nativetools/paths.h"
#include "nativetools/stringtools.h"
#include "solver/SolverManager.h"
#include "solver/StateCapture.h"

namespace Tavrin::Zelk {

// The compound types of one layout version, built once per process.
class H5DataTypes {
public:
    // Base constructors run first, so vector3 and idArray are complete before a derived class
    // builds its own types from them.
    H5DataTypes();
    virtual const H5::CompType& GetParticleType() const { return particleV1; }
    virtual const H5::CompType& GetConstraintType() const { return constraintV1; }
    virtual const H5::CompType& GetPolygonMeshType() const;
    // The group name is the first thing that tells versions apart: opening a dataset under a group
    // the file lacks fails, and the reader moves on to an older layout.
    virtual std::string GetGroupName() const { return "/ZelkCaptureV1"; }
    virtual std::string GetParticlesPath() const { return GetGroupName() + "/Particles"; }
    virtual std::string GetConstraintsPath() const { return GetGroupName() + "/Constraints"; }
    virtual std::string GetPolygonMeshesPath() const { return GetGroupName() + "/PolygonMeshes"; }
    // An attribute on the particles dataset. It says whether the mesh field of the particles holds
    // indices or nothing of use.
    virtual std::string GetCopyMeshDataName() const { return "CopyMeshData"; }
    virtual ~H5DataTypes() = default;

protected:
    // radius: a float, or a Vector3 from version 4 on; inertiaMoment from version 3 on.
    void BuildParticleType(H5::CompType& type, bool radiusVector, bool inertiaMoment) const;
    // Stiffness is one float in version 1 and a Vector3 from version 2 on.
    void BuildConstraintType(H5::CompType& type, bool stiffnessVector) const;

    // Takes the size of the C++ struct, as the other compound types do, so records can be moved to
    // and from memory arrays in their native layout.
    H5::CompType vector3{sizeof(Zelk_Vector3)};
    H5::CompType idArray{sizeof(Zelk_IdArray)};
    H5::CompType particleV1{sizeof(Zelk_ParticleDescription)};
    H5::CompType constraintV1{sizeof(Zelk_ConstraintDescription)};
    // The size covers the whole description, owned vectors included, because arrays of it are
    // handed to HDF5 and the size is the step between elements. Only the three views are inserted
    // as members.
    H5::CompType mesh{sizeof(StateCapture::PolygonMeshDescription)};
};

// Differs from version 1 in the constraint type and the group; particles are still stored the
// version 1 way.
class H5DataTypes2 : public H5DataTypes {
public:
    H5DataTypes2();
    const H5::CompType& GetConstraintType() const override { return constraintV2; }
    std::string GetGroupName() const override { return "/ZelkCaptureV2"; }

protected:
    H5::CompType constraintV2{sizeof(Zelk_ConstraintDescription)};
};

// Adds inertiaMoment to the particles and keeps the radius as a single float. Constraints come
// from version 2.
class H5DataTypes3 : public H5DataTypes2 {
public:
    H5DataTypes3();
    const H5::CompType& GetParticleType() const override { return particleV3; }
    std::string GetGroupName() const override { return "/ZelkCaptureV3"; }

protected:
    H5::CompType particleV3{sizeof(Zelk_ParticleDescription)};
};

// Stored under the version-3 group name; told apart only by its particle type.
class H5DataTypes4 : public H5DataTypes3 {
public:
    H5DataTypes4();
    const H5::CompType& GetParticleType() const override { return particleV4; }

protected:
    H5::CompType particleV4{sizeof(Zelk_ParticleDescription)};
};

namespace stateCaptureFile_detail {

// A failure inside a constructor leaves the type with the members inserted so far.
template <class F>
void GuardedTypeBuild(F&& build)
{
    try {
        // Turns off HDF5's own printing of its error stack, so failures show up in the log alone.
        H5::Exception::dontPrint();
        build();
    } catch (const H5::Exception& error) {
        TAVRIN_LOG_ERROR("{}", error.getCDetailMsg());
    }
}

// All four are built at the first call, whatever version is asked for. None of their constructors
// may call this function, as it would re-enter the initialisation of the statics. Any version
// outside 1 to 3 gets version 4.
const H5DataTypes& CaptureTypesOf(int32_t version)
{
    static const H5DataTypes v1;
    static const H5DataTypes2 v2;
    static const H5DataTypes3 v3;
    static const H5DataTypes4 v4;
    switch (version) {
    case 1:
        return v1;
    case 2:
        return v2;
    case 3:
        return v3;
    default:
        return v4;
    }
}

// Shared by every write in the process, so a test that sets it has to set it back to a negative
// value.
int32_t g_failWritesAfter = -1;

// Counts the write's steps for the test seam.
struct CaptureWriteSteps {
    int32_t done = 0;
    void Next()
    {
        // With a limit of 2, the first two calls see done at 0 and 1 and pass, and the third sees
        // 2 and throws. A limit of 0 fails the first step. A negative limit ends the test early
        // and counts nothing.
        if (g_failWritesAfter >= 0 && done++ >= g_failWritesAfter)
            throw H5::FileIException("StateCapture::WriteToFile", "injected write failure");
    }
};

H5::DataSet CreateCaptureDataSet(H5::H5File& file, const std::string& path, const H5::DataType& type, size_t count)
{
    // An extent of 0 is allowed, so an empty capture still gets all three datasets and the reader
    // can open them. No creation properties are given, so the records lie in one contiguous block,
    // as CheckVarLenLengths requires.
    const hsize_t dims[1] = {count};
    return file.createDataSet(path, type, H5::DataSpace(1, dims));
}

// The element count of a rank-1 dataset, refused when its records could not fit in the file.
hsize_t CheckedExtent(const H5::DataSet& dataSet, size_t recordSize, hsize_t fileSize, const std::string& path)
{
    const H5::DataSpace space = dataSet.getSpace();
    // The rank has to be settled first: getSimpleExtentDims writes one value per dimension, and
    // dims has room for one.
    if (!space.isSimple() || space.getSimpleExtentNdims() != 1)
        throw std::runtime_error(fmt::format("{} is not a one-dimensional dataset", path));
    hsize_t dims[1] = {0};
    space.getSimpleExtentDims(dims);
    // Divides instead of multiplying, since a huge count times the record size could wrap around
    // and look small. A file of 10000 bytes with records of 120 can hold at most 83.
    if (dims[0] > fileSize / recordSize)
        throw std::runtime_error(fmt::format("{} claims {} records, more than the file holds", path, dims[0]));
    return dims[0];
}

// The stored record type must be exactly the one this layout reads: any other would go through
// HDF5's conversions, which a crafted file can lead into freed memory or hours of work.
void CheckStoredType(const H5::DataSet& dataSet, const H5::DataType& expected, const std::string& path)
{
    // This is also what separates versions 3 and 4, which share a group: a version 3 file has a
    // float radius and so fails the version 4 comparison.
    if (!(dataSet.getDataType() == expected))
        throw std::runtime_error(fmt::format("{} does not hold the records this layout reads", path));
}

// A stored variable-length sequence: its length, then the global heap collection's address and the
// object's index in it. Only files of 8-byte addresses and lengths are read (this writer's).
constexpr size_t kStoredSequenceSize = 4 + 8 + 4;

uint64_t LittleEndian(const unsigned char* bytes, int count)
{
    uint64_t value = 0;
    // Starts at the last byte, the most significant one: the bytes 2C 01 give 1, then 1 * 256 + 44
    // = 300. A count above 8 would push the high bytes out.
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

// The heap object a sequence points at must exist, lie inside its collection, hold exactly the
// sequence's bytes, and every object before it must fit as well: HDF5 walks the whole collection
// and copies each object by its stored size without checking either against the collection.
void CheckHeapObject(std::ifstream& file, const unsigned char* stored, uint64_t expectedSize, hsize_t fileSize)
{
    // Bytes 0 to 3 hold the length, which the caller has already read; the address fills bytes 4
    // to 11 and the index 12 to 15.
    const uint64_t address = LittleEndian(stored + 4, 8);
    const uint64_t index = LittleEndian(stored + 12, 4);
    unsigned char header[16];
    // The first comparison keeps the subtraction in the second from going below zero and wrapping.
    if (address > fileSize || fileSize - address < sizeof header)
        throw std::runtime_error("a mesh sequence points past the end of the file");
    file.seekg(static_cast<std::streamoff>(address));
    if (!file.read(reinterpret_cast<char*>(header), sizeof header) || std::memcmp(header, "GCOL", 4) != 0)
        throw std::runtime_error("a mesh sequence points at no heap collection");
    const uint64_t collectionSize = LittleEndian(header + 8, 8);
    // The stated size includes the 16-byte header, so anything smaller is impossible. For a
    // collection at 2048 in a file of 8192 bytes the limit is 6144.
    if (collectionSize < sizeof header || collectionSize > fileSize - address)
        throw std::runtime_error("a heap collection of the mesh data lies past the end of the file");
    // The checks above bound this allocation by the size of the file.
    std::vector<unsigned char> collection(static_cast<size_t>(collectionSize));
    // Goes back to the start so that the buffer includes the header, and offsets within the buffer
    // equal offsets within the collection.
    file.seekg(static_cast<std::streamoff>(address));
    if (!file.read(reinterpret_cast<char*>(collection.data()), static_cast<std::streamsize>(collection.size())))
        throw std::runtime_error("a heap collection of the mesh data cannot be read");
    bool found = false;
    // Begins after the collection header and ends once fewer than 16 bytes, the size of an object
    // header, are left. Both header reads in the body rely on that condition.
    for (uint64_t at = sizeof header; at + 16 <= collectionSize;) {
        const uint64_t objectIndex = LittleEndian(&collection[static_cast<size_t>(at)], 2);
        const uint64_t objectSize = LittleEndian(&collection[static_cast<size_t>(at) + 8], 8);
        // The free space (index 0) counts its own header; an object is padded to 8 bytes.
        const uint64_t span = objectIndex == 0 ? objectSize : 16 + ((objectSize + 7) & ~uint64_t{7});
        // Padding works like this: 36 bytes of data round up to 40, plus 16 for the header, so the
        // next object is 56 further on. The size test also catches values so large that the
        // rounding wrapped to a small span. A span of 0 would keep the loop in place forever.
        if (objectSize > collectionSize || span == 0 || span > collectionSize - at)
            throw std::runtime_error("a heap object of the mesh data lies outside its collection");
        // Index 0 marks free space and so never counts as a match. The walk goes on after a match,
        // so the objects behind it are checked as well.
        if (objectIndex != 0 && objectIndex == index) {
            // Equality is required: a shorter object would leave the sequence without data, and a
            // longer one would bring more bytes than the sequence accounts for.
            if (objectSize != expectedSize)
                throw std::runtime_error("a heap object of the mesh data does not hold its sequence");
            found = true;
        }
        at += span;
    }
    if (!found)
        throw std::runtime_error("a mesh sequence points at no heap object");
}

// The stored sequence lengths of the mesh records, read from the raw records before HDF5 allocates
// anything for them: a file whose sequences would need more memory than the file has bytes is refused.
void CheckVarLenLengths(const H5::DataSet& dataSet, hsize_t count, hsize_t fileSize, const std::string& filePath)
{
    // Storage for an empty dataset need not have been allocated, and its offset would then be
    // undefined and be refused below.
    if (count == 0)
        return;
    // Undefined for chunked or compact storage, where no single file position leads to all
    // records.
    const haddr_t offset = H5Dget_offset(dataSet.getId());
    if (offset == HADDR_UNDEF)
        throw std::runtime_error("the mesh records are not stored in one block");
    // Taken from the dataset and not from our own type, because the raw bytes below are laid out
    // by the stored record's size and offsets.
    const H5::CompType type = dataSet.getCompType();
    const size_t recordSize = type.getSize();
    // Each test protects the next: a record size of 0 would divide by zero, and an offset beyond
    // the end would make the subtraction wrap.
    if (recordSize == 0 || offset > fileSize || count > (fileSize - offset) / recordSize)
        throw std::runtime_error("the mesh records lie past the end of the file");
    struct Member {
        const char* name;
        uint64_t elementSize;
        size_t offset = 0;
    };
    Member members[3] = {{"Zelk.PolygonMesh.vertices", sizeof(Zelk_Vector3)},
                         {"Zelk.PolygonMesh.faces", sizeof(uint32_t)},
                         {"Zelk.PolygonMesh.vertexVelocities", sizeof(Zelk_Vector3)}};
    // Finds the members by name. A missing name raises an HDF5 exception, which
    // CreateFromFileVersion catches like the other failures.
    for (Member& member : members) {
        const int index = type.getMemberIndex(member.name);
        if (type.getMemberClass(static_cast<unsigned>(index)) != H5T_VLEN)
            throw std::runtime_error(fmt::format("{} is not a variable-length member", member.name));
        member.offset = type.getMemberOffset(static_cast<unsigned>(index));
        // Makes sure that the 4-byte length can be read. The rest of the stored sequence is
        // checked later, and only if the length is not 0.
        if (member.offset + sizeof(uint32_t) > recordSize)
            throw std::runtime_error(fmt::format("{} lies outside its record", member.name));
    }
    std::vector<unsigned char> records(static_cast<size_t>(count * recordSize));
    // A second, plain stream on the same file, since a read through HDF5 would already follow the
    // sequences and allocate for them.
    std::ifstream file(filePath, std::ios::binary);
    unsigned char superblock[16] = {};
    // Requiring the signature at byte 0 also rules out a leading user block, so the addresses HDF5
    // reports can be used as positions in this stream.
    if (!file.read(reinterpret_cast<char*>(superblock), sizeof superblock) ||
        std::memcmp(superblock, "\x89HDF\r\n\x1a\n", 8) != 0)
        throw std::runtime_error("the capture file does not begin with its superblock");
    // Superblock versions 0 and 1 keep the address and length sizes in bytes 13 and 14; from
    // version 2 on they are in bytes 9 and 10.
    const bool oldSuperblock = superblock[8] < 2;
    if (superblock[oldSuperblock ? 13 : 9] != 8 || superblock[oldSuperblock ? 14 : 10] != 8)
        throw std::runtime_error("the capture file's addresses or lengths are not 8 bytes");
    file.seekg(static_cast<std::streamoff>(offset));
    if (!file.read(reinterpret_cast<char*>(records.data()), static_cast<std::streamsize>(records.size())))
        throw std::runtime_error("the mesh records cannot be read");
    // Runs across all records and members, because sequences that fit one by one can still be too
    // much together: in a file of 1000 bytes, 50 vertices take 600 and 50 velocities another 600,
    // and the second is refused.
    uint64_t bytes = 0;
    for (hsize_t r = 0; r < count; ++r) {
        for (const Member& member : members) {
            const unsigned char* stored = &records[static_cast<size_t>(r * recordSize) + member.offset];
            uint32_t length = 0;
            // Copied out because a position within the raw bytes need not be aligned for a
            // uint32_t.
            std::memcpy(&length, stored, sizeof length);
            // Computed in 64 bits, so even the largest length times 12 does not overflow. The
            // total was within the file size before this addition, so it cannot wrap either.
            bytes += length * member.elementSize;
            if (bytes > fileSize)
                throw std::runtime_error("the mesh records claim more data than the file holds");
            // An empty sequence has no heap object, so its address and index are left unread.
            if (length != 0) {
                if (member.offset + kStoredSequenceSize > recordSize)
                    throw std::runtime_error(fmt::format("{} lies outside its record", member.name));
                CheckHeapObject(file, stored, length * member.elementSize, fileSize);
            }
        }
    }
}

}  // namespace stateCaptureFile_detail

using namespace stateCaptureFile_detail;

// The member names and types are the file format. CheckStoredType compares the whole compound
// type, so renaming or retyping a member makes existing files of that version unreadable.
void H5DataTypes::BuildParticleType(H5::CompType& type, bool radiusVector, bool inertiaMoment) const
{
    using P = Zelk_ParticleDescription;
    using H5::PredType;
    type.insertMember("Zelk.ParticleDescription.id", offsetof(P, id), PredType::NATIVE_UINT);
    type.insertMember("Zelk.ParticleDescription.x", offsetof(P, x), vector3);
    type.insertMember("Zelk.ParticleDescription.v", offsetof(P, v), vector3);
    type.insertMember("Zelk.ParticleDescription.mass", offsetof(P, mass), PredType::NATIVE_FLOAT);
    type.insertMember("Zelk.ParticleDescription.type", offsetof(P, type), PredType::NATIVE_INT);
    type.insertMember("Zelk.ParticleDescription.collisionGroup", offsetof(P, collisionGroup), PredType::NATIVE_UINT32);
    // The float form covers just the first component of radius; the reader sets the other two for
    // versions before 4.
    if (radiusVector)
        type.insertMember("Zelk.ParticleDescription.radius", offsetof(P, radius), vector3);
    else
        type.insertMember("Zelk.ParticleDescription.radius", offsetof(P, radius), PredType::NATIVE_FLOAT);
    type.insertMember("Zelk.ParticleDescription.frictionCoefficient", offsetof(P, frictionCoefficient),
                      PredType::NATIVE_FLOAT);
    type.insertMember("Zelk.ParticleDescription.restitutionCoefficient", offsetof(P, restitutionCoefficient),
                      PredType::NATIVE_FLOAT);
    // The quaternion is stored in two members: w by itself, and the first three floats as a
    // Vector3. That works because w comes last in Zelk_Quaternion, so the two do not overlap.
    type.insertMember("Zelk.ParticleDescription.rotationQReal", offsetof(P, rotation) + offsetof(Zelk_Quaternion, w),
                      PredType::NATIVE_FLOAT);
    type.insertMember("Zelk.ParticleDescription.rotationQImag", offsetof(P, rotation), vector3);
    type.insertMember("Zelk.ParticleDescription.angularVelocity", offsetof(P, angularVelocity), vector3);
    if (inertiaMoment)
        type.insertMember("Zelk.ParticleDescription.inertiaMoment", offsetof(P, inertiaMoment), vector3);
    // The handle field is stored as a 64-bit integer, so it needs pointers of 8 bytes. What goes
    // in is a mesh index or -1.
    type.insertMember("Zelk.ParticleDescription.polygonMesh", offsetof(P, polygonMesh), PredType::NATIVE_INT64);
}

void H5DataTypes::BuildConstraintType(H5::CompType& type, bool stiffnessVector) const
{
    using C = Zelk_ConstraintDescription;
    using H5::PredType;
    type.insertMember("Zelk.ConstraintDescription.id", offsetof(C, id), PredType::NATIVE_UINT);
    type.insertMember("Zelk.ConstraintDescription.type", offsetof(C, type), PredType::NATIVE_INT);
    type.insertMember("Zelk.ConstraintDescription.particleIds", offsetof(C, particleIds), idArray);
    // The float form stores the first component only. The reader copies it to the other two for
    // version 1.
    if (stiffnessVector)
        type.insertMember("Zelk.ConstraintDescription.stiffness", offsetof(C, stiffness), vector3);
    else
        type.insertMember("Zelk.ConstraintDescription.stiffness", offsetof(C, stiffness), PredType::NATIVE_FLOAT);
    type.insertMember("Zelk.ConstraintDescription.collisionGroup", offsetof(C, collisionGroup),
                      PredType::NATIVE_UINT32);
    type.insertMember("Zelk.ConstraintDescription.radius", offsetof(C, radius), PredType::NATIVE_FLOAT);
    type.insertMember("Zelk.ConstraintDescription.frictionCoefficient", offsetof(C, frictionCoefficient),
                      PredType::NATIVE_FLOAT);
    type.insertMember("Zelk.ConstraintDescription.restitutionCoefficient", offsetof(C, restitutionCoefficient),
                      PredType::NATIVE_FLOAT);
}

H5DataTypes::H5DataTypes()
{
    GuardedTypeBuild([&] {
        using H5::PredType;
        // These come before the Build calls because HDF5 copies a member's type when it is
        // inserted, so fields added to vector3 later would not appear in types already built from
        // it.
        vector3.insertMember("Zelk.Vector3.x", 0, PredType::NATIVE_FLOAT);
        vector3.insertMember("Zelk.Vector3.y", 4, PredType::NATIVE_FLOAT);
        vector3.insertMember("Zelk.Vector3.z", 8, PredType::NATIVE_FLOAT);
        // Four ids of 4 bytes, at offsets 0, 4, 8 and 12.
        for (int i = 0; i < 4; ++i)
            idArray.insertMember(fmt::format("Zelk.IdArray.{}", i), 4 * i, PredType::NATIVE_UINT);
        BuildParticleType(particleV1, false, false);
        BuildConstraintType(constraintV1, false);
        using D = StateCapture::PolygonMeshDescription;
        // Points HDF5 at the views and not at the vectors: it understands a length with a pointer,
        // but not a std::vector.
        mesh.insertMember("Zelk.PolygonMesh.vertices", offsetof(D, verticesView), H5::VarLenType(vector3));
        mesh.insertMember("Zelk.PolygonMesh.faces", offsetof(D, facesView), H5::VarLenType(PredType::NATIVE_UINT32));
        mesh.insertMember("Zelk.PolygonMesh.vertexVelocities", offsetof(D, vertexVelocitiesView),
                          H5::VarLenType(vector3));
    });
}

const H5::CompType& H5DataTypes::GetPolygonMeshType() const
{
    // All versions store meshes alike, so they share the type held by the version 1 object. The
    // cast to the base class is what permits access to its protected member. Must not be called
    // while the statics in CaptureTypesOf are being built.
    return static_cast<const H5DataTypes&>(CaptureTypesOf(1)).mesh;
}

H5DataTypes2::H5DataTypes2()
{
    GuardedTypeBuild([&] { BuildConstraintType(constraintV2, true); });
}

H5DataTypes3::H5DataTypes3()
{
    GuardedTypeBuild([&] { BuildParticleType(particleV3, false, true); });
}

H5DataTypes4::H5DataTypes4()
{
    // Version 4 changes the radius to a Vector3 and keeps inertiaMoment. The group name is not
    // overridden, so these files appear under version 3's group.
    GuardedTypeBuild([&] { BuildParticleType(particleV4, true, true); });
}

void StateCapture::FailWritesAfter(int32_t steps) { g_failWritesAfter = steps; }

bool StateCapture::WriteToFile(const std::wstring& path) const { return WriteToFileVersion(path, 4); }

bool StateCapture::WriteToFileVersion(const std::wstring& path, int32_t version) const
{
    const std::string filePath = ToNarrowString(path);
    // C file functions stop at a NUL, so the capture would end up under a shortened name:
    // everything after the NUL would be dropped silently.
    if (path.find(L'\0') != std::wstring::npos) {
        TAVRIN_LOG_ERROR("Cannot save solver state capture: the file name holds a NUL character");
        return false;
    }
    const H5DataTypes& types = CaptureTypesOf(version);
    // HDF5 writes a temporary beside the target; only a complete file replaces it.
    AtomicFile target;
    if (!target.Open(filePath)) {
        TAVRIN_LOG_ERROR("{}; filePath: {}", target.Error(), filePath);
        return false;
    }
    try {
        H5::Exception::dontPrint();
        CaptureWriteSteps steps;
        {
            // The inner block closes the datasets and then the file before Commit runs, so the
            // data is flushed and the temporary is no longer open when it is renamed. Moving
            // Commit inside would rename an unfinished file.
            H5::H5File file(target.TemporaryPath(), H5F_ACC_TRUNC);
            file.createGroup(types.GetGroupName());
            steps.Next();
            // Without copied meshes the mesh field would be a live address: it is written as -1.
            std::vector<Zelk_ParticleDescription> written = particles;
            if (!copyMeshData)
                for (Zelk_ParticleDescription& particle : written)
                    particle.polygonMesh = reinterpret_cast<Zelk_PolygonMeshHandle>(intptr_t(-1));
            // The same compound type serves for the dataset and for the write below, so the
            // records go out without conversion. The reader depends on it when it demands an exact
            // type match.
            H5::DataSet particleSet = CreateCaptureDataSet(file, types.GetParticlesPath(), types.GetParticleType(),
                                                    written.size());
            if (!written.empty())
                particleSet.write(written.data(), types.GetParticleType());
            steps.Next();
            // Stored as an int, either 0 or 1, in a scalar dataspace. The reader insists on a
            // single native int.
            const int copy = copyMeshData ? 1 : 0;
            particleSet.createAttribute(types.GetCopyMeshDataName(), H5::PredType::NATIVE_INT, H5::DataSpace())
                .write(H5::PredType::NATIVE_INT, &copy);
            steps.Next();
            H5::DataSet constraintSet = CreateCaptureDataSet(file, types.GetConstraintsPath(), types.GetConstraintType(),
                                                      constraints.size());
            if (!constraints.empty())
                constraintSet.write(constraints.data(), types.GetConstraintType());
            steps.Next();
            H5::DataSet meshSet =
                CreateCaptureDataSet(file, types.GetPolygonMeshesPath(), types.GetPolygonMeshType(), meshes.size());
            // HDF5 follows the views in each description to the actual arrays, so they must be up
            // to date. The constructors and the reader see to that through PointViews.
            if (!meshes.empty())
                meshSet.write(meshes.data(), types.GetPolygonMeshType());
            steps.Next();
        }
    } catch (const H5::Exception& error) {
        // Returns without Commit, so the target is not replaced by the incomplete temporary.
        TAVRIN_LOG_ERROR("{}; filePath: {}", error.getCDetailMsg(), filePath);
        return false;
    }
    if (!target.Commit()) {
        TAVRIN_LOG_ERROR("{}; filePath: {}", target.Error(), filePath);
        return false;
    }
    return true;
}

std::unique_ptr<StateCapture> StateCapture::CreateFromFile(const std::wstring& path)
{
    const std::string filePath = ToNarrowString(path);
    if (path.find(L'\0') != std::wstring::npos) {
        TAVRIN_LOG_ERROR("Cannot read solver state capture: the file name holds a NUL character");
        return nullptr;
    }
    // Tested once up front, so a missing file gives one clear error and not one from each of the
    // four attempts.
    if (!FileExists(path)) {
        TAVRIN_LOG_ERROR("Capture file does not exist: {}", filePath);
        return nullptr;
    }
    // Versions 4 and 3 share a group, so both are tried there and the particle type decides. A
    // version 2 file fails both for lack of that group and is read on the third attempt. Failed
    // attempts leave their errors in the log even when an older layout then succeeds.
    for (int32_t version = 4; version > 1; --version) {
        if (std::unique_ptr<StateCapture> capture = CreateFromFileVersion(path, version))
            return capture;
        TAVRIN_LOG_INFO("v{} capture load from file {} failed, trying v{}", version, filePath, version - 1);
    }
    // The last attempt has no fallback, so its null is the final answer.
    return CreateFromFileVersion(path, 1);
}

std::unique_ptr<StateCapture> StateCapture::CreateFromFileVersion(const std::wstring& path, int32_t version)
{
    const std::string filePath = ToNarrowString(path);
    const H5DataTypes& types = CaptureTypesOf(version);
    // Has to follow the same rule as CaptureTypesOf, with 0 or 7 becoming 4; otherwise the
    // corrections below would not match the layout that was read.
    const int32_t v = version >= 1 && version <= 3 ? version : 4;
    // Filled locally and returned only at the very end, so a failure partway never gives the
    // caller a half-read capture.
    auto capture = std::make_unique<StateCapture>();
    try {
        H5::Exception::dontPrint();
        H5::H5File file(filePath, H5F_ACC_RDONLY);
        // The bound used for all record counts and sequence lengths that follow.
        const hsize_t fileSize = file.getFileSize();

        // Every dataset's type, rank and extent is judged before anything is read.
        const H5::DataSet particleSet = file.openDataSet(types.GetParticlesPath());
        // The size of the C++ struct serves as record size, since the type check that follows
        // accepts only records of exactly that layout.
        const hsize_t particleCount =
            CheckedExtent(particleSet, sizeof(Zelk_ParticleDescription), fileSize, types.GetParticlesPath());
        CheckStoredType(particleSet, types.GetParticleType(), types.GetParticlesPath());
        const H5::DataSet constraintSet = file.openDataSet(types.GetConstraintsPath());
        const hsize_t constraintCount =
            CheckedExtent(constraintSet, sizeof(Zelk_ConstraintDescription), fileSize, types.GetConstraintsPath());
        CheckStoredType(constraintSet, types.GetConstraintType(), types.GetConstraintsPath());
        const H5::DataSet meshSet = file.openDataSet(types.GetPolygonMeshesPath());
        const hsize_t meshCount =
            CheckedExtent(meshSet, sizeof(PolygonMeshDescription), fileSize, types.GetPolygonMeshesPath());
        CheckStoredType(meshSet, types.GetPolygonMeshType(), types.GetPolygonMeshesPath());
        // Has to come before meshSet.read, which allocates whatever lengths the records state.
        CheckVarLenLengths(meshSet, meshCount, fileSize, filePath);
        const H5::Attribute attribute = particleSet.openAttribute(types.GetCopyMeshDataName());
        // The read below writes one int per element into a single variable, so more than one would
        // overrun it.
        if (attribute.getSpace().getSimpleExtentNpoints() != 1)
            throw std::runtime_error(fmt::format("{} is not a single value", types.GetCopyMeshDataName()));
        if (!(attribute.getDataType() == H5::PredType::NATIVE_INT))
            throw std::runtime_error(fmt::format("{} is not an integer", types.GetCopyMeshDataName()));

        // Supplies the values for fields the layout does not store. The rotation is set to the
        // identity, since an all-zero quaternion is no rotation.
        Zelk_ParticleDescription defaults{};
        defaults.rotation = {0.0f, 0.0f, 0.0f, 1.0f};
        capture->particles.assign(particleCount, defaults);
        if (!capture->particles.empty())
            particleSet.read(capture->particles.data(), types.GetParticleType());
        // Fields an older layout lacks keep their defaults, whatever bytes a whole-record copy brought.
        for (Zelk_ParticleDescription& particle : capture->particles) {
            // Files before version 4 hold one radius, which stays in radius[0]: a stored 0.5
            // becomes (0.5, 0, 0).
            if (v < 4)
                particle.radius[1] = particle.radius[2] = 0.0f;
            if (v < 3)
                particle.inertiaMoment = Zelk_Vector3{};
        }

        int copy = 0;
        attribute.read(H5::PredType::NATIVE_INT, &copy);
        capture->copyMeshData = copy != 0;

        capture->constraints.assign(constraintCount, Zelk_ConstraintDescription{});
        if (!capture->constraints.empty())
            constraintSet.read(capture->constraints.data(), types.GetConstraintType());
        // Version 1 had one stiffness for all directions, so 0.5 becomes (0.5, 0.5, 0.5).
        if (v == 1)
            for (Zelk_ConstraintDescription& constraint : capture->constraints)
                constraint.stiffness[1] = constraint.stiffness[2] = constraint.stiffness[0];
        // Constraints whose particles the file does not hold; the ids need not be dense.
        std::unordered_set<Zelk_GlobalId> captured;
        for (const Zelk_ParticleDescription& particle : capture->particles)
            captured.insert(particle.id);
        // Looks only at the slots the constraint's type uses, so leftovers in the others cannot
        // remove it.
        std::erase_if(capture->constraints, [&](const Zelk_ConstraintDescription& c) {
            const uint32_t used = ConstraintParticleIdCount(c.type, true);
            for (uint32_t k = 0; k < used; ++k)
                if (captured.count(c.particleIds[k]) == 0)
                    return true;
            return false;
        });

        std::vector<PolygonMeshDescription> read(meshCount);
        if (meshCount > 0) {
            const H5::CompType& meshType = types.GetPolygonMeshType();
            // HDF5 allocates a buffer for the sequences and puts its addresses in the views, so
            // for now the views do not point at the owned vectors.
            meshSet.read(read.data(), meshType);
            for (PolygonMeshDescription& mesh : read) {
                const auto* vertices = static_cast<const Zelk_Vector3*>(mesh.verticesView.data);
                const auto* faces = static_cast<const uint32_t*>(mesh.facesView.data);
                const auto* velocities = static_cast<const Zelk_Vector3*>(mesh.vertexVelocitiesView.data);
                // Copies into owned storage while HDF5's buffers still exist. A count of 0 gives
                // an empty vector.
                mesh.vertices.assign(vertices, vertices + mesh.verticesView.count);
                mesh.faces.assign(faces, faces + mesh.facesView.count);
                mesh.vertexVelocities.assign(velocities, velocities + mesh.vertexVelocitiesView.count);
            }
            // Frees what HDF5 allocated, through the views that still point at it.
            H5::DataSet::vlenReclaim(read.data(), meshType, meshSet.getSpace());
        }
        // After the reclaim the views point at freed memory. This turns them to the owned vectors,
        // without which a later write of this capture would read that memory.
        for (PolygonMeshDescription& mesh : read)
            mesh.PointViews();
        capture->meshes = std::move(read);

        // The earlier checks covered lengths only. This one looks at the contents, such as a face
        // index of 8 in a mesh with 8 vertices, and must follow the read.
        for (size_t i = 0; i < capture->meshes.size(); ++i)
            if (!IsWellFormed(capture->meshes[i]))
                throw std::runtime_error(fmt::format("mesh {} has faces or velocities that do not fit its vertices", i));
        for (Zelk_ParticleDescription& particle : capture->particles) {
            if (!capture->copyMeshData) {
                // Written as -1 and meaningless then: never let a file's value pose as a handle.
                particle.polygonMesh = nullptr;
                continue;
            }
            // Compares all 64 bits, whereas MeshIndexOf keeps the low 32: a stored 4294967296
            // would look like index 0 there but is refused here.
            const int64_t index = static_cast<int64_t>(reinterpret_cast<intptr_t>(particle.polygonMesh));
            // With two meshes the accepted values are -1, 0 and 1, where -1 means that the
            // particle has no mesh.
            if (index < -1 || index >= static_cast<int64_t>(capture->meshes.size()))
                throw std::runtime_error(fmt::format("particle {} names mesh {} of {}", particle.id, index,
                                                     capture->meshes.size()));
        }
    } catch (const H5::Exception& error) {
        // H5::Exception does not derive from std::exception, so it needs this handler of its own;
        // the next one takes the runtime errors thrown by the checks and failed allocations.
        TAVRIN_LOG_ERROR("{}; filePath: {}", error.getCDetailMsg(), filePath);
        return nullptr;
    } catch (const std::exception& error) {
        TAVRIN_LOG_ERROR("{}; filePath: {}", error.what(), filePath);
        return nullptr;
    }
    return capture;
}

}  // namespace Tavrin::Zelk
