#include "nativetools/finite.h"

#include <cmath>

#include "nativetools/log.h"

namespace Tavrin {

bool AreFinite(std::string_view operation, std::initializer_list<std::pair<const char*, float>> values)
{
    for (const auto& [name, value] : values) {
        if (std::isfinite(value))
            continue;
        TAVRIN_LOG_ERROR("{}: {} is not a finite number ({}); nothing was changed", operation, name, value);
        return false;
    }
    return true;
}

}  // namespace Tavrin
