/*
 * Reads and writes a groom's operator stack as XML. Loading parses text or a file with pugixml,
 * walks the children of the root's Stack element, matches each tag name to an operator definition
 * and fills one OperatorTemplate with its mesh, curves or name/value pairs. Saving goes the other
 * way, from operator type to tag name, and ends in a string or a replaced file. The geometry
 * writers and loaders come in pairs that share one text layout, so a change of format has to be
 * made on both sides.
 */
#include "core/templates/template.h"

#include <algorithm>
#include <bit>
#include <exception>
#include <functional>
#include <limits>
#include <new>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "core/numberlists.h"
#include "geometry/native/polygonmesh.h"
#include "geometry/native/polylinemesh.h"
#include "geometry/native/splinemesh.h"
#include "nativetools/assert.h"
#include "nativetools/atomicfile.h"
#include "nativetools/log.h"
#include "nativetools/paths.h"
#include "nativetools/stringtools.h"

namespace Tavrin::Core {

namespace {

using Geometry::PolygonMesh;
using Geometry::PolylineMesh;
using Geometry::SplineMesh;

// FloatsOf reads an array of Vector3 as one run of floats, which works only while the type has no
// padding or further members.
static_assert(sizeof(Vector3) == 3 * sizeof(float));

// A null pointer counts as empty text, so callers can hand over C strings without testing them
// first.
std::wstring Widen(const char* text) { return Utf8ToUtf16(text != nullptr ? text : ""); }
std::string Narrow(std::wstring_view text) { return Utf16ToUtf8(text); }

// Views the vectors in place as x, y, z, x, y, z and so on: 2 vectors give 6 floats. Nothing is
// copied, so the span must not outlive the vectors.
Span<const float> FloatsOf(const Vector3* vectors, uint32_t count)
{
    if (vectors == nullptr || count == 0)
        return {};
    return Span<const float>(reinterpret_cast<const float*>(vectors), static_cast<int32_t>(count * 3));
}

void SetChildText(pugi::xml_node& child, const std::wstring& text)
{
    child.text().set(Narrow(text).c_str());
}

// Groups the floats in threes. The division rounds down, so one or two left-over numbers are
// dropped: 7 floats give 2 vectors.
std::vector<Vector3> ToVectors(const std::vector<float>& floats)
{
    std::vector<Vector3> vectors(floats.size() / 3);
    for (size_t i = 0; i < vectors.size(); ++i)
        vectors[i] = Vector3(floats[3 * i], floats[3 * i + 1], floats[3 * i + 2]);
    return vectors;
}

// Returns false only for values that contradict each other or do not parse. The mesh object is
// made first, so an element without the three children ends up with an empty mesh and not with a
// null pointer.
bool LoadPolygonMesh(const pugi::xml_node& node, OperatorTemplate& element)
{
    element.polygonMesh = std::make_unique<PolygonMesh>();
    const pugi::xml_node verticesNode = node.child("Vertices");
    const pugi::xml_node countsNode = node.child("VertexCounts");
    const pugi::xml_node connectsNode = node.child("VertexConnects");
    if (!verticesNode || !countsNode || !connectsNode)
        return true;
    std::vector<float> coordinates;
    std::vector<int32_t> counts;
    std::vector<int32_t> connects;
    if (!SplitToFloats(Widen(verticesNode.text().get()), L' ', coordinates) ||
        !SplitToInts(Widen(countsNode.text().get()), L' ', counts) ||
        !SplitToInts(Widen(connectsNode.text().get()), L' ', connects))
        return false;
    // Whole triples only: 12 numbers are 4 vertices. A Vertices element that is present but holds
    // no full triple is refused below, unlike one that is missing.
    const uint32_t vertexCount = static_cast<uint32_t>(coordinates.size() / 3);
    if (!TAVRIN_CHECK(vertexCount > 0))
        return false;
    // The mesh reads as many indices as the counts add up to, so both must agree before it sees them.
    int64_t cornerCount = 0;
    // For counts "4 3" the sum is 7, so VertexConnects must hold 7 numbers. The sum is 64 bits
    // wide because several large 32-bit counts could overflow a narrower one, and a negative count
    // is refused because it could hide an excess elsewhere.
    for (int32_t count : counts) {
        if (!TAVRIN_CHECK(count >= 0, "Face vertex count {} is negative", count))
            return false;
        cornerCount += count;
    }
    if (!TAVRIN_CHECK(cornerCount == static_cast<int64_t>(connects.size()),
                      "The faces need {} vertex indices, the file has {}", cornerCount, connects.size()))
        return false;
    const std::vector<Vector3> vertices = ToVectors(coordinates);
    return TAVRIN_CHECK(element.polygonMesh->Set(vertices.data(), vertexCount, counts.data(),
                                                 static_cast<uint32_t>(counts.size()), connects.data(), nullptr, 0,
                                                 nullptr));
}

// Follows the pattern of LoadPolygonMesh: missing children mean an empty mesh, while present but
// unusable ones fail the load.
bool LoadPolylineMesh(const pugi::xml_node& node, OperatorTemplate& element)
{
    element.polylineMesh = std::make_unique<PolylineMesh>();
    const pugi::xml_node verticesNode = node.child("Vertices");
    const pugi::xml_node offsetsNode = node.child("Offsets");
    if (!verticesNode || !offsetsNode)
        return true;
    std::vector<float> coordinates;
    std::vector<int32_t> offsets;
    if (!SplitToFloats(Widen(verticesNode.text().get()), L' ', coordinates) ||
        !SplitToInts(Widen(offsetsNode.text().get()), L' ', offsets))
        return false;
    const int64_t vertexCount = static_cast<int64_t>(coordinates.size() / 3);
    if (!TAVRIN_CHECK(vertexCount > 0))
        return false;
    // Strip sizes are differences of neighbouring offsets: they must rise and stay inside the vertices.
    int64_t previous = 0;
    // With 5 vertices "0 2 5" passes, while "0 3 2" stops at 2 because it lies below the 3 before
    // it. Starting from 0 also rules out a negative first offset; equal neighbours are allowed.
    for (int32_t offset : offsets) {
        if (!TAVRIN_CHECK(offset >= previous && offset <= vertexCount,
                          "Strip offset {} lies outside [{}, {}]", offset, previous, vertexCount))
            return false;
        previous = offset;
    }
    element.polylineMesh->Set(ToVectors(coordinates), std::move(offsets));
    return true;
}

// Without a Splines child the curves pointer stays null, which differs from the two mesh loaders.
// Bad splines are logged and skipped, so this does not fail the element.
bool LoadCurves(const pugi::xml_node& node, OperatorTemplate& element)
{
    const pugi::xml_node splinesNode = node.child("Splines");
    if (!splinesNode)
        return true;
    auto curves = std::make_unique<SplineMesh>();
    std::vector<pugi::xml_node> splineNodes;
    for (const pugi::xml_node& child : splinesNode.children("Spline"))
        splineNodes.push_back(child);
    // The count is set before any spline is read, so a skipped spline keeps its place and those
    // after it keep their index in the file.
    curves->SetSplineCount(static_cast<uint32_t>(splineNodes.size()));
    std::vector<float> numbers;
    for (size_t s = 0; s < splineNodes.size(); ++s) {
        // A spline that does not read stays without knots; the others still load.
        const bool numeric = SplitToFloats(Widen(splineNodes[s].text().get()), L' ', numbers);
        if (!numeric)
            TAVRIN_LOG_ERROR("Spline {} holds text that is not a number", s);
        // A knot takes 9 numbers, three vectors of three. Text with 18 numbers gives 2 knots, 20
        // is refused as a whole, and an empty text is refused too.
        if (!numeric || numbers.empty() || numbers.size() % 9 != 0) {
            TAVRIN_LOG_ERROR("Spline knot must have in, position, and out vectors in sets of 3");
            continue;
        }
        const uint32_t spline = static_cast<uint32_t>(s);
        const uint32_t knotCount = static_cast<uint32_t>(numbers.size() / 9);
        curves->SetKnotCount(spline, knotCount);
        for (uint32_t k = 0; k < knotCount; ++k) {
            // Knot 1 starts at number 9: 9 to 11 are its in vector, 12 to 14 its position and 15
            // to 17 its out vector. WriteCurves emits them in the same order.
            const float* n = numbers.data() + 9 * k;
            curves->SetKnot(spline, k, Vector3(n[0], n[1], n[2]), Vector3(n[3], n[4], n[5]),
                            Vector3(n[6], n[7], n[8]));
        }
    }
    element.curves = std::move(curves);
    return true;
}

// Only ever switches a flag on; an absent attribute leaves the member as it was. pugixml decides
// by the first character, so "true", "1" and "yes" all count as true.
void ReadFlags(const pugi::xml_node& node, OperatorTemplate& element)
{
    if (node.attribute("referenced").as_bool())
        element.isReferenced = true;
    if (node.attribute("optional").as_bool())
        element.isOptional = true;
}

// Collects attributes first and child elements after them, because WriteParameterValues spreads
// the pairs over both. A long value that stood between two short ones therefore comes back behind
// them. The attribute called name is the element's own name and does not become a pair.
void ReadParameterValues(const pugi::xml_node& node, OperatorTemplate& element)
{
    for (const pugi::xml_attribute& attribute : node.attributes()) {
        if (std::string_view(attribute.name()) == "name")
            element.name = Widen(attribute.value());
        else
            element.parameterValues.emplace_back(attribute.name(), Widen(attribute.value()));
    }
    for (const pugi::xml_node& child : node.children()) {
        if (child.type() == pugi::node_element)
            element.parameterValues.emplace_back(child.name(), Widen(child.text().get()));
    }
}

// Used for the geometry types, whose other attributes are not kept as pairs.
void ReadDisplayName(const pugi::xml_node& node, OperatorTemplate& element)
{
    if (const pugi::xml_attribute attribute = node.attribute("name"))
        element.name = Widen(attribute.value());
}

// Chooses the reader by the definition's type, not by the tag, which serves only for the lookup.
// An unknown tag fails, and LoadFromXmlDocument then gives up the whole load.
bool LoadStackElement(const pugi::xml_node& node, OperatorTemplate& element, const IOperatorDefinitionLibrary& library)
{
    const OperatorDefinition* operatorDefinition = library.GetDefinition(node.name());
    if (!TAVRIN_CHECK(operatorDefinition != nullptr, "Operator {} is not supported", node.name()))
        return false;
    element.type = operatorDefinition->type;
    switch (operatorDefinition->type) {
    case OperatorType_PolygonMesh:
        if (!LoadPolygonMesh(node, element)) {
            TAVRIN_LOG_ERROR("Polygon mesh inside template has invalid values");
            return false;
        }
        ReadDisplayName(node, element);
        ReadFlags(node, element);
        return true;
    case OperatorType_PolylineMesh:
        if (!LoadPolylineMesh(node, element)) {
            TAVRIN_LOG_ERROR("Polyline mesh inside template has invalid values");
            return false;
        }
        ReadDisplayName(node, element);
        ReadFlags(node, element);
        return true;
    case OperatorType_Curves:
        if (!LoadCurves(node, element))
            return false;
        ReadDisplayName(node, element);
        ReadFlags(node, element);
        return true;
    // A sphere has both flags and parameters. ReadParameterValues does not filter the flag
    // attributes out, so they also land among the pairs; HasPair exists to deal with that when
    // saving.
    case OperatorType_Sphere:
        ReadFlags(node, element);
        ReadParameterValues(node, element);
        return true;
    default:
        ReadParameterValues(node, element);
        return true;
    }
}

// An empty mesh is written without children, which is how it loads back empty.
void WritePolygonMesh(pugi::xml_node& node, const PolygonMesh& mesh)
{
    if (mesh.GetVertexCount() == 0)
        return;
    pugi::xml_node verticesNode = node.append_child("Vertices");
    if (!TAVRIN_CHECK(verticesNode))
        return;
    verticesNode.text().set(Narrow(JoinFloats(FloatsOf(mesh.GetVertices(), mesh.GetVertexCount()), L' ')).c_str());
    uint32_t faceCount = 0;
    const int32_t* offsets = nullptr;
    const int32_t* indices = nullptr;
    const int32_t* textureIndices = nullptr;
    uint32_t indexCount = 0;
    mesh.GetFaceArrays(faceCount, offsets, indices, textureIndices, indexCount);
    std::vector<int32_t> counts(faceCount);
    // The mesh stores where each face starts, the file how many corners it has. Starts {0, 4} with
    // 7 indices give 4 - 0 = 4 and, for the last face, which has no next start, 7 - 4 = 3.
    for (uint32_t f = 0; f < faceCount; ++f)
        counts[f] = (f + 1 < faceCount ? offsets[f + 1] : static_cast<int32_t>(indexCount)) - offsets[f];
    pugi::xml_node countsNode = node.append_child("VertexCounts");
    if (!TAVRIN_CHECK(countsNode))
        return;
    countsNode.text().set(Narrow(JoinInts(counts, L' ')).c_str());
    pugi::xml_node connectsNode = node.append_child("VertexConnects");
    if (!TAVRIN_CHECK(connectsNode))
        return;
    // A mesh may hand back no index array; an empty span then gives an empty VertexConnects text.
    const Span<const int32_t> connects =
        indices != nullptr ? Span<const int32_t>(indices, static_cast<int32_t>(indexCount)) : Span<const int32_t>();
    connectsNode.text().set(Narrow(JoinInts(connects, L' ')).c_str());
}

// Offsets are written as stored, without the conversion to counts that polygon faces need, and
// LoadPolylineMesh takes them back in the same form.
void WritePolylineMesh(pugi::xml_node& node, const PolylineMesh& mesh)
{
    if (mesh.GetVertexCount() == 0)
        return;
    pugi::xml_node verticesNode = node.append_child("Vertices");
    if (!TAVRIN_CHECK(verticesNode))
        return;
    verticesNode.text().set(
        Narrow(JoinFloats(FloatsOf(mesh.Vertices().data(), mesh.GetVertexCount()), L' ')).c_str());
    pugi::xml_node offsetsNode = node.append_child("Offsets");
    if (!TAVRIN_CHECK(offsetsNode))
        return;
    offsetsNode.text().set(Narrow(JoinInts(mesh.StripFirstVertexIndices(), L' ')).c_str());
}

// The Splines element is written even for zero splines, so empty curves load back as an empty
// object and not as null.
void WriteCurves(pugi::xml_node& node, const SplineMesh& curves)
{
    pugi::xml_node splinesNode = node.append_child("Splines");
    std::vector<float> numbers;
    for (uint32_t s = 0; s < curves.GetSplineCount(); ++s) {
        numbers.clear();
        for (uint32_t k = 0; k < curves.GetKnotCount(s); ++k) {
            Vector3 in, position, out;
            curves.GetKnot(s, k, in, position, out);
            for (const Vector3* v : {&in, &position, &out})
                numbers.insert(numbers.end(), v->data(), v->data() + 3);
        }
        // A spline without knots still gets its own empty element, which keeps the positions of
        // the splines after it.
        splinesNode.append_child("Spline").text().set(Narrow(JoinFloats(numbers, L' ')).c_str());
    }
}

// The pair names already written as attributes of one element. A flat table of pair indices sized
// once for every pair: a table with a node per name grows far worse than linearly once it leaves
// the caches (40k names cost 6 ms, 200k names 80 ms).
class WrittenNames {
public:
    using Pairs = std::vector<std::pair<std::string, std::wstring>>;

    // Twice the pair count plus two, rounded up to a power of two, so that a mask can replace the
    // remainder: 5 pairs give 12, then 16 slots and mask 15. At least half the slots stay free,
    // which is what ends the search in AddFirst. The mask is computed from the table, so slots_
    // must be declared before mask_.
    explicit WrittenNames(const Pairs& pairs)
        : pairs_(pairs), slots_(std::bit_ceil(2 * pairs.size() + 2)), mask_(slots_.size() - 1)
    {
    }

    // Fetches the slot a later AddFirst of this pair looks at first: the slots are hit at random, so
    // without this every pair waits for memory once the table outgrows the caches.
    void Prefetch(size_t pairIndex) const
    {
        // Callers look ahead past the last pair near the end of their loop; such an index is
        // ignored.
        if (pairIndex < pairs_.size())
            __builtin_prefetch(&slots_[HashOf(pairIndex) & mask_]);
    }

    // True when no earlier pair of this name was added.
    bool AddFirst(size_t pairIndex)
    {
        const std::string_view name = pairs_[pairIndex].first;
        const size_t hash = HashOf(pairIndex);
        // The upper half of the hash, kept beside the index, rejects most other names without
        // touching their strings. Equal tags do not prove equal names, so the text comparison
        // below still decides.
        const uint32_t tag = static_cast<uint32_t>(hash >> 32);
        for (size_t at = hash & mask_;; at = (at + 1) & mask_) {
            Slot& slot = slots_[at];
            if (slot.indexPlusOne == 0) {
                // Zero marks a free slot, so indices are stored one higher: pair 0 becomes 1.
                slot = {static_cast<uint32_t>(pairIndex + 1), tag};
                return true;
            }
            if (slot.tag == tag && pairs_[slot.indexPlusOne - 1].first == name)
                return false;
        }
    }

private:
    size_t HashOf(size_t pairIndex) const { return std::hash<std::string_view>{}(pairs_[pairIndex].first); }

    struct Slot {
        uint32_t indexPlusOne;
        uint32_t tag;
    };
    // Held by reference and looked up by index, so the list must outlive this object and stay
    // unchanged while it is in use.
    const Pairs& pairs_;
    std::vector<Slot> slots_;
    size_t mask_;
};

// Short values become attributes, the others child elements; ReadParameterValues accepts both.
void WriteParameterValues(pugi::xml_node& node, const OperatorTemplate& element)
{
    // The attributes the element carries before its pairs (its name, the sphere's flags): a few.
    std::vector<std::string_view> taken;
    for (const pugi::xml_attribute& attribute : node.attributes())
        taken.emplace_back(attribute.name());
    WrittenNames written(element.parameterValues);
    constexpr size_t kPrefetchDistance = 16;
    // AddFirst comes last in the condition below because it records the name. A pair that goes to
    // a child for its length or a taken name must not claim it, so a later short pair of that name
    // can still be the attribute.
    for (size_t i = 0; i < element.parameterValues.size(); ++i) {
        written.Prefetch(i + kPrefetchDistance);
        const auto& [parameterName, value] = element.parameterValues[i];
        // A pair whose name is already an attribute goes into a child element, so the element never
        // carries one attribute twice.
        if (value.size() < kMaxAttributeValueLength &&
            std::find(taken.begin(), taken.end(), parameterName) == taken.end() && written.AddFirst(i)) {
            node.append_attribute(parameterName.c_str()).set_value(Narrow(value).c_str());
        } else {
            pugi::xml_node child = node.append_child(parameterName.c_str());
            SetChildText(child, value);
        }
    }
}

// Answers false for other types because only a sphere's flags are read into the pairs as well.
bool HasPair(const OperatorTemplate& element, std::string_view parameterName)
{
    if (element.type != OperatorType_Sphere)
        return false;
    for (const auto& pair : element.parameterValues)
        if (pair.first == parameterName)
            return true;
    return false;
}

// pugixml delivers its output in several chunks, so each call appends to the text.
struct StringWriter : pugi::xml_writer {
    std::string text;
    void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

constexpr unsigned kSaveFormat = pugi::format_default;

bool ReportParseResult(const pugi::xml_parse_result& result, std::string_view source)
{
    if (result)
        return true;
    TAVRIN_LOG_ERROR("Groom {} does not read as XML: {} at byte {}", source, result.description(), result.offset);
    return false;
}

}  // namespace

// Defined here and not in the header, where the mesh classes are only declared: destroying a
// unique_ptr needs the complete type.
OperatorTemplate::OperatorTemplate() = default;
OperatorTemplate::~OperatorTemplate() = default;
OperatorTemplate::OperatorTemplate(OperatorTemplate&& other) noexcept = default;
OperatorTemplate& OperatorTemplate::operator=(OperatorTemplate&& other) noexcept = default;

// Copies the geometry itself, so two templates do not share a mesh; a null pointer stays null. A
// member added to the class has to be added to this list too, or copies will leave it at its
// default.
OperatorTemplate::OperatorTemplate(const OperatorTemplate& other)
    : type(other.type),
      name(other.name),
      parameterValues(other.parameterValues),
      polygonMesh(other.polygonMesh ? std::make_unique<PolygonMesh>(*other.polygonMesh) : nullptr),
      polylineMesh(other.polylineMesh ? std::make_unique<PolylineMesh>(*other.polylineMesh) : nullptr),
      curves(other.curves ? std::make_unique<SplineMesh>(*other.curves) : nullptr),
      isReferenced(other.isReferenced),
      isOptional(other.isOptional)
{
}

OperatorTemplate& OperatorTemplate::operator=(const OperatorTemplate& other)
{
    if (this != &other) {
        // All that can throw happens while the copy is built. The move after it is noexcept, so a
        // failed copy leaves this object as it was.
        OperatorTemplate copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// Only the very first character counts: text with a space before '<' is treated as a path, and so
// is empty text.
bool Template::Load(std::wstring_view textOrPath, const IOperatorDefinitionLibrary& library)
{
    if (!textOrPath.empty() && textOrPath.front() == L'<')
        return LoadFromXmlText(Narrow(textOrPath), library);
    return LoadFromFile(std::wstring(textOrPath), library);
}

// The document can be local because Widen and the pair list make their own strings, so nothing in
// the template points into it. The catch turns exceptions such as a failed allocation into the
// false the header promises.
bool Template::LoadFromXmlText(std::string_view text, const IOperatorDefinitionLibrary& library)
{
    try {
        pugi::xml_document document;
        if (!ReportParseResult(document.load_buffer(text.data(), text.size()), "text"))
            return false;
        return LoadFromXmlDocument(document, library);
    } catch (const std::exception& exception) {
        TAVRIN_LOG_ERROR("Groom text could not be loaded: {}", exception.what());
        return false;
    }
}

bool Template::LoadFromFile(const std::wstring& filePath, const IOperatorDefinitionLibrary& library)
{
    try {
        const std::string path = ToFileSystemPath(filePath);
        pugi::xml_document document;
        if (!ReportParseResult(document.load_file(path.c_str()), path))
            return false;
        return LoadFromXmlDocument(document, library);
    } catch (const std::exception& exception) {
        TAVRIN_LOG_ERROR("Groom file {} could not be loaded: {}", Narrow(filePath), exception.what());
        return false;
    }
}

bool Template::LoadFromXmlDocument(const pugi::xml_document& document, const IOperatorDefinitionLibrary& library)
{
    try {
        const pugi::xml_node groomNode = document.child(library.GetTypeName());
        if (!groomNode) {
            TAVRIN_LOG_ERROR("The document has no {} element", library.GetTypeName());
            return false;
        }
        // A missing attribute reads as empty text, so names from an earlier load do not survive.
        name = Widen(groomNode.attribute("name").value());
        title = Widen(groomNode.attribute("title").value());
        const pugi::xml_node stackNode = groomNode.child("Stack");
        if (!TAVRIN_CHECK(stackNode))
            return false;
        // Only elements are nodes: text or comments between them carry nothing.
        for (const pugi::xml_node& child : stackNode.children()) {
            if (child.type() != pugi::node_element)
                continue;
            // The element is added before it is read. When reading fails, it and those before it
            // stay in nodes, so the stack is meaningful only after a true result. Loading adds to
            // whatever nodes already holds.
            OperatorTemplate& element = nodes.emplace_back();
            if (!LoadStackElement(child, element, library))
                return false;
        }
        return true;
    } catch (const std::exception& exception) {
        TAVRIN_LOG_ERROR("Groom could not be loaded: {}", exception.what());
        return false;
    }
}

void Template::SaveToXmlDocument(pugi::xml_document& document, const IOperatorDefinitionLibrary& library) const
{
    pugi::xml_node groomNode = document.append_child(library.GetTypeName());
    if (!name.empty())
        groomNode.append_attribute("name").set_value(Narrow(name).c_str());
    if (!title.empty())
        groomNode.append_attribute("title").set_value(Narrow(title).c_str());
    if (!thumbnailPngBase64.empty())
        groomNode.append_child("Thumbnail").text().set(thumbnailPngBase64.c_str());
    pugi::xml_node stackNode = groomNode.append_child("Stack");
    for (size_t i = 0; i < nodes.size(); ++i) {
        const OperatorTemplate& element = nodes[i];
        // Lookup is by type here, whereas loading looks up by tag name.
        const OperatorDefinition* operatorDefinition = library.GetDefinition(element.type);
        if (!TAVRIN_CHECK(operatorDefinition != nullptr))
            return;
        pugi::xml_node node = stackNode.append_child(operatorDefinition->name);
        if (!element.name.empty())
            node.append_attribute("name").set_value(Narrow(element.name).c_str());
        // The flags are written for the first node only, the input of the stack.
        if (i == 0) {
            // A sphere read from a file keeps its flags as pairs too; those pairs are then the flags.
            if (element.isReferenced && !HasPair(element, "referenced"))
                node.append_attribute("referenced").set_value("true");
            if (element.isOptional && !HasPair(element, "optional"))
                node.append_attribute("optional").set_value("true");
        }
        switch (element.type) {
        case OperatorType_PolygonMesh:
            if (element.polygonMesh)
                WritePolygonMesh(node, *element.polygonMesh);
            break;
        case OperatorType_Curves:
            if (element.curves)
                WriteCurves(node, *element.curves);
            break;
        case OperatorType_PolylineMesh:
            if (element.polylineMesh)
                WritePolylineMesh(node, *element.polylineMesh);
            break;
        // Spheres and all operators without geometry of their own; the name and flags written
        // above are already attributes, and WriteParameterValues steers round them.
        default:
            WriteParameterValues(node, element);
            break;
        }
    }
}

bool Template::Save(const std::wstring& filePath, const IOperatorDefinitionLibrary& library) const
{
    if (!TAVRIN_CHECK(!filePath.empty()))
        return false;
    try {
        // Through a temporary file, so a failed save keeps the previous groom file.
        std::string error;
        if (ReplaceFileContents(filePath, SaveToString(library), &error))
            return true;
        TAVRIN_LOG_ERROR("Groom file {} could not be written: {}", Narrow(filePath), error);
        return false;
    } catch (const std::exception& exception) {
        TAVRIN_LOG_ERROR("Groom file {} could not be written: {}", Narrow(filePath), exception.what());
        return false;
    }
}

std::string Template::SaveToString(const IOperatorDefinitionLibrary& library) const
{
    pugi::xml_document document;
    SaveToXmlDocument(document, library);
    StringWriter writer;
    document.save(writer, "\t", kSaveFormat, pugi::encoding_utf8);
    // A member of a local object is not moved by a plain return, so without std::move the whole
    // text would be copied.
    return std::move(writer.text);
}

// Reads only the thumbnail, without building a stack and so without needing a definition library.
// A file that does not parse gives empty text without a log entry.
std::string Template::LoadThumbnailPngBase64(const std::wstring& filePath, const char* rootElementName)
{
    try {
        pugi::xml_document document;
        if (!document.load_file(ToFileSystemPath(filePath).c_str()))
            return {};
        const pugi::xml_node groomNode = document.child(rootElementName != nullptr ? rootElementName : "");
        if (!TAVRIN_CHECK(groomNode))
            return {};
        // pugixml calls on a missing node are harmless and end in an empty string. The text is
        // copied into the result before the document is destroyed.
        return groomNode.child("Thumbnail").text().get();
    } catch (const std::exception& exception) {
        TAVRIN_LOG_ERROR("Groom thumbnail could not be read: {}", exception.what());
        return {};
    }
}

// The pointer refers to the member's own buffer and is valid only until the name changes.
const wchar_t* Template::GetName() const { return name.empty() ? nullptr : name.c_str(); }
void Template::SetName(std::wstring_view text) { name = text; }
const wchar_t* Template::GetTitle() const { return title.empty() ? nullptr : title.c_str(); }
void Template::SetTitle(std::wstring_view text) { title = text; }
const std::string& Template::GetThumbnailPngBase64() const { return thumbnailPngBase64; }
void Template::SetThumbnailPngBase64(const char* text) { thumbnailPngBase64 = text != nullptr ? text : ""; }
std::vector<OperatorTemplate>& Template::GetNodes() { return nodes; }
const std::vector<OperatorTemplate>& Template::GetNodes() const { return nodes; }
// The reference holds until the next node is added, since the vector may then move its elements.
OperatorTemplate& Template::AddNode() { return nodes.emplace_back(); }

void Template::RemoveLastNode()
{
    if (!nodes.empty())
        nodes.pop_back();
}

std::wstring AppendSuffixIfMissing(std::wstring_view text, std::wstring_view suffix)
{
    std::wstring result(text);
    // The length is compared first because the subtraction would wrap for a text shorter than the
    // suffix. "a.xml" with ".xml" stays as it is, while "a.XML" becomes "a.XML.xml".
    if (text.size() < suffix.size() || text.substr(text.size() - suffix.size()) != suffix)
        result += suffix;
    return result;
}

}  // namespace Tavrin::Core
