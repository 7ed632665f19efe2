#include <filesystem>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "core/operatordefinitionlibrary.h"
#include "core/templates/template.h"
#include "core/tests/capturelog.h"
#include "geometry/native/polygonmesh.h"
#include "geometry/native/polylinemesh.h"
#include "geometry/native/splinemesh.h"
#include "nativetools/atomicfile.h"
#include "nativetools/stringtools.h"

namespace Tavrin::Core {
namespace {

using Testing::CaptureLog;

const IOperatorDefinitionLibrary& Library() { return Plugins::Kavrilon::OperatorDefinitionLibraryInstance(); }

class TempFile {
public:
    explicit TempFile(const std::string& name)
        : path(std::filesystem::temp_directory_path() /
               ("kv_template_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" + name))
    {
    }
    ~TempFile() { std::filesystem::remove(path); }
    std::wstring Wide() const { return Utf8ToUtf16(path.string()); }
    std::filesystem::path path;
};

Template MakeGroom()
{
    Template groom;
    groom.SetName(L"Curly \u00e9t\u00e9 \u4e2d");
    groom.SetTitle(L"Title");
    groom.SetThumbnailPngBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");

    OperatorTemplate& input = groom.AddNode();
    input.type = OperatorType_PolygonMesh;
    input.name = L"Head";
    input.isReferenced = true;
    input.polygonMesh = std::make_unique<Geometry::PolygonMesh>();
    const std::vector<Vector3> vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0.5f}, {2, 0, -1e-7f}};
    const std::vector<int32_t> counts = {4, 3};
    const std::vector<int32_t> indices = {0, 1, 2, 3, 1, 4, 2};
    EXPECT_TRUE(input.polygonMesh->Set(vertices.data(), 5, counts.data(), 2, indices.data(), nullptr, 0, nullptr));

    OperatorTemplate& curves = groom.AddNode();
    curves.type = OperatorType_Curves;
    curves.curves = std::make_unique<Geometry::SplineMesh>();
    curves.curves->SetSplineCount(2);
    curves.curves->SetKnotCount(0, 2);
    curves.curves->SetKnot(0, 0, {-1, 0, 0}, {0, 0, 0}, {1, 0, 0});
    curves.curves->SetKnot(0, 1, {1, 1, 0}, {2, 2, 0.25f}, {3, 3, 0});
    curves.curves->SetKnotCount(1, 1);
    curves.curves->SetKnot(1, 0, {0, 0, 1}, {0, 0, 2}, {0, 0, 3.5f});

    OperatorTemplate& polylines = groom.AddNode();
    polylines.type = OperatorType_PolylineMesh;
    polylines.polylineMesh = std::make_unique<Geometry::PolylineMesh>();
    polylines.polylineMesh->Set({{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {1, 0, 1}, {1, 0, 2}}, {0, 2});

    OperatorTemplate& length = groom.AddNode();
    length.type = OperatorType_Length;
    length.name = L"Trim \u00fc";
    length.parameterValues = {{"minimum", std::wstring(19, L'x')}, {"maximum", std::wstring(20, L'y')},
                              {"label", L"\u00e4\u00f6\u00fc <&\">"}};
    return groom;
}

TEST(Template, SavesAndLoadsBackIdentically)
{
    const Template groom = MakeGroom();
    const std::string text = groom.SaveToString(Library());
    EXPECT_NE(text.find("<Thumbnail>"), std::string::npos);
    EXPECT_NE(text.find("minimum=\"xxxxxxxxxxxxxxxxxxx\""), std::string::npos);
    EXPECT_NE(text.find("<maximum>yyyyyyyyyyyyyyyyyyyy</maximum>"), std::string::npos);

    TempFile file("roundtrip \u00e9t\u00e9.kvgroom");  // a non-ASCII file name, as UTF-8
    ASSERT_TRUE(groom.Save(file.Wide(), Library()));
    Template loaded;
    ASSERT_TRUE(loaded.Load(file.Wide(), Library()));
    EXPECT_EQ(loaded.name, groom.name);
    EXPECT_EQ(loaded.title, groom.title);
    EXPECT_TRUE(loaded.thumbnailPngBase64.empty());  // the thumbnail has its own reader
    EXPECT_EQ(Template::LoadThumbnailPngBase64(file.Wide(), "Groom"), groom.thumbnailPngBase64);
    loaded.SetThumbnailPngBase64(Template::LoadThumbnailPngBase64(file.Wide(), "Groom").c_str());

    ASSERT_EQ(loaded.nodes.size(), 4u);
    EXPECT_TRUE(loaded.nodes[0].isReferenced);
    EXPECT_FALSE(loaded.nodes[0].isOptional);
    EXPECT_EQ(loaded.nodes[0].name, L"Head");
    EXPECT_EQ(loaded.nodes[0].polygonMesh->GetFaceCount(), 2u);
    EXPECT_EQ(loaded.nodes[0].polygonMesh->GetFaceVertexIndex(1, 1), 4);
    EXPECT_EQ(loaded.nodes[1].curves->GetKnotCount(0), 2u);
    Vector3 in, position, out;
    loaded.nodes[1].curves->GetKnot(1, 0, in, position, out);
    EXPECT_EQ(out, Vector3(0, 0, 3.5f));
    EXPECT_EQ(loaded.nodes[2].polylineMesh->GetStripVertexCount(1), 3);
    EXPECT_EQ(loaded.nodes[3].name, L"Trim \u00fc");
    // Short values come back first (attributes), then the long ones (child elements).
    auto sorted = [](std::vector<std::pair<std::string, std::wstring>> pairs) {
        std::sort(pairs.begin(), pairs.end());
        return pairs;
    };
    EXPECT_EQ(sorted(loaded.nodes[3].parameterValues), sorted(groom.nodes[3].parameterValues));

    EXPECT_TRUE(std::filesystem::exists(file.path));
    EXPECT_EQ(loaded.SaveToString(Library()), text);
    Template fromText;
    ASSERT_TRUE(fromText.Load(Utf8ToUtf16(text), Library()));
    EXPECT_EQ(fromText.nodes.size(), 4u);
}

TEST(Template, EmptyTemplateWritesBareRoot)
{
    Template empty;
    EXPECT_EQ(empty.GetName(), nullptr);
    EXPECT_EQ(empty.GetTitle(), nullptr);
    const std::string text = empty.SaveToString(Library());
    EXPECT_NE(text.find("<Groom>"), std::string::npos);
    EXPECT_EQ(text.find("Thumbnail"), std::string::npos);
    Template loaded;
    EXPECT_TRUE(loaded.LoadFromXmlText(text, Library()));
    EXPECT_TRUE(loaded.nodes.empty());
}

TEST(Template, SphereFlagsSurviveAsParameterPairs)
{
    Template groom;
    ASSERT_TRUE(groom.LoadFromXmlText(
        "<Groom><Stack><Sphere referenced='yes' radius='3'/><Length referenced='true'/></Stack></Groom>", Library()));
    ASSERT_EQ(groom.nodes.size(), 2u);
    EXPECT_TRUE(groom.nodes[0].isReferenced);
    EXPECT_EQ(groom.nodes[0].parameterValues.size(), 2u);
    EXPECT_FALSE(groom.nodes[1].isReferenced);
    EXPECT_EQ(groom.nodes[1].parameterValues[0].first, "referenced");
    // Written again, the flag and the pair do not collide in one attribute.
    Template again;
    ASSERT_TRUE(again.LoadFromXmlText(groom.SaveToString(Library()), Library()));
    EXPECT_EQ(again.nodes[0].parameterValues, groom.nodes[0].parameterValues);
    EXPECT_TRUE(again.nodes[0].isReferenced);
}

// A pair named like an attribute the element has already (its name) goes into a child element, also
// among very many pairs.
TEST(Template, PairsNamedLikeTheElementsAttributesStaySeparate)
{
    Template groom;
    OperatorTemplate& node = groom.AddNode();
    node.type = OperatorType_Length;
    node.name = L"Trim";
    for (int32_t i = 0; i < 5000; ++i)
        node.parameterValues.emplace_back("p" + std::to_string(i), std::to_wstring(i));
    node.parameterValues.emplace_back("name", L"other");
    node.parameterValues.emplace_back("p7", L"again");
    const std::string text = groom.SaveToString(Library());
    // Readers may take either of two attributes of one name (ours keeps both): each is written once.
    for (const std::string needle : {" name=\"", " p7=\"", " p4999=\""}) {
        size_t count = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++count;
        EXPECT_EQ(count, 1u) << needle;
    }
    Template loaded;
    ASSERT_TRUE(loaded.LoadFromXmlText(text, Library()));
    ASSERT_EQ(loaded.nodes.size(), 1u);
    EXPECT_EQ(loaded.nodes[0].name, L"Trim");
    auto sorted = [](std::vector<std::pair<std::string, std::wstring>> pairs) {
        std::sort(pairs.begin(), pairs.end());
        return pairs;
    };
    EXPECT_EQ(sorted(loaded.nodes[0].parameterValues), sorted(node.parameterValues));
}

TEST(Template, SplineKnotCounts)
{
    CaptureLog log;
    Template groom;
    ASSERT_TRUE(groom.LoadFromXmlText("<Groom><Stack><Curves><Splines>"
                                      "<Spline>1 2 3 4 5 6 7 8 9 1 2 3 4 5 6 7 8 9</Spline>"
                                      "<Other>1</Other>"
                                      "<Spline>1 2 3 4 5 6 7 8 9 10</Spline>"
                                      "<Spline></Spline>"
                                      "<Spline>1 2 x 4 5 6 7 8 9</Spline>"
                                      "<Spline>0 0 0 1 1 1 2 2 2</Spline>"
                                      "</Splines></Curves></Stack></Groom>",
                                      Library()));
    const Geometry::SplineMesh& curves = *groom.nodes[0].curves;
    ASSERT_EQ(curves.GetSplineCount(), 5u);
    EXPECT_EQ(curves.GetKnotCount(0), 2u);
    EXPECT_EQ(curves.GetKnotCount(1), 0u);
    EXPECT_EQ(curves.GetKnotCount(2), 0u);
    EXPECT_EQ(curves.GetKnotCount(3), 0u) << "text that is not a number keeps the spline without knots";
    EXPECT_EQ(curves.GetKnotCount(4), 1u);
    EXPECT_TRUE(log.Logged(L"Spline knot must have in, position, and out vectors in sets of 3"));
    EXPECT_TRUE(log.Logged(L"is not a number"));
}

TEST(Template, OneTriangleWritesItsThreeElementTexts)
{
    Template groom;
    OperatorTemplate& base = groom.AddNode();
    base.type = OperatorType_PolygonMesh;
    base.polygonMesh = std::make_unique<Geometry::PolygonMesh>();
    const Vector3 corners[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const int32_t counts[] = {3};
    const int32_t indices[] = {0, 1, 2};
    ASSERT_TRUE(base.polygonMesh->Set(corners, 3, counts, 1, indices, nullptr, 0, nullptr));
    const std::string text = groom.SaveToString(Library());
    for (const char* element : {"<Vertices>0 0 0 1 0 0 0 1 0</Vertices>", "<VertexCounts>3</VertexCounts>",
                                "<VertexConnects>0 1 2</VertexConnects>"})
        EXPECT_NE(text.find(element), std::string::npos) << element << " in\n" << text;
    Template loaded;
    ASSERT_TRUE(loaded.LoadFromXmlText(text, Library()));
    const Geometry::PolygonMesh& mesh = *loaded.nodes[0].polygonMesh;
    ASSERT_EQ(mesh.GetVertexCount(), 3u);
    ASSERT_EQ(mesh.GetFaceCount(), 1u);
    for (uint32_t v = 0; v < 3; ++v)
        EXPECT_EQ(mesh.GetVertices()[v], corners[v]);
    for (int32_t corner = 0; corner < 3; ++corner)
        EXPECT_EQ(mesh.GetFaceVertexIndex(0, corner), corner);
}

TEST(Template, StackReadsItsElementsOnly)
{
    // An empty stack is a groom without nodes; text and comments between elements are no nodes.
    const std::pair<const char*, size_t> cases[] = {
        {"<Groom><Stack/></Groom>", 0},
        {"<Groom><Stack>text</Stack></Groom>", 0},
        {"<Groom><Stack>a<Length/>b<!-- c --><Curl/></Stack></Groom>", 2},
    };
    for (const auto& [text, nodeCount] : cases) {
        Template groom;
        ASSERT_TRUE(groom.LoadFromXmlText(text, Library())) << text;
        EXPECT_EQ(groom.nodes.size(), nodeCount) << text;
    }
}

TEST(Template, EmptyMeshesLoadBackEmpty)
{
    Template groom;
    ASSERT_TRUE(groom.LoadFromXmlText("<Groom><Stack><PolygonMesh><Vertices>0 0 0</Vertices></PolygonMesh>"
                                      "<PolylineMesh/></Stack></Groom>",
                                      Library()));
    EXPECT_EQ(groom.nodes[0].polygonMesh->GetVertexCount(), 0u);
    EXPECT_EQ(groom.nodes[1].polylineMesh->GetVertexCount(), 0u);
    Template again;
    ASSERT_TRUE(again.LoadFromXmlText(groom.SaveToString(Library()), Library()));
    EXPECT_EQ(again.nodes.size(), 2u);
}

TEST(Template, BadFilesFailWithAClearMessage)
{
    const std::pair<const char*, const wchar_t*> cases[] = {
        {"", L"does not read as XML"},
        {"<Groom><Stack><Length minimum='1'/></Stack>", L"does not read as XML"},  // cut off after an element
        {"<Groom><Stack><Length minimum='1'/></Stack></Groom><Groom>", L"does not read as XML"},
        {"<NotAGroom/>", L"no Groom element"},
        {"<Groom name='x'/>", L"stackNode"},
        {"<Groom><Stack><Bogus/></Stack></Groom>", L"Operator Bogus is not supported"},
        {"<Groom><Stack><PolygonMesh><Vertices>1 2</Vertices><VertexCounts>3</VertexCounts>"
         "<VertexConnects>0 0 0</VertexConnects></PolygonMesh></Stack></Groom>",
         L"vertexCount > 0"},
        {"<Groom><Stack><PolygonMesh><Vertices>0 0 0 1 0 0 1 1 0</Vertices><VertexCounts>3</VertexCounts>"
         "<VertexConnects>0 1</VertexConnects></PolygonMesh></Stack></Groom>",
         L"Polygon mesh inside template has invalid values"},
        {"<Groom><Stack><PolygonMesh><Vertices>0 0 0 1 0 0 1 1 0</Vertices><VertexCounts>3</VertexCounts>"
         "<VertexConnects>0 1 7</VertexConnects></PolygonMesh></Stack></Groom>",
         L"Polygon mesh inside template has invalid values"},
        {"<Groom><Stack><PolygonMesh><Vertices>0 0 0 1 0 0 1 1 0</Vertices><VertexCounts>2147483647 2147483647"
         "</VertexCounts><VertexConnects>0 1 2</VertexConnects></PolygonMesh></Stack></Groom>",
         L"Polygon mesh inside template has invalid values"},
        {"<Groom><Stack><PolygonMesh><Vertices>0 0 zero</Vertices><VertexCounts>3</VertexCounts>"
         "<VertexConnects>0 0 0</VertexConnects></PolygonMesh></Stack></Groom>",
         L"Polygon mesh inside template has invalid values"},
        {"<Groom><Stack><PolygonMesh><Vertices>0  0 1e99</Vertices><VertexCounts>3</VertexCounts>"
         "<VertexConnects>0 0 0</VertexConnects></PolygonMesh></Stack></Groom>",
         L"Polygon mesh inside template has invalid values"},
        {"<Groom><Stack><PolylineMesh><Vertices>0 0 0 0 0 1</Vertices><Offsets>1 0</Offsets></PolylineMesh>"
         "</Stack></Groom>",
         L"Polyline mesh inside template has invalid values"},
        {"<Groom><Stack><PolylineMesh><Vertices>0 0 0 0 0 1</Vertices><Offsets>0 3</Offsets></PolylineMesh>"
         "</Stack></Groom>",
         L"Polyline mesh inside template has invalid values"},
        {"<Groom><Stack><PolylineMesh><Vertices>0 0 0 0 0 1</Vertices><Offsets>-1</Offsets></PolylineMesh>"
         "</Stack></Groom>",
         L"Polyline mesh inside template has invalid values"},
    };
    for (const auto& [text, message] : cases) {
        CaptureLog log;
        Template groom;
        bool loaded = true;
        EXPECT_NO_THROW(loaded = groom.LoadFromXmlText(text, Library())) << text;
        EXPECT_FALSE(loaded) << text;
        EXPECT_TRUE(log.Logged(message)) << text;
    }
}

TEST(Template, MissingFileAndEmptyPathFail)
{
    CaptureLog log;
    Template groom;
    EXPECT_FALSE(groom.Load(L"/nonexistent/dir/file.kvgroom", Library()));
    EXPECT_FALSE(groom.Load(L"", Library()));
    EXPECT_FALSE(groom.Save(L"", Library()));
    EXPECT_TRUE(log.Logged(L"!filePath.empty()"));
    EXPECT_FALSE(groom.Save(L"/nonexistent/dir/file.kvgroom", Library()));
    EXPECT_TRUE(Template::LoadThumbnailPngBase64(L"/nonexistent/file.kvgroom", "Groom").empty());
}

// Every step of a save is made to fail in turn: the previous groom file stays whole, no temporary is
// left beside it and the save answers false.
TEST(Template, FailedSavesKeepThePreviousFile)
{
    CaptureLog log;
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
        ("kv_template_failing_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::wstring path = Utf8ToUtf16((folder / "groom.kvgroom").string());
    Template previous;
    previous.SetName(L"previous");
    ASSERT_TRUE(previous.Save(path, Library()));
    const std::string before = previous.SaveToString(Library());
    const Template groom = MakeGroom();
    int failed = 0;
    for (int64_t step = 0; step < 20; ++step) {
        Tavrin::AtomicFile::FailAfter(step);
        const bool saved = groom.Save(path, Library());
        Tavrin::AtomicFile::FailAfter(-1);
        if (saved)
            break;
        ++failed;
        EXPECT_FALSE(saved) << step;
        std::ifstream stream(folder / "groom.kvgroom", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stream), {}), before) << step;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1) << step;
    }
    EXPECT_GE(failed, 3);
    EXPECT_TRUE(log.Logged(L"could not be written"));
    Template loaded;
    EXPECT_TRUE(loaded.Load(path, Library()));
    EXPECT_EQ(loaded.nodes.size(), groom.nodes.size());
    std::filesystem::remove_all(folder);
}

TEST(Template, ThumbnailOfOtherRootsAndFilesWithoutOne)
{
    CaptureLog log;
    TempFile file("nothumb.kvgroom");
    Template groom;
    ASSERT_TRUE(groom.Save(file.Wide(), Library()));
    EXPECT_TRUE(Template::LoadThumbnailPngBase64(file.Wide(), "Groom").empty());
    EXPECT_TRUE(Template::LoadThumbnailPngBase64(file.Wide(), "Other").empty());
    EXPECT_TRUE(log.Logged(L"groomNode"));
}

TEST(Template, UnknownTypeStopsTheSave)
{
    CaptureLog log;
    Template groom;
    groom.AddNode().type = OperatorType_Length;
    groom.AddNode().type = 777;
    groom.AddNode().type = OperatorType_Length;
    const std::string text = groom.SaveToString(Library());
    EXPECT_TRUE(log.Logged(L"operatorDefinition != nullptr"));
    Template loaded;
    ASSERT_TRUE(loaded.LoadFromXmlText(text, Library()));
    EXPECT_EQ(loaded.nodes.size(), 1u);
    groom.RemoveLastNode();
    EXPECT_EQ(groom.nodes.size(), 2u);
}

TEST(Template, CopiesAreDeep)
{
    const Template groom = MakeGroom();
    OperatorTemplate copy = groom.nodes[0];
    ASSERT_NE(copy.polygonMesh, nullptr);
    EXPECT_NE(copy.polygonMesh.get(), groom.nodes[0].polygonMesh.get());
    copy.polygonMesh->SetVertex(0, Vector3(9, 9, 9));
    EXPECT_EQ(groom.nodes[0].polygonMesh->GetVertex(0), Vector3(0, 0, 0));
    OperatorTemplate moved = std::move(copy);
    EXPECT_EQ(copy.polygonMesh, nullptr);
    EXPECT_EQ(moved.polygonMesh->GetVertex(0), Vector3(9, 9, 9));
}

// Replays the template-load fuzzing corpus: every file loads or fails without throwing, and what
// loads saves to text that loads back to the same stack.
TEST(Template, FuzzCorpusLoadsOrFailsCleanly)
{
    const std::filesystem::path directory =
        std::filesystem::path(KAVRILON_SOURCE_DIR) / "core/tests/data/templatecorpus";
    ASSERT_TRUE(std::filesystem::is_directory(directory)) << directory;
    CaptureLog log;
    int files = 0, loaded = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        ++files;
        Template groom;
        bool ok = false;
        EXPECT_NO_THROW(ok = groom.LoadFromXmlText(text, Library())) << entry.path().filename();
        if (!ok)
            continue;
        ++loaded;
        const std::string saved = groom.SaveToString(Library());
        Template again;
        ASSERT_TRUE(again.LoadFromXmlText(saved, Library())) << entry.path().filename();
        EXPECT_EQ(again.SaveToString(Library()), saved) << entry.path().filename();
    }
    EXPECT_GT(files, 0);
    EXPECT_GT(loaded, 0);
}

TEST(AppendSuffixIfMissing, ExactSuffixOnly)
{
    EXPECT_EQ(AppendSuffixIfMissing(L"a.kvgroom", L".kvgroom"), L"a.kvgroom");
    EXPECT_EQ(AppendSuffixIfMissing(L"a", L".kvgroom"), L"a.kvgroom");
    EXPECT_EQ(AppendSuffixIfMissing(L"a.KVGROOM", L".kvgroom"), L"a.KVGROOM.kvgroom");
    EXPECT_EQ(AppendSuffixIfMissing(L"", L".kvgroom"), L".kvgroom");
}

}  // namespace
}  // namespace Tavrin::Core
