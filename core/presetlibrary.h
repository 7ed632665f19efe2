#pragma once
// Where the preset files of one kind live: their extension, the element name inside them, and one
// folder per category under a root folder.

#include <string>

namespace Tavrin::Core {

class IPresetLibrary {
public:
    virtual const std::wstring& GetFileExtension() const = 0;
    virtual const std::string& GetTypeName() const = 0;
    virtual std::wstring GetDefaultDirectory() const = 0;
    // The root folder, or the category's folder below it (created when missing).
    virtual std::wstring GetDirectory(const std::wstring& category) = 0;
    virtual void SetDirectory(const std::wstring& directory) = 0;

protected:
    ~IPresetLibrary() = default;
};

}  // namespace Tavrin::Core
