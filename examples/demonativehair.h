#pragma once
// The groom's strands as native hair files, read back and compared.

#include <string>

#include "hair/ihair.h"

namespace KavrilonDemo {

struct NativeHairReport {
    bool ok = false;
    int32_t strands = 0;
    int32_t vertices = 0;
    std::string error;
};

// Writes the strands through the host container (the guides container when guides is set) and
// checks that the file reads back to the same strands and points.
NativeHairReport WriteNativeHair(const Tavrin::Kavrilon::IHair& source, bool guides, const std::wstring& path);

}  // namespace KavrilonDemo
