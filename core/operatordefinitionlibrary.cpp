/*
 * Keeps operator definitions in a vector and answers lookups by scanning it from the front. The
 * base class owns the list and the file settings; the derived plug-in library supplies those
 * settings and registers its operators in its constructor. Callers share one instance that is
 * built on first use. Lookups return pointers into the vector, so registration has to be finished
 * before such a pointer is kept, because growing the vector can move its elements.
 */
#include "core/operatordefinitionlibrary.h"

#include "core/definitions/operatordefinitions.h"
#include "nativetools/assert.h"
#include "nativetools/paths.h"
#include "nativetools/stringtools.h"
#include "nativetools/systemtools.h"

namespace Tavrin::Core {

OperatorDefinitionLibraryBase::OperatorDefinitionLibraryBase(std::wstring fileExtension, std::string typeName,
                                                             std::wstring productDirectoryName,
                                                             std::wstring subdirectoryName,
                                                             std::string environmentVariableName)
    : fileExtension(std::move(fileExtension)),
      typeName(std::move(typeName)),
      productDirectoryName(std::move(productDirectoryName)),
      subdirectoryName(std::move(subdirectoryName)),
      environmentVariableName(std::move(environmentVariableName))
{
    // Done in the body because it reads members that the initializer list sets. During
    // construction the virtual call resolves to this class's version. The environment is read here
    // for the current directory, so a later change to the variable affects GetDefaultDirectory but
    // not GetDirectory.
    directory = GetDefaultDirectory();
}

void OperatorDefinitionLibraryBase::AddDefinition(const OperatorDefinition& definition)
{
    // Only the id has to be unique. If two definitions had equal names, both would be stored and
    // the lookup by name would return the one registered first.
    TAVRIN_CHECK_LOGIC(GetDefinition( definition.type ) == nullptr);
    definitions.push_back(definition);
}

const OperatorDefinition* OperatorDefinitionLibraryBase::GetDefinition(const char* name) const
{
    for (const OperatorDefinition& definition : definitions) {
        if (ParameterNamesEqual(definition.name, name))
            return &definition;
    }
    return nullptr;
}

const OperatorDefinition* OperatorDefinitionLibraryBase::GetDefinition(int16_t type) const
{
    for (const OperatorDefinition& definition : definitions) {
        if (definition.type == type)
            return &definition;
    }
    return nullptr;
}

// The pointer refers to the member string, so it must not be used after the library is gone.
const wchar_t* OperatorDefinitionLibraryBase::GetFileExtension() const { return fileExtension.c_str(); }

const char* OperatorDefinitionLibraryBase::GetTypeName() const { return typeName.c_str(); }

std::wstring OperatorDefinitionLibraryBase::GetDefaultDirectory() const
{
    const std::string value = GetEnvironmentVariable(environmentVariableName);
    // The variable replaces the whole path; neither the product nor the subdirectory is appended
    // to it.
    if (!value.empty())
        return Utf8ToUtf16(value);
    std::wstring path = CombinePaths(GetCommonAppDataPath(), L"Tavrin");
    path = CombinePaths(path, productDirectoryName);
    return CombinePaths(path, subdirectoryName);
}

std::wstring OperatorDefinitionLibraryBase::GetDirectory() const { return directory; }

// Passing the result of GetDefaultDirectory here goes back to the default.
void OperatorDefinitionLibraryBase::SetDirectory(std::wstring&& newDirectory) { directory = std::move(newDirectory); }

const std::vector<OperatorDefinition>& OperatorDefinitionLibraryBase::GetDefinitions() const { return definitions; }

}  // namespace Tavrin::Core

namespace Tavrin::Plugins::Kavrilon {

// An operator has to be registered here before it can be found by name or id. A repeated id throws
// out of this constructor, so the library would not come into being at all.
OperatorDefinitionLibrary::OperatorDefinitionLibrary()
    : OperatorDefinitionLibraryBase(L".kvgroom", "Groom", L"Kavrilon", L"Grooms", "KAVRILON_GROOMS_DIR")
{
    // Lookups scan in this order, so it is kept as it is.
    AddDefinition(GetPolygonMeshOperatorDefinition());
    AddDefinition(GetPolylineMeshOperatorDefinition());
    AddDefinition(GetCurvesOperatorDefinition());
    AddDefinition(GetSphereOperatorDefinition());
    AddDefinition(GetCacheOperatorDefinition());
    AddDefinition(GetCurlOperatorDefinition());
    AddDefinition(GetDetailOperatorDefinition());
    AddDefinition(GetFrizzOperatorDefinition());
    AddDefinition(GetGenerateStrandDataOperatorDefinition());
    AddDefinition(GetGravityOperatorDefinition());
    AddDefinition(GetGuideClusterOperatorDefinition());
    AddDefinition(GetEditGuidesOperatorDefinition());
    AddDefinition(GetGuidesFromCurvesOperatorDefinition());
    AddDefinition(GetGuidesFromHairOperatorDefinition());
    AddDefinition(GetGuidesFromMeshOperatorDefinition());
    AddDefinition(GetHairClusterOperatorDefinition());
    AddDefinition(GetHairFromGuidesOperatorDefinition());
    AddDefinition(GetGroundStrandsOperatorDefinition());
    AddDefinition(GetLengthOperatorDefinition());
    AddDefinition(GetHairDynamicsOperatorDefinition());
    AddDefinition(GetMeshFromStrandsOperatorDefinition());
    AddDefinition(GetMultiplierOperatorDefinition());
    AddDefinition(GetPropagationOperatorDefinition());
    AddDefinition(GetPushAwayFromSurfaceOperatorDefinition());
    AddDefinition(GetRenderSettingsOperatorDefinition());
    AddDefinition(GetSurfaceCombOperatorDefinition());
    AddDefinition(GetRotateStrandsOperatorDefinition());
    AddDefinition(GetSymmetryOperatorDefinition());
    AddDefinition(GetResolveCollisionsOperatorDefinition());
    AddDefinition(GetNormalizeStrandsOperatorDefinition());
    AddDefinition(GetWeaverOperatorDefinition());
    AddDefinition(GetAdoptExternalGuidesOperatorDefinition());
    AddDefinition(GetClumpOperatorDefinition());
    AddDefinition(GetOscillatorOperatorDefinition());
    AddDefinition(GetChangeWidthOperatorDefinition());
    AddDefinition(GetScatterOperatorDefinition());
}

OperatorDefinitionLibrary& OperatorDefinitionLibraryInstance()
{
    // A function-local static is initialized once even when several threads make the first call
    // together. If the constructor throws, the next call tries again.
    static OperatorDefinitionLibrary library;
    return library;
}

}  // namespace Tavrin::Plugins::Kavrilon
