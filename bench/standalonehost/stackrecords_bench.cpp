// The record of an operator stack over a 100k-triangle mesh (50k vertices, one mapping channel and
// its colour set) with one baked 256 x 256 texture, as text and as keyless binary. The host side
// hands over the mesh and the texture ready made, so the figures are the serializers' own cost.
// BM_ReferenceCopyReadWrite copies the binary record's bytes into fresh memory and runs one
// read+write pass over them: the same-run reference that makes the figures read as ratios.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "standalone/host/operatorstackserializer.h"
#include "standalone/host/testing/stacktesting.h"
#include "standalone/operators/generatorparams.h"
#include "standalone/operators/shapingparams.h"

namespace {

namespace Sa = Tavrin::Plugins::Kavrilon::Standalone;
namespace Ops = Sa::Operators;
namespace Ser = Sa::Serialization;
using namespace stacktesting;

constexpr uint32_t kTriangles = 100000;
constexpr uint32_t kVertices = 50000;

const Sa::TriangleMeshData& MeshData()
{
    static const Sa::TriangleMeshData data = [] {
        Sa::TriangleMeshData mesh;
        for (uint32_t v = 0; v < kVertices; ++v) {
            const float x = 0.001f * static_cast<float>(v % 250);
            const float y = 0.37f * static_cast<float>(v / 250);
            mesh.locations.allLocations.emplace_back(x, y, x * y);
            mesh.normals.allNormals.emplace_back(0.0f, 0.6f, 0.8f);
        }
        for (uint32_t f = 0; f < kTriangles; ++f)
            mesh.locations.faceLocationIndices.push_back({f % kVertices, (f + 1) % kVertices, (f + 250) % kVertices});
        mesh.normals.faceNormalIndices = mesh.locations.faceLocationIndices;
        Sa::TextureChannelData channel;
        channel.allUVs = mesh.locations.allLocations;
        channel.faceUVIndices = mesh.locations.faceLocationIndices;
        mesh.textureChannels.push_back(channel);
        Sa::ColorSetData colors;
        for (uint32_t f = 0; f < kTriangles; ++f) {
            for (uint32_t corner = 0; corner < 3; ++corner)
                colors.allColors.push_back(channel.allUVs[channel.faceUVIndices[f][corner]]);
            colors.faceColorIndices.push_back({3 * f, 3 * f + 1, 3 * f + 2});
        }
        mesh.colorSets.push_back(colors);
        mesh.faceMaterialIDs.assign(kTriangles, 1);
        return mesh;
    }();
    return data;
}

const Sa::BitmapTexture& Texture()
{
    static const Sa::BitmapTexture texture = [] {
        Sa::BitmapTexture baked(256, 256);
        for (uint32_t y = 0; y < 256; ++y)
            for (uint32_t x = 0; x < 256; ++x)
                baked.GetLinePtr(y)[x] = {static_cast<float>(x) / 255.0f, static_cast<float>(y) / 255.0f, 0.5f};
        return baked;
    }();
    return texture;
}

class ReadyMeshes final : public Host::ITriangleMeshCreator, public Host::ITriangleMeshDataReader {
public:
    Mesh* CreateMesh(Object* object) override { return reinterpret_cast<Mesh*>(object); }
    Sa::TriangleMeshData ReadTriangleMeshData(const Mesh*) override { return MeshData(); }
};

class ReadyTextures final : public Host::IBitmapTextureCreator {
public:
    Sa::BitmapTexture CreateBitmapTextureFromHostTexture(Texmap*, int32_t) override { return Texture(); }
};

Texmap* TheTexture()
{
    static char storage;
    return reinterpret_cast<Texmap*>(&storage);
}

// Guides from the mesh, then a width change mapped by the texture.
void WriteStack(Ser::IRecordSerializationProcessor& processor, bool names)
{
    TestOperator<Ops::GuidesFromMeshParams> guides([](Host::ParamStructMapper& mapper, Ops::GuidesFromMeshParams& p) {
        mapper.MapSourceObject(p.distributionMeshPtr);
        p.guide.pointCount = 10;
    });
    TestOperator<Ops::ChangeWidthParams> width([](Host::ParamStructMapper&, Ops::ChangeWidthParams& p) {
        p.width = 0.1f;
        p.widthMultiplier.mapOrNull.textureMap = TheTexture();
        p.widthMultiplier.alongStrand.controlPoints = {{0.0f, 1.0f}, {1.0f, 0.25f}};
    });
    Extended extended;
    ReadyMeshes meshes;
    ReadyTextures textures;
    Host::SerializeParameters params{processor, names, extended, meshes, meshes, textures, 256, FakeObject(0),
                                     {&guides, &width}, {FakeContext(0), FakeContext(1)}, 1.0f};
    Host::OperatorStackSerializer::Serialize(params);
}

// One record per iteration through a fresh processor; the figure counts the record's bytes.
template <class MakeRecord>
void RunRecord(benchmark::State& state, MakeRecord&& makeRecord)
{
    size_t bytes = 0;
    for (auto _ : state) {
        const auto record = makeRecord();
        bytes = record.size();
        benchmark::DoNotOptimize(record.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    state.counters["record bytes"] = static_cast<double>(bytes);
}

void BM_TextRecord(benchmark::State& state)
{
    RunRecord(state, [] {
        Ser::TextRecordSerializer text;
        WriteStack(text, true);
        return text.GetText();
    });
}
BENCHMARK(BM_TextRecord)->Unit(benchmark::kMillisecond);

void BM_BinaryRecord(benchmark::State& state)
{
    RunRecord(state, [] {
        Ser::BinaryRecordSerializer binary(false, false);
        WriteStack(binary, false);
        return binary.GetData();
    });
}
BENCHMARK(BM_BinaryRecord)->Unit(benchmark::kMillisecond);

// The binary record's bytes copied into fresh memory, then read and written once.
void BM_ReferenceCopyReadWrite(benchmark::State& state)
{
    Ser::BinaryRecordSerializer binary(false, false);
    WriteStack(binary, false);
    const std::vector<uint8_t> record = binary.GetData();
    for (auto _ : state) {
        std::vector<uint8_t> copy(record.size());
        std::memcpy(copy.data(), record.data(), record.size());
        for (uint8_t& byte : copy)
            byte = static_cast<uint8_t>(byte + 1);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(record.size()) * state.iterations());
}
BENCHMARK(BM_ReferenceCopyReadWrite)->Unit(benchmark::kMillisecond);

}  // namespace
