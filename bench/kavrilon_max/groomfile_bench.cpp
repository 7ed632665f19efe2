// Groom files whose base mesh has 100k triangles: writing the groom of a node to a file and
// building a node from that file, and the XML text alone both ways, each beside a fresh-memory
// copy and a read+write pass over the file's bytes. SetBytesProcessed gives MB/s of groom file.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/operators/referencepasses.h"
#include "core/operatordefinitionlibrary.h"
#include "core/templates/template.h"
#include "nativetools/stringtools.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/undo/hold.h"
#include "plugins/autodesk/max/kavrilon/private/hairtemplates.h"

namespace groomfile_bench {

namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
using Tavrin::Bench::RunBeside;

constexpr int kGrid = 224;  // 2 x 224 x 224 = 100,352 triangles

// A node whose stack is an Editable Poly grid of 100k triangles, as a scalp would be.
INode* GridNode(Interface* core)
{
    Mesh mesh;
    const int side = kGrid + 1;
    mesh.setNumVerts(side * side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            mesh.setVert(y * side + x, Point3(x * 0.137f, y * 0.291f, (x * y % 17) * 0.01f));
    mesh.setNumFaces(2 * kGrid * kGrid);
    int face = 0;
    for (int y = 0; y < kGrid; ++y)
        for (int x = 0; x < kGrid; ++x) {
            const int a = y * side + x, b = a + 1, c = a + side, d = c + 1;
            mesh.faces[static_cast<size_t>(face++)].setVerts(a, b, d);
            mesh.faces[static_cast<size_t>(face++)].setVerts(a, d, c);
        }
    auto* poly = static_cast<PolyObject*>(core->CreateInstance(GEOMOBJECT_CLASS_ID, polyObjectClassID));
    poly->mm.SetFromTri(mesh);
    poly->mm.FillInMesh();
    return core->CreateObjectNode(core->CreateDerivedObject(poly), "Scalp");
}

struct Scene {
    Scene()
    {
        core = GetCOREInterface();
        core->ResetScene();
        core->SetQuietMode(TRUE);
        folder = std::filesystem::temp_directory_path() / ("kv-groom-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        node = GridNode(core);
        path = Tavrin::Utf8ToUtf16((folder / "scalp.kvgroom").string());
        Kv::GenerateGroomFile(node, path);
        bytes = std::filesystem::file_size(folder / "scalp.kvgroom");
        std::ifstream file(folder / "scalp.kvgroom", std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    ~Scene()
    {
        core->ResetScene();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    Interface* core = nullptr;
    std::filesystem::path folder;
    INode* node = nullptr;
    std::wstring path;
    size_t bytes = 0;
    std::string text;
};

void Finish(benchmark::State& state, const Scene& scene)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * scene.bytes));
    state.counters["file_MB"] = static_cast<double>(scene.bytes) / 1e6;
}

// The node's stack read into a groom and saved to the file.
void GenerateGroomFileOfNode(benchmark::State& state)
{
    Scene scene;
    RunBeside(state, scene.bytes, [&] { std::filesystem::remove(scene.folder / "scalp.kvgroom"); },
              [&] { benchmark::DoNotOptimize(Kv::GenerateGroomFile(scene.node, scene.path)); });
    Finish(state, scene);
}

// A new node built from the file (its Editable Poly from the mesh), then taken out again.
void CreateGroomFromFile(benchmark::State& state)
{
    Scene scene;
    RunBeside(state, scene.bytes,
              [&] {
                  theHold.ClearStack();
                  INode* root = scene.core->GetRootNode();
                  for (int i = root->NumberOfChildren() - 1; i >= 0; --i)
                      if (root->GetChildNode(i) != scene.node)
                          scene.core->DeleteNode(root->GetChildNode(i));
              },
              [&] { benchmark::DoNotOptimize(Kv::CreateGroom(scene.path.c_str(), nullptr, 1.0f, 1.0f)); });
    Finish(state, scene);
}

void SaveTemplateToText(benchmark::State& state)
{
    Scene scene;
    Tavrin::Core::Template groom;
    groom.Load(scene.path, Tavrin::Plugins::Kavrilon::OperatorDefinitionLibraryInstance());
    RunBeside(state, scene.bytes, [&] {
        benchmark::DoNotOptimize(groom.SaveToString(Tavrin::Plugins::Kavrilon::OperatorDefinitionLibraryInstance()));
    });
    Finish(state, scene);
}

void LoadTemplateFromText(benchmark::State& state)
{
    Scene scene;
    RunBeside(state, scene.bytes, [&] {
        Tavrin::Core::Template groom;
        benchmark::DoNotOptimize(
            groom.LoadFromXmlText(scene.text, Tavrin::Plugins::Kavrilon::OperatorDefinitionLibraryInstance()));
    });
    Finish(state, scene);
}

BENCHMARK(GenerateGroomFileOfNode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(CreateGroomFromFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(SaveTemplateToText)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(LoadTemplateFromText)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace groomfile_bench
