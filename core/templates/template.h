#pragma once
// Groom templates: a whole operator stack as data (the input it starts from, then every operator with
// the parameter values that differ from their defaults), read and written as XML groom files.
//
// Groom files are outside input: every load answers false with the reason logged and never throws.
// Texts are UTF-8 in the file and UTF-16 in memory.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/operatordefinition.h"
#include "core/operatordefinitionlibrary.h"
#include "core/parametercontainer.h"

namespace pugi {
class xml_document;
}

namespace Tavrin::Geometry {
class PolygonMesh;
class PolylineMesh;
class SplineMesh;
}  // namespace Tavrin::Geometry

namespace Tavrin::Core {

class OperatorTemplate {
public:
    OperatorTemplate();
    OperatorTemplate(const OperatorTemplate& other);
    OperatorTemplate(OperatorTemplate&& other) noexcept;
    OperatorTemplate& operator=(const OperatorTemplate& other);
    OperatorTemplate& operator=(OperatorTemplate&& other) noexcept;
    ~OperatorTemplate();

    // Appends a pair for every value of the source that differs from its default; lengths are
    // multiplied by the scene-unit scale.
    bool GetParameterValues(const IParameterContainer& source, const IOperatorDefinitionLibrary& library,
                            float scale);
    // Writes the pairs into the target; lengths follow the world scale and counts the detail factor.
    // When either factor is not 1, every parameter with a purpose first returns to its rescaled default.
    bool SetParameterValues(IParameterContainer& target, const IOperatorDefinitionLibrary& library,
                            float worldScale, float detail) const;

    int16_t type = OperatorType_Invalid;
    std::wstring name;
    std::vector<std::pair<std::string, std::wstring>> parameterValues;
    std::unique_ptr<Geometry::PolygonMesh> polygonMesh;    // inputs of type PolygonMesh
    std::unique_ptr<Geometry::PolylineMesh> polylineMesh;  // inputs of type PolylineMesh
    std::unique_ptr<Geometry::SplineMesh> curves;          // inputs of type Curves
    bool isReferenced = false;
    bool isOptional = false;
};

class Template {
public:
    // XML text when the first character is '<', otherwise a file path.
    bool Load(std::wstring_view textOrPath, const IOperatorDefinitionLibrary& library);
    // UTF-8 (or any encoding the XML carries a mark or declaration for) XML text.
    bool LoadFromXmlText(std::string_view text, const IOperatorDefinitionLibrary& library);
    bool LoadFromFile(const std::wstring& filePath, const IOperatorDefinitionLibrary& library);
    bool LoadFromXmlDocument(const pugi::xml_document& document, const IOperatorDefinitionLibrary& library);

    bool Save(const std::wstring& filePath, const IOperatorDefinitionLibrary& library) const;
    std::string SaveToString(const IOperatorDefinitionLibrary& library) const;
    void SaveToXmlDocument(pugi::xml_document& document, const IOperatorDefinitionLibrary& library) const;

    // The thumbnail text of a groom file; empty when there is none or the file does not read.
    static std::string LoadThumbnailPngBase64(const std::wstring& filePath, const char* rootElementName);

    // Null when empty.
    const wchar_t* GetName() const;
    void SetName(std::wstring_view text);
    const wchar_t* GetTitle() const;
    void SetTitle(std::wstring_view text);
    const std::string& GetThumbnailPngBase64() const;
    void SetThumbnailPngBase64(const char* text);
    std::vector<OperatorTemplate>& GetNodes();
    const std::vector<OperatorTemplate>& GetNodes() const;
    OperatorTemplate& AddNode();
    void RemoveLastNode();

    std::wstring name;
    std::wstring title;
    std::string thumbnailPngBase64;
    std::vector<OperatorTemplate> nodes;
};

// Fixed notation with six decimals, then trailing zeros and a trailing point removed: 1.5, 2, 0, -0.25.
std::wstring FormatFloat(float value);

// The text with the suffix appended unless it already ends with it (exact comparison).
std::wstring AppendSuffixIfMissing(std::wstring_view text, std::wstring_view suffix);

// Values shorter than this (in wide characters) are written as attributes, longer ones as child elements.
constexpr size_t kMaxAttributeValueLength = 20;

}  // namespace Tavrin::Core
