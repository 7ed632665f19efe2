#pragma once
// Grooms and the scene: a node's modifier stack read into a groom template, a template built into a
// new node, groom files and records files written from a node, and renderer scene files rewritten
// to refer to records files.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/max/classes/classid.h"

class INode;
class Object;
class BaseObject;
class ModContext;
class Modifier;
class IDerivedObject;
class BezierShape;

namespace Tavrin::Core {
class Template;
class OperatorTemplate;
}  // namespace Tavrin::Core

namespace Tavrin::Geometry {
class SplineMesh;
}

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

// The type that marks a class grooms do not support; no operator has it.
constexpr int16_t UnsupportedOperatorType = 28;

// The modifier class that runs an operator type; (0xFFFFFFFF, 0xFFFFFFFF) when none does.
Class_ID GetOperatorClassId(int16_t type);
// The lowest operator type run by the class, else UnsupportedOperatorType.
int16_t GetOperatorTypeOfClass(const Class_ID& classId);
// The name of that type's operator definition; empty when the library has none.
std::wstring GetDefinitionNameOfClass(const Class_ID& classId);
// Whether the node's object at time 0 may stand in for the base node's input.
bool IsBaseObjectCompatible(INode* node, const Core::OperatorTemplate& baseNode);

// The library's current groom directory (the settings' default directory on the first call).
std::wstring GetGroomsDirectory();

// Builds a new node from a groom: a file path, a bare groom name (found in the grooms directory),
// XML text (first character '<'), or empty to let the user choose. Lengths follow
// worldScale / the centimetre master scale and counts the detail factor. The whole build is one
// undo step; a failure leaves the scene as it was.
bool CreateGroom(const wchar_t* groom, INode* node, float worldScale, float detail);
// Fills the template from the node's stack; name null takes the node's name.
void GenerateGroom(INode* node, Core::Template& groom, bool isBaseObjectOptional, const wchar_t* name);
// The new node and its stack over the base object, or both null.
std::pair<INode*, IDerivedObject*> SetupBaseObject(const wchar_t* name, const Core::OperatorTemplate& baseNode,
                                                   INode* existingNode);
// One modifier from one operator node, added on top of the stack.
bool SetupOperator(const Core::OperatorTemplate& operatorNode, INode* node, IDerivedObject* derivedObject,
                   float scale, float detail);
// The groom list's filter while a target node is set.
bool IsGroomApplicable(const std::wstring& groomFilePath);
// Hands the node to the installed script that makes strand nodes renderable.
void MakeStrandsRenderable(INode* node);
// The stack from the top: every modifier with its context, then the base object with a null context.
void CollectStack(Object* object, std::vector<BaseObject*>& objects, std::vector<ModContext*>& contexts);

void ShapeToSplineMesh(BezierShape& shape, Geometry::SplineMesh& splineMesh);
void SplineMeshToShape(const Geometry::SplineMesh& splineMesh, BezierShape& shape);

// Writes the node's groom file (".kvgroom") or records file (".full.txt", ".full.bin"); an empty
// path asks for name, directory and thumbnail first.
bool GenerateGroomFile(INode* node, const std::wstring& path);
std::wstring GenerateGroomXml(INode* node);
bool FullSerialization(INode* node, bool asText, const std::wstring& filePath);
bool ChangeVRaySceneFileToStandalone(const std::wstring& inputFilePath, const std::wstring& outputFilePath);
// The line rewrite itself; records files go into outputDirectory.
bool RewriteRendererSceneLines(std::istream& input, std::ostream& output, const std::wstring& outputDirectory);
// Whether a name taken from outside input can be one file name inside a folder: no separator, no
// "..", no drive colon, no reserved or control character.
bool IsPlainFileName(std::wstring_view name);
// The name with every character a file name cannot hold replaced by '_' ("Hair" when empty).
std::wstring ToPlainFileName(std::wstring_view name);

// What the groom list dialog answers when accepted.
struct GroomListChoice {
    std::wstring groomPath;
    std::wstring directory;
    float scale = 1.0f;
    float detail = 1.0f;
};
// Opens the groom list on a directory (filter null: every groom); false when not accepted or
// nothing was chosen.
using GroomListDialog = std::function<bool(const std::wstring& directory,
                                           const std::function<bool(const std::wstring&)>* filter,
                                           GroomListChoice& choice)>;

// What the generate dialog answers when accepted.
struct GenerateGroomChoice {
    std::wstring name;
    std::wstring directory;
    bool isBaseObjectOptional = true;
    std::wstring thumbnailPath;
};
using GenerateGroomDialog =
    std::function<bool(const std::wstring& nodeName, const std::wstring& directory, GenerateGroomChoice& choice)>;

// A thumbnail image: its size and its PNG bytes as Base64; false when the file is no image.
using ThumbnailReader =
    std::function<bool(const std::wstring& path, int& width, int& height, std::string& pngBase64)>;

// The dialogs register themselves; until then asking the user fails with a log line. An empty
// function puts back the default.
void SetGroomListDialog(GroomListDialog dialog);
void SetGenerateGroomDialog(GenerateGroomDialog dialog);
void SetThumbnailReader(ThumbnailReader reader);

// Writes a node's stack as operator-stack records (text or bytes). Until one is installed, records
// files cannot be written.
struct StackRecordSerializer {
    // Whether a modifier's operator can be written as records.
    std::function<bool(Modifier* modifier)> isSerializable;
    // The base object, the kept modifiers bottom to top with their contexts; false when it cannot.
    std::function<bool(Object* baseObject, const std::vector<Modifier*>& operators,
                       const std::vector<ModContext*>& contexts, bool asText, float centimetreScale,
                       std::string& output)>
        serialize;
};
void SetStackRecordSerializer(StackRecordSerializer serializer);

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
