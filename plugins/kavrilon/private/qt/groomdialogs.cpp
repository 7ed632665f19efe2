#include "plugins/kavrilon/private/qt/groomdialogs.h"

#include <QPixmap>

#include "plugins/autodesk/max/entry/hostui.h"
#include "plugins/autodesk/max/qt/qthostui.h"
#include "plugins/kavrilon/private/qt/generategroomdialog.h"
#include "plugins/kavrilon/private/qt/selectgroomdialog.h"

namespace Tavrin::Plugins::Kavrilon {
std::optional<GenerateGroomAnswer> AskGenerateGroom(const std::wstring& name, const std::wstring& directory)
{
    if (!CanAskTheUser())
        return std::nullopt;
    GenerateGroomDialog dialog(ToQString(name), ToQString(directory), GetMaxMainWindowWidget());
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return GenerateGroomAnswer{ToWideString(dialog.GetName()), ToWideString(dialog.GetDirectory()),
                               ToWideString(dialog.GetThumbnail()), dialog.IsBaseObjectOptional()};
}

std::optional<SelectGroomAnswer> AskSelectGroom(const std::wstring& directory,
                                                std::function<bool(const std::wstring&)> filter)
{
    if (!CanAskTheUser())
        return std::nullopt;
    SelectGroomDialog dialog(ToQString(directory), std::move(filter), GetMaxMainWindowWidget());
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return SelectGroomAnswer{ToWideString(dialog.GetSelectedGroomPath()), ToWideString(dialog.GetDirectory()),
                             dialog.GetScale(), dialog.GetDetail()};
}

bool EmbedThumbnail(Core::Template& groom, const std::wstring& picturePath)
{
    GetQApplication();
    const QPixmap picture(ToQString(picturePath));
    if (picture.isNull()) {
        ShowMessage("Could not load thumbnail file, generating groom without thumbnail");
        return false;
    }
    if ((picture.width() != 64 || picture.height() != 64) &&
        !AskYesNo("Thumbnail image size is not 64x64, use it anyway?"))
        return false;
    SaveThumbnail(groom, picture);
    return true;
}

}  // namespace Tavrin::Plugins::Kavrilon
