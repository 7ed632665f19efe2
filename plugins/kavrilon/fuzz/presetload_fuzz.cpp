// Reads arbitrary bytes as a curve preset file. A refused file leaves the curve as it was; a file
// that loads gives three lists of one length with finite numbers and known kinds, and what it
// gave saves to a text that loads and saves again to the same text.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "nativetools/stringtools.h"
#include "plugins/kavrilon/private/profilecurvepresetlibrary.h"
#include "plugins/kavrilon/testing/memoryprofilecurve.h"

namespace {

const std::string& ScratchPath(const char* name)
{
    static const std::string folder = "/tmp/kv-presetfuzz-" + std::to_string(::getpid());
    static const bool made = (std::filesystem::create_directories(folder), true);
    (void)made;
    static std::string paths[2] = {folder + "/in.curvePreset", folder + "/out.curvePreset"};
    return paths[std::string(name) == "in" ? 0 : 1];
}

std::string ReadWhole(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Tavrin::Plugins::ProfileCurvePresetLibrary library;
    const std::string& in = ScratchPath("in");
    const std::string& out = ScratchPath("out");
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    Tavrin::Testing::MemoryProfileCurve curve(&library);
    curve.setData({0.25f}, {0.5f}, {1});
    if (!curve.loadPreset(Tavrin::Utf8ToUtf16(in))) {
        if (curve.positions != std::vector<float>{0.25f} || curve.dataSets != 1)
            std::abort();
        return 0;
    }
    if (curve.positions.size() != curve.values.size() || curve.values.size() != curve.kinds.size())
        std::abort();
    for (size_t i = 0; i < curve.positions.size(); ++i)
        if (!std::isfinite(curve.positions[i]) || !std::isfinite(curve.values[i]) || curve.kinds[i] < 0 ||
            curve.kinds[i] > 3)
            std::abort();
    if (!curve.savePreset(Tavrin::Utf8ToUtf16(out)))
        std::abort();
    const std::string first = ReadWhole(out);
    Tavrin::Testing::MemoryProfileCurve again(&library);
    if (!again.loadPreset(Tavrin::Utf8ToUtf16(out)) || !again.savePreset(Tavrin::Utf8ToUtf16(out)) ||
        ReadWhole(out) != first)
        std::abort();
    return 0;
}
