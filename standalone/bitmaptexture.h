#pragma once
// A texture map baked into plain RGB float pixels, row 0 first, so it can travel in a record.

#include <cstdint>
#include <vector>

namespace Tavrin::Plugins::Kavrilon::Standalone {

namespace Operators {
class ParamSerializer;
}

class BitmapTexture {
public:
    struct Color {
        float r = 0.0f;
        float g = 0.0f;
        float b = 0.0f;
        friend bool operator==(const Color&, const Color&) = default;
    };

    BitmapTexture() = default;
    // Black pixels; width × height must fit in 32 bits.
    BitmapTexture(uint32_t width, uint32_t height);

    uint32_t GetWidth() const { return width; }
    uint32_t GetHeight() const { return height; }
    const std::vector<Color>& GetColors() const { return colors; }
    // The first pixel of row y; y must lie below the height.
    Color* GetLinePtr(uint32_t y);

    void Serialize(Operators::ParamSerializer& serializer);

private:
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<Color> colors;
};

}  // namespace Tavrin::Plugins::Kavrilon::Standalone
