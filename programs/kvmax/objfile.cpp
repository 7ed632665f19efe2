#include "programs/kvmax/objfile.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

#include "programs/kvmax/inputfiles.h"

namespace kvmax {

namespace {

bool ParseFloat(const std::string& text, float& value)
{
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

// "v", "v/vt", "v//vn" or "v/vt/vn"; indices from 1, negative ones count back from the end.
bool ParseCorner(const std::string& text, int vertexCount, int uvCount, int& vertex, int& uv)
{
    uv = -1;
    const size_t slash = text.find('/');
    auto index = [](const std::string& part, int count, int& out) {
        int value = 0;
        const auto result = std::from_chars(part.data(), part.data() + part.size(), value);
        if (result.ec != std::errc() || result.ptr != part.data() + part.size() || value == 0)
            return false;
        out = value > 0 ? value - 1 : count + value;
        return out >= 0 && out < count;
    };
    if (!index(text.substr(0, slash), vertexCount, vertex))
        return false;
    if (slash == std::string::npos)
        return true;
    const size_t second = text.find('/', slash + 1);
    const std::string uvText = text.substr(slash + 1, second == std::string::npos ? std::string::npos : second - slash - 1);
    return uvText.empty() || index(uvText, uvCount, uv);
}

std::string Number(float v)
{
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), v);
    return std::string(buffer, result.ptr);
}

}  // namespace

namespace {

// The vertices, texture vertices and polygons (corner and texture-corner lists) of an OBJ file.
struct ObjPolygons {
    std::vector<Point3> vertices, uvs;
    std::vector<std::vector<int>> faces, uvFaces;
    // Per face its material id: "usemtl" groups numbered in order of first use from 1 (faces before
    // any "usemtl" form a group of their own).
    std::vector<MtlID> materials;
    bool allUVs = true;
};

bool ReadObjPolygons(const std::string& path, ObjPolygons& obj, std::string& error)
{
    std::string bytes, why;
    if (!ReadRegularFile(path, bytes, why)) {
        error = "cannot read '" + path + "'" + (why.empty() ? "" : ": " + why);
        return false;
    }
    std::istringstream file(std::move(bytes));
    std::string line;
    std::vector<std::string> materialNames;
    MtlID material = 1;
    bool named = false;
    for (int number = 1; std::getline(file, line); ++number) {
        const auto fail = [&](const std::string& why) {
            error = path + ":" + std::to_string(number) + ": " + why;
            return false;
        };
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        if (kind == "v" || kind == "vt") {
            std::string x, y, z = "0";
            in >> x >> y;
            in >> z;
            Point3 p;
            if (!ParseFloat(x, p.x) || !ParseFloat(y, p.y) || !ParseFloat(z, p.z))
                return fail("expected numbers");
            (kind == "v" ? obj.vertices : obj.uvs).push_back(p);
        } else if (kind == "f") {
            std::vector<int> corners, uvCorners;
            for (std::string corner; in >> corner;) {
                int v = 0, t = -1;
                if (!ParseCorner(corner, static_cast<int>(obj.vertices.size()), static_cast<int>(obj.uvs.size()), v, t))
                    return fail("bad face corner '" + corner + "'");
                corners.push_back(v);
                uvCorners.push_back(t);
                obj.allUVs = obj.allUVs && t >= 0;
            }
            if (corners.size() < 3)
                return fail("a face needs three corners");
            if (!named) {
                // The faces before any "usemtl" count as one more group, named by no name.
                materialNames.emplace_back();
                named = true;
                material = static_cast<MtlID>(materialNames.size());
            }
            obj.faces.push_back(std::move(corners));
            obj.uvFaces.push_back(std::move(uvCorners));
            obj.materials.push_back(material);
        } else if (kind == "usemtl") {
            std::string name;
            std::getline(in >> std::ws, name);
            while (!name.empty() && (name.back() == '\r' || name.back() == ' ' || name.back() == '\t'))
                name.pop_back();
            const size_t index = static_cast<size_t>(std::find(materialNames.begin(), materialNames.end(), name) - materialNames.begin());
            if (index == materialNames.size()) {
                if (materialNames.size() >= 65535)
                    return fail("more material groups than a mesh holds");
                materialNames.push_back(name);
            }
            named = true;
            material = static_cast<MtlID>(index + 1);
        }
    }
    if (obj.faces.empty()) {
        error = path + ": no faces";
        return false;
    }
    return true;
}

}  // namespace

bool ReadObjFile(const std::string& path, Mesh& mesh, std::string& error)
{
    ObjPolygons obj;
    if (!ReadObjPolygons(path, obj, error))
        return false;
    std::vector<std::array<int, 3>> triangles, uvTriangles;
    std::vector<MtlID> materials;
    for (size_t f = 0; f < obj.faces.size(); ++f)
        for (size_t k = 1; k + 1 < obj.faces[f].size(); ++k) {
            triangles.push_back({obj.faces[f][0], obj.faces[f][k], obj.faces[f][k + 1]});
            uvTriangles.push_back({obj.uvFaces[f][0], obj.uvFaces[f][k], obj.uvFaces[f][k + 1]});
            materials.push_back(obj.materials[f]);
        }
    mesh.setNumVerts(static_cast<int>(obj.vertices.size()));
    mesh.verts = obj.vertices;
    mesh.setNumFaces(static_cast<int>(triangles.size()));
    for (size_t f = 0; f < triangles.size(); ++f) {
        mesh.faces[f].setVerts(triangles[f][0], triangles[f][1], triangles[f][2]);
        mesh.faces[f].setSmGroup(1);
        mesh.faces[f].setEdgeVisFlags(1, 1, 1);
        // The host counts material ids from 0 where its panels show them from 1.
        mesh.faces[f].setMatID(static_cast<MtlID>(materials[f] - 1));
    }
    if (obj.allUVs && !obj.uvs.empty()) {
        mesh.setMapSupport(1, true);
        mesh.setNumMapVerts(1, static_cast<int>(obj.uvs.size()));
        mesh.Map(1).tv = obj.uvs;
        mesh.setNumMapFaces(1, static_cast<int>(triangles.size()));
        for (size_t f = 0; f < triangles.size(); ++f)
            mesh.Map(1).tf[f].setTVerts(uvTriangles[f][0], uvTriangles[f][1], uvTriangles[f][2]);
    }
    return true;
}

bool ReadObjFile(const std::string& path, MNMesh& mesh, std::string& error)
{
    ObjPolygons obj;
    if (!ReadObjPolygons(path, obj, error))
        return false;
    mesh.ClearAndFree();
    for (const Point3& p : obj.vertices)
        mesh.NewVert(p);
    for (size_t f = 0; f < obj.faces.size(); ++f) {
        const int made = mesh.NewFace(0, static_cast<int>(obj.faces[f].size()), obj.faces[f].data());
        mesh.F(made)->material = static_cast<MtlID>(obj.materials[f] - 1);
    }
    if (obj.allUVs && !obj.uvs.empty()) {
        mesh.SetMapNum(2);
        mesh.InitMap(1);
        MNMap* map = mesh.M(1);
        map->v = obj.uvs;
        for (size_t f = 0; f < obj.faces.size(); ++f)
            map->F(static_cast<int>(f))->tv.assign(obj.uvFaces[f].begin(), obj.uvFaces[f].end());
    }
    mesh.FillInMesh();
    return true;
}

std::string WriteObjText(const std::vector<std::pair<std::string, Mesh>>& meshes)
{
    std::string text = "# kvmax\n";
    size_t vertexBase = 1, uvBase = 1;
    for (const auto& [name, mesh] : meshes) {
        text += "o " + name + "\n";
        for (const Point3& p : mesh.verts)
            text += "v " + Number(p.x) + " " + Number(p.y) + " " + Number(p.z) + "\n";
        const bool uv = mesh.mapSupport(1) && mesh.getNumMapFaces(1) == mesh.getNumFaces();
        if (uv)
            for (const UVVert& t : mesh.Map(1).tv)
                text += "vt " + Number(t.x) + " " + Number(t.y) + "\n";
        for (int f = 0; f < mesh.getNumFaces(); ++f) {
            text += "f";
            for (int c = 0; c < 3; ++c) {
                text += " " + std::to_string(mesh.faces[static_cast<size_t>(f)].v[c] + vertexBase);
                if (uv)
                    text += "/" + std::to_string(mesh.Map(1).tf[static_cast<size_t>(f)].t[c] + uvBase);
            }
            text += "\n";
        }
        vertexBase += mesh.verts.size();
        if (uv)
            uvBase += mesh.Map(1).tv.size();
    }
    return text;
}

}  // namespace kvmax
