#pragma once
// The groom dialogs as the groom commands use them, without Qt types: each opens modally over the
// host's main window and answers nothing when cancelled, in quiet mode or without a user.

#include <functional>
#include <optional>
#include <string>

namespace Tavrin::Core {
class Template;
}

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

// The picture becomes the groom's thumbnail: an unreadable one is reported and left out, one not
// of 64 x 64 pixels is taken only when the user agrees. True when the thumbnail was stored.
bool EmbedThumbnail(Core::Template& groom, const std::wstring& picturePath);

}  // namespace Tavrin::Plugins::Kavrilon
