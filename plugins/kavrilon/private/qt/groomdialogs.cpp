/*
 * Runs the two groom dialogs and converts between their Qt strings and the wide strings of the
 * callers. The Ask functions each build a dialog on the stack, run it modally and copy its values
 * out before it is destroyed. Registration wraps them in callbacks for the host side, which
 * expects a bool and a filled choice instead of an optional.
 */
#include "plugins/kavrilon/private/qt/groomdialogs.h"

#include "plugins/autodesk/max/kavrilon/private/hairtemplates.h"
#include "plugins/autodesk/max/qt/qthostui.h"
#include "plugins/kavrilon/private/qt/generategroomdialog.h"
#include "plugins/kavrilon/private/qt/selectgroomdialog.h"

namespace Tavrin::Plugins::Kavrilon {
std::optional<GenerateGroomAnswer> AskGenerateGroom(const std::wstring& name, const std::wstring& directory)
{
    // Checked before the dialog is built, so no widget is created when none can be shown.
    if (!CanRunModalDialogs())
        return std::nullopt;
    GenerateGroomDialog dialog(ToQString(name), ToQString(directory), GetMaxMainWindowWidget());
    if (RunModal(dialog) != QDialog::Accepted)
        return std::nullopt;
    // The values must be copied here, as the widgets that hold them end with this scope.
    return GenerateGroomAnswer{ToWideString(dialog.GetName()), ToWideString(dialog.GetDirectory()),
                               ToWideString(dialog.GetThumbnail()), dialog.IsBaseObjectOptional()};
}

std::optional<SelectGroomAnswer> AskSelectGroom(const std::wstring& directory,
                                                std::function<bool(const std::wstring&)> filter)
{
    if (!CanRunModalDialogs())
        return std::nullopt;
    SelectGroomDialog dialog(ToQString(directory), std::move(filter), GetMaxMainWindowWidget());
    if (RunModal(dialog) != QDialog::Accepted)
        return std::nullopt;
    return SelectGroomAnswer{ToWideString(dialog.GetSelectedGroomPath()), ToWideString(dialog.GetDirectory()),
                             dialog.GetScale(), dialog.GetDetail()};
}

void RegisterGroomDialogs()
{
    namespace Host = Autodesk::Max::Kavrilon;
    Host::SetGroomListDialog([](const std::wstring& directory, const std::function<bool(const std::wstring&)>* filter,
                                Host::GroomListChoice& choice) {
        // A null filter pointer becomes an empty std::function.
        const auto answer = AskSelectGroom(directory, filter ? *filter : nullptr);
        // An accepted dialog without a chosen groom counts as a cancel, and choice is left
        // untouched.
        if (!answer || answer->path.empty())
            return false;
        choice = {answer->path, answer->directory, static_cast<float>(answer->scale), static_cast<float>(answer->detail)};
        return true;
    });
    Host::SetGenerateGroomDialog([](const std::wstring& nodeName, const std::wstring& directory,
                                    Host::GenerateGroomChoice& choice) {
        const auto answer = AskGenerateGroom(nodeName, directory);
        if (!answer)
            return false;
        // Filled by position: here the flag comes before the thumbnail, the reverse of
        // GenerateGroomAnswer.
        choice = {answer->name, answer->directory, answer->baseObjectOptional, answer->thumbnail};
        return true;
    });
}

void UnregisterGroomDialogs()
{
    // Empty values replace the lambdas set by RegisterGroomDialogs.
    Autodesk::Max::Kavrilon::SetGroomListDialog({});
    Autodesk::Max::Kavrilon::SetGenerateGroomDialog({});
}

}  // namespace Tavrin::Plugins::Kavrilon
