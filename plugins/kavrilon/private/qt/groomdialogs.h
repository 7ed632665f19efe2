#pragma once
// The groom dialogs as the groom commands use them, without Qt types: each opens modally over the
// host's main window and answers nothing when cancelled or when no modal dialog can run.

#include <functional>
#include <optional>
#include <string>

namespace Tavrin::Plugins::Kavrilon {

struct GenerateGroomAnswer {
    std::wstring name;
    std::wstring directory;
    std::wstring thumbnail;  // a picture's path, or empty
    bool baseObjectOptional = true;
};
std::optional<GenerateGroomAnswer> AskGenerateGroom(const std::wstring& name, const std::wstring& directory);

struct SelectGroomAnswer {
    std::wstring path;  // empty when no groom was chosen
    std::wstring directory;
    double scale = 1.0;
    double detail = 1.0;
};
std::optional<SelectGroomAnswer> AskSelectGroom(const std::wstring& directory,
                                                std::function<bool(const std::wstring&)> filter);

// Start-up hands both dialogs to the groom commands; shut-down takes them back.
void RegisterGroomDialogs();
void UnregisterGroomDialogs();

}  // namespace Tavrin::Plugins::Kavrilon
