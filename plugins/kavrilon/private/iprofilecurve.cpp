/*
 * Stores a profile curve as one XML element with three attributes of space-separated numbers, and
 * reads it back. Saving takes the lists from the curve's getters, builds the text in memory and
 * replaces the file in one step. Loading parses into local lists and calls setData only after
 * every check has passed, so a refused file leaves the curve alone. Both need the preset library,
 * whose type name is the element's name.
 */
#include "plugins/kavrilon/private/iprofilecurve.h"

#include <cmath>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>

#include <pugixml.hpp>

#include "core/presetlibrary.h"
#include "nativetools/assert.h"
#include "nativetools/atomicfile.h"
#include "nativetools/paths.h"
#include "nativetools/stringtools.h"

namespace Tavrin::Plugins::Kavrilon {
namespace iprofilecurve_detail {

// As a default stream writes them (six significant digits), whatever the process locale.
template <typename T>
std::string JoinNumbers(const std::vector<T>& numbers)
{
    std::ostringstream text;
    // A locale with a decimal comma would write 0.5 as 0,5, and one with digit grouping could
    // split 1000.
    text.imbue(std::locale::classic());
    for (size_t i = 0; i < numbers.size(); ++i) {
        // No space follows the last number, because SplitAtSpaces would turn it into an empty
        // piece.
        if (i)
            text << ' ';
        text << numbers[i];
    }
    return text.str();
}

// Pieces between single spaces; an empty text has none, an empty piece is kept (and does not read).
std::vector<std::string> SplitAtSpaces(std::string_view text)
{
    std::vector<std::string> pieces;
    if (text.empty())
        return pieces;
    size_t start = 0;
    for (;;) {
        const size_t space = text.find(' ', start);
        // For the last piece space is npos, and substr cuts the huge length at the end of the
        // text. "0 1" gives "0" and "1", while "0 " gives "0" and an empty piece.
        pieces.emplace_back(text.substr(start, space - start));
        if (space == std::string_view::npos)
            return pieces;
        start = space + 1;
    }
}

bool ReadFloats(const char* text, std::vector<float>& out)
{
    for (const std::string& piece : SplitAtSpaces(text)) {
        const double value = StringToDouble(piece);
        // Tested as a double before narrowing: 1e39 is finite here but beyond the float range. On
        // refusal, out keeps the pieces read so far, so callers must discard it.
        if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max())
            return false;
        out.push_back(static_cast<float>(value));
    }
    return true;
}

bool ReadKinds(const char* text, std::vector<int32_t>& out)
{
    for (const std::string& piece : SplitAtSpaces(text)) {
        const int32_t kind = StringToInt(piece);
        if (kind < 0 || kind > 3)
            return false;
        out.push_back(kind);
    }
    return true;
}

}  // namespace iprofilecurve_detail

bool IProfileCurve::savePreset(const std::wstring& filePath, std::string* error)
{
    using namespace iprofilecurve_detail;
    if (!TAVRIN_CHECK(!filePath.empty())) {
        if (error)
            *error = "no file name";
        return false;
    }
    Core::IPresetLibrary* library = getPresetLibrary();
    if (!library) {
        // The error pointer is optional, and at this point the file has not been touched.
        if (error)
            *error = "no preset library";
        return false;
    }
    pugi::xml_document document;
    pugi::xml_node preset = document.append_child(library->GetTypeName().c_str());
    preset.append_attribute("positions") = JoinNumbers(getPositions()).c_str();
    preset.append_attribute("values") = JoinNumbers(getValues()).c_str();
    preset.append_attribute("interpolations") = JoinNumbers(getInterpolations()).c_str();
    std::ostringstream text;
    document.save(text, "\t", pugi::format_indent, pugi::encoding_auto);
    // Through a temporary: a full disk or a killed process leaves the old preset, not a fragment.
    return ReplaceFileContents(filePath, text.str(), error);
}

bool IProfileCurve::loadPreset(const std::wstring& filePath)
{
    using namespace iprofilecurve_detail;
    Core::IPresetLibrary* library = getPresetLibrary();
    if (!library)
        return false;
    pugi::xml_document document;
    const std::string path = ToFileSystemPath(filePath);
    // A missing file and malformed XML both end here, as load_file's result converts to false.
    if (path.empty() || !document.load_file(path.c_str()))
        return false;
    const pugi::xml_node preset = document.child(library->GetTypeName().c_str());
    std::vector<float> positions, values;
    std::vector<int32_t> interpolations;
    // A piece that is not a number throws; it must not leave through the editor's slots.
    try {
        if (!ReadFloats(preset.attribute("positions").value(), positions) ||
            !ReadFloats(preset.attribute("values").value(), values) ||
            !ReadKinds(preset.attribute("interpolations").value(), interpolations))
            return false;
    } catch (const std::exception&) {
        return false;
    }
    // The lists are parallel, one entry per point, so three positions with two values are refused.
    // This also catches one absent attribute beside filled ones, since it reads as empty text.
    if (positions.size() != values.size() || values.size() != interpolations.size())
        return false;
    setData(positions, values, interpolations);
    return true;
}

}  // namespace Tavrin::Plugins::Kavrilon
