/*
 * Stores a triangle mesh or a polygon mesh as one chunk and reads it back. Fields carry no tags,
 * so each loader must read exactly the order its saver writes, and a change to one needs the same
 * change in the other. Loaders fill a local mesh and move it into the caller's only when
 * everything was read and checked, so a failed load leaves the caller's mesh as it was.
 */
#include "platform/max/meshes/meshio.h"

#include <cstring>
#include <vector>

#include "platform/max/meshes/mesh.h"
#include "platform/max/meshes/mnmesh.h"
#include "platform/max/scenefile/chunkvalues.h"

namespace {

// Each loader accepts only its own id, so changing a value makes data already saved unreadable.
constexpr USHORT MESH_CHUNK = 0x4D01;
constexpr USHORT MNMESH_CHUNK = 0x4D02;

// Writes the bit count, then one byte of 0 or 1 per bit: ten bits take ten bytes after the count.
void PutBits(ChunkValueWriter& out, const BitArray& bits)
{
    out.Put(int32_t(bits.GetSize()));
    std::vector<uint8_t> bytes(static_cast<size_t>(bits.GetSize()));
    for (int i = 0; i < bits.GetSize(); ++i)
        bytes[static_cast<size_t>(i)] = bits[i] ? 1 : 0;
    out.Bytes(bytes.data(), bytes.size());
}

// The array is resized only after all its bytes have arrived; a nonzero byte sets the bit.
bool GetBits(ChunkValueReader& in, BitArray& bits)
{
    uint32_t size = 0;
    if (!in.Count(size, 1))
        return false;
    std::vector<uint8_t> bytes(size);
    if (!in.Bytes(bytes.data(), size))
        return false;
    bits.SetSize(static_cast<int>(size));
    for (uint32_t i = 0; i < size; ++i)
        bits.Set(static_cast<int>(i), bytes[i]);
    return true;
}

void PutMap(ChunkValueWriter& out, const MeshMap& map)
{
    out.Put(uint32_t(map.flags));
    out.Array(map.tv);
    out.Array(map.tf);
}

bool GetMap(ChunkValueReader& in, MeshMap& map)
{
    uint32_t flags = 0;
    if (!in.Get(flags) || !in.Array(map.tv) || !in.Array(map.tf))
        return false;
    map.flags = flags;
    return true;
}

}  // namespace

IOResult SaveMesh(ISave* save, const Mesh& mesh)
{
    save->BeginChunk(MESH_CHUNK);
    ChunkValueWriter out(*save);
    out.Array(mesh.verts);
    out.Array(mesh.faces);
    // The count goes ahead of the regular channels because the loader has to make the slots before
    // reading into them.
    out.Put(int32_t(mesh.getNumMaps()));
    for (int c = 0; c < mesh.getNumMaps(); ++c)
        PutMap(out, mesh.Map(c));
    // Hidden channels follow as -1, then -2, with no count stored, so NUM_HIDDENMAPS is part of
    // the format.
    for (int c = 1; c <= NUM_HIDDENMAPS; ++c)
        PutMap(out, mesh.Map(-c));
    PutBits(out, mesh.vertSel);
    PutBits(out, mesh.faceSel);
    PutBits(out, mesh.edgeSel);
    out.Put(uint32_t(mesh.selLevel));
    const MeshNormalSpec* normals = mesh.GetSpecifiedNormals();
    // This byte tells the loader whether the three normal arrays follow.
    out.Put(uint8_t(normals ? 1 : 0));
    if (normals) {
        std::vector<Point3> points(static_cast<size_t>(normals->GetNumNormals()));
        std::vector<uint8_t> explicitFlags(points.size());
        for (size_t i = 0; i < points.size(); ++i) {
            points[i] = normals->Normal(static_cast<int>(i));
            explicitFlags[i] = normals->GetNormalExplicit(static_cast<int>(i)) ? 1 : 0;
        }
        out.Array(points);
        out.Array(explicitFlags);
        // Normal ids are flattened three to a face: face 2, corner 1 lands at index 7.
        std::vector<int32_t> ids(static_cast<size_t>(normals->GetNumFaces()) * 3);
        for (int f = 0; f < normals->GetNumFaces(); ++f)
            for (int c = 0; c < 3; ++c)
                ids[static_cast<size_t>(f) * 3 + static_cast<size_t>(c)] = normals->Face(f).GetNormalID(c);
        out.Array(ids);
    }
    save->EndChunk();
    return out.ok ? IO_OK : IO_ERROR;
}

IOResult LoadMesh(ILoad* load, Mesh& mesh)
{
    if (load->OpenChunk() != IO_OK)
        return IO_ERROR;
    if (load->CurChunkID() != MESH_CHUNK) {
        // The chunk is closed even when it is the wrong kind, so every successful OpenChunk has
        // its CloseChunk.
        load->CloseChunk();
        return IO_ERROR;
    }
    ChunkValueReader in(*load);
    Mesh read;
    int32_t maps = 0;
    // The range test must precede setNumMaps, which clamps silently: with a count of 120 only 100
    // slots would exist and Map(100) would throw.
    bool ok = in.Array(read.verts) && in.Array(read.faces) && in.Get(maps) && maps >= 0 && maps <= MAX_MESHMAPS;
    if (ok)
        read.setNumMaps(maps);
    for (int c = 0; ok && c < maps; ++c)
        ok = GetMap(in, read.Map(c));
    for (int c = 1; ok && c <= NUM_HIDDENMAPS; ++c)
        ok = GetMap(in, read.Map(-c));
    uint32_t level = 0;
    uint8_t hasNormals = 0;
    ok = ok && GetBits(in, read.vertSel) && GetBits(in, read.faceSel) && GetBits(in, read.edgeSel) && in.Get(level) &&
         in.Get(hasNormals);
    if (ok && hasNormals) {
        std::vector<Point3> points;
        std::vector<uint8_t> explicitFlags;
        std::vector<int32_t> ids;
        // Each normal needs its own explicit flag, and ids must come in whole triples, or the
        // loops below would run past an array or leave a face half set.
        ok = in.Array(points) && in.Array(explicitFlags) && in.Array(ids) && explicitFlags.size() == points.size() &&
             ids.size() % 3 == 0;
        if (ok) {
            read.SpecifyNormals();
            MeshNormalSpec* normals = read.GetSpecifiedNormals();
            normals->SetNumNormals(static_cast<int>(points.size()));
            for (size_t i = 0; i < points.size(); ++i) {
                normals->Normal(static_cast<int>(i)) = points[i];
                normals->SetNormalExplicit(static_cast<int>(i), explicitFlags[i] != 0);
            }
            normals->SetNumFaces(static_cast<int>(ids.size() / 3));
            // Undoes the flattening: index 7 is face 2, corner 1.
            for (size_t i = 0; i < ids.size(); ++i)
                normals->Face(static_cast<int>(i / 3)).SetNormalID(static_cast<int>(i % 3), ids[i]);
        }
    }
    load->CloseChunk();
    if (!ok)
        return IO_ERROR;
    read.selLevel = level;
    // Move assignment also makes the caller's mesh the parent of the specified normals, which
    // until here pointed at the local one.
    mesh = std::move(read);
    return IO_OK;
}

// Each polygon becomes a run of integers: degree, material, smoothing group, flags, then a vertex
// index and an edge visibility per corner. A quad takes 4 + 4 x 2 = 12. Run lengths are not
// stored; the loader derives them from the degree. Of each vertex only the position is kept.
IOResult SaveMNMesh(ISave* save, const MNMesh& mesh)
{
    // Stored as its triangles' mesh plus the polygon degrees, which rebuild the polygons exactly.
    save->BeginChunk(MNMESH_CHUNK);
    ChunkValueWriter out(*save);
    std::vector<int32_t> faces;
    for (int f = 0; f < mesh.numf; ++f) {
        const MNFace* face = mesh.F(f);
        faces.push_back(face->deg);
        faces.push_back(face->material);
        faces.push_back(static_cast<int32_t>(face->smGroup));
        faces.push_back(static_cast<int32_t>(face->flags));
        for (int i = 0; i < face->deg; ++i) {
            faces.push_back(face->vtx[static_cast<size_t>(i)]);
            faces.push_back(face->visedg[static_cast<size_t>(i)] ? 1 : 0);
        }
    }
    std::vector<Point3> points(static_cast<size_t>(mesh.numv));
    for (int i = 0; i < mesh.numv; ++i)
        points[static_cast<size_t>(i)] = mesh.V(i)->p;
    out.Array(points);
    out.Array(faces);
    out.Put(int32_t(mesh.MNum()));
    for (int c = 0; c < mesh.MNum(); ++c) {
        const MNMap* map = mesh.M(c);
        out.Put(uint32_t(map->flags));
        out.Array(map->v);
        std::vector<int32_t> corners;
        // A map face is its degree followed by its map vertex indices, so a triangle takes four
        // integers. The loader reads exactly deg indices, so tv must hold that many.
        for (const MNMapFace& f : map->f) {
            corners.push_back(f.deg);
            corners.insert(corners.end(), f.tv.begin(), f.tv.end());
        }
        out.Array(corners);
    }
    save->EndChunk();
    return out.ok ? IO_OK : IO_ERROR;
}

IOResult LoadMNMesh(ILoad* load, MNMesh& mesh)
{
    if (load->OpenChunk() != IO_OK)
        return IO_ERROR;
    ChunkValueReader in(*load);
    std::vector<Point3> points;
    std::vector<int32_t> faces;
    int32_t maps = 0;
    // A wrong chunk id only clears ok here, so that case too reaches the single CloseChunk below.
    bool ok = load->CurChunkID() == MNMESH_CHUNK && in.Array(points) && in.Array(faces) && in.Get(maps) && maps >= 0 &&
              maps <= 100;
    MNMesh read;
    if (ok) {
        // Vertices come before faces because the corner check below compares against numv.
        read.setNumVerts(static_cast<int>(points.size()));
        for (size_t i = 0; i < points.size(); ++i)
            read.V(static_cast<int>(i))->p = points[i];
    }
    for (size_t at = 0; ok && at < faces.size();) {
        // The four leading values must be present before any of them is read.
        if (faces.size() - at < 4) {
            ok = false;
            break;
        }
        const int32_t deg = faces[at];
        // The sign is tested first, since a negative degree would turn huge as size_t. With 12
        // integers left, degree 4 needs 8 of the remaining 8 and passes; degree 5 needs 10 and
        // fails.
        if (deg < 0 || size_t(deg) * 2 > faces.size() - at - 4) {
            ok = false;
            break;
        }
        const int index = read.NewFace(0, deg, nullptr);
        MNFace* face = read.F(index);
        face->material = static_cast<MtlID>(faces[at + 1]);
        face->smGroup = static_cast<DWORD>(faces[at + 2]);
        face->flags = static_cast<DWORD>(faces[at + 3]);
        at += 4;
        for (int i = 0; i < deg; ++i, at += 2) {
            // A bad index only clears ok: this face is still read to its end, then the outer loop
            // stops and the local mesh is discarded.
            if (faces[at] < 0 || faces[at] >= read.numv)
                ok = false;
            face->vtx[static_cast<size_t>(i)] = faces[at];
            face->visedg[static_cast<size_t>(i)] = faces[at + 1] != 0;
        }
    }
    if (ok)
        read.SetMapNum(maps);
    for (int c = 0; ok && c < maps; ++c) {
        MNMap* map = read.M(c);
        uint32_t flags = 0;
        std::vector<int32_t> corners;
        ok = in.Get(flags) && in.Array(map->v) && in.Array(corners);
        map->flags = flags;
        map->f.clear();
        for (size_t at = 0; ok && at < corners.size();) {
            const int32_t deg = corners[at++];
            // The degree has already been stepped over, so the comparison is with the indices left
            // after it.
            if (deg < 0 || size_t(deg) > corners.size() - at) {
                ok = false;
                break;
            }
            MNMapFace face;
            face.deg = deg;
            face.tv.assign(corners.begin() + static_cast<std::ptrdiff_t>(at), corners.begin() + static_cast<std::ptrdiff_t>(at + size_t(deg)));
            at += size_t(deg);
            map->f.push_back(std::move(face));
        }
    }
    load->CloseChunk();
    if (!ok)
        return IO_ERROR;
    // Runs only once all faces and map channels are in place, and before the mesh is handed over.
    read.FillInMesh();
    mesh = std::move(read);
    return IO_OK;
}
