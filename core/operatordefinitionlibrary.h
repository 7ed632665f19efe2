#pragma once
// The registry of the operators a groom template can hold, found by name or by type id, with the
// settings of groom files (extension, root element name, directory).

#include <cstdint>
#include <string>
#include <vector>

#include "core/operatordefinition.h"

namespace Tavrin::Core {

class IOperatorDefinitionLibrary {
public:
    // Null when absent.
    virtual const OperatorDefinition* GetDefinition(const char* name) const = 0;
    virtual const OperatorDefinition* GetDefinition(int16_t type) const = 0;
    virtual const wchar_t* GetFileExtension() const = 0;
    virtual const char* GetTypeName() const = 0;
    virtual std::wstring GetDefaultDirectory() const = 0;
    virtual std::wstring GetDirectory() const = 0;
    virtual void SetDirectory(std::wstring&& directory) = 0;
    virtual ~IOperatorDefinitionLibrary() = default;
};

class OperatorDefinitionLibraryBase : public IOperatorDefinitionLibrary {
public:
    OperatorDefinitionLibraryBase(std::wstring fileExtension, std::string typeName, std::wstring productDirectoryName,
                                  std::wstring subdirectoryName, std::string environmentVariableName);

    // Registers a copy; an id that is already registered is a failed check that throws a logic error
    // and adds nothing.
    void AddDefinition(const OperatorDefinition& definition);

    const OperatorDefinition* GetDefinition(const char* name) const override;
    const OperatorDefinition* GetDefinition(int16_t type) const override;
    const wchar_t* GetFileExtension() const override;
    const char* GetTypeName() const override;
    // The environment variable when it is set and not empty, otherwise the machine's common
    // application-data folder joined with "Tavrin", the product and the subdirectory; computed on every
    // call and never created.
    std::wstring GetDefaultDirectory() const override;
    std::wstring GetDirectory() const override;
    void SetDirectory(std::wstring&& directory) override;

    // In registration order.
    const std::vector<OperatorDefinition>& GetDefinitions() const;

protected:
    std::wstring fileExtension;
    std::string typeName;
    std::wstring directory;
    std::wstring productDirectoryName;
    std::wstring subdirectoryName;
    std::string environmentVariableName;
    std::vector<OperatorDefinition> definitions;
};

}  // namespace Tavrin::Core

namespace Tavrin::Plugins::Kavrilon {

// The plug-in's library: ".kvgroom" files with the root element "Groom" and every operator that can
// be put into a groom, registered in a fixed order.
class OperatorDefinitionLibrary : public Core::OperatorDefinitionLibraryBase {
public:
    OperatorDefinitionLibrary();
};

// The process-wide library, complete before its first use.
OperatorDefinitionLibrary& OperatorDefinitionLibraryInstance();

}  // namespace Tavrin::Plugins::Kavrilon
