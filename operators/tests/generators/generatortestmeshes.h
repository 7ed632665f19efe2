#pragma once
// Small distribution meshes for the generator tests, built in code.

#include <cmath>
#include <memory>
#include <vector>

#include "hair/hostservices.h"
#include "operators/generators/rootgenerator.h"

namespace Tavrin::Plugins::Kavrilon::Testing {

// An n x n grid of quads (two triangles each) over [0, size]^2 in z = 0, with texture coordinates
// u = x / size, v = y / size in mapping channels 0 and 1 unless withUvs is false.
inline std::shared_ptr<DistributionTriangleMesh> MakeGrid(int32_t n, float size = 1.0f, bool withUvs = true)
{
    auto mesh = std::make_shared<DistributionTriangleMesh>();
    TriangleMesh& t = mesh->triangles;
    for (int32_t j = 0; j <= n; ++j)
        for (int32_t i = 0; i <= n; ++i)
            t.vertices.emplace_back(size * static_cast<float>(i) / static_cast<float>(n),
                                    size * static_cast<float>(j) / static_cast<float>(n), 0.0f);
    for (int32_t j = 0; j < n; ++j)
        for (int32_t i = 0; i < n; ++i) {
            const int32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
            for (int32_t v : {a, b, d, a, d, c})
                t.faces.push_back(v);
        }
    t.vertexNormals.assign(t.vertices.size(), Vector3(0.0f, 0.0f, 1.0f));
    if (withUvs) {
        TriangleMesh::MapChannel channel;
        for (const Vector3& v : t.vertices)
            channel.vertices.emplace_back(v.x() / size, v.y() / size, 0.0f);
        channel.faces = t.faces;
        t.mapChannels = {channel, channel};
    }
    return mesh;
}

// A UV sphere of radius r with rings x segments quads, texture coordinates in channels 0 and 1.
inline std::shared_ptr<DistributionTriangleMesh> MakeSphere(int32_t rings, int32_t segments, float r = 1.0f)
{
    auto mesh = std::make_shared<DistributionTriangleMesh>();
    TriangleMesh& t = mesh->triangles;
    TriangleMesh::MapChannel channel;
    for (int32_t j = 0; j <= rings; ++j)
        for (int32_t i = 0; i <= segments; ++i) {
            const float theta = 3.14159265f * static_cast<float>(j) / static_cast<float>(rings);
            const float phi = 6.2831853f * static_cast<float>(i) / static_cast<float>(segments);
            const Vector3 n(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
            t.vertices.push_back(n * r);
            t.vertexNormals.push_back(n);
            channel.vertices.emplace_back(static_cast<float>(i) / static_cast<float>(segments),
                                          static_cast<float>(j) / static_cast<float>(rings), 0.0f);
        }
    for (int32_t j = 0; j < rings; ++j)
        for (int32_t i = 0; i < segments; ++i) {
            const int32_t a = j * (segments + 1) + i, b = a + 1, c = a + segments + 1, d = c + 1;
            for (int32_t v : {a, c, d, a, d, b})
                t.faces.push_back(v);
        }
    channel.faces = t.faces;
    t.mapChannels = {channel, channel};
    return mesh;
}

inline TriangleMeshAccessHandle Handle(std::shared_ptr<const IHostTriangleMesh> mesh)
{
    return TriangleMeshAccessHandle(std::move(mesh));
}

}  // namespace Tavrin::Plugins::Kavrilon::Testing
