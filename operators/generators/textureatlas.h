#pragma once
// Texture atlas packing: islands of texture points (in scene units) laid out without overlap in one
// square and normalised to [0, 1]. Rectangles are packed by a tree that splits free space in two,
// with quarter turns, five sort orders and a halving search for the smallest square. Used by the
// strand mesh's mapping channels and by scatter.

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "geometry/native/matrix.h"

namespace Tavrin::Plugins::Kavrilon {

using Geometry::Vector2;
using Geometry::Vector3;

// One strand (or strand group) of an island: the texture vertices it wrote and their (u, v).
struct AtlasIslandStrand {
    std::vector<int32_t> vertexIndices;
    std::vector<Vector2> points;
};

// Island key -> sub-key -> strand record; iteration in key order keeps layouts reproducible.
using AtlasIslandStore = std::map<int32_t, std::map<int32_t, AtlasIslandStrand>>;

struct AtlasCoordinate {
    int32_t vertexIndex = 0;
    Vector3 coordinate = Vector3(0.0f);
};

// Integer units of 1/1000 scene unit. After packing, width and height are the placed extents.
struct AtlasRect {
    int32_t width = 0;
    int32_t height = 0;
    int32_t x = 0;
    int32_t y = 0;
    bool rotated = false;
};

struct AtlasBin {
    int32_t usedWidth = 0;
    int32_t usedHeight = 0;
    std::vector<AtlasRect*> rectangles;
};

enum AtlasFit : int32_t {
    AtlasFit_None = 0,
    AtlasFit_Fits = 1,
    AtlasFit_FitsRotated = 2,
    AtlasFit_Exact = 3,
    AtlasFit_ExactRotated = 4,
};

// Empty when packing fails. wideSide takes the larger of the summed heights and widths as the side.
std::vector<AtlasCoordinate> LayoutTextureAtlas(const AtlasIslandStore& islands, bool wideSide);

// Places every rectangle in bins of side x side; false, placing nothing, when one does not fit an
// empty bin even turned.
bool PackRectangles(const std::vector<AtlasRect*>& rectangles, int32_t count, int32_t side, std::vector<AtlasBin>& bins);

// Fills one bin; returns its used width and height.
std::pair<int32_t, int32_t> PackBin(const std::vector<AtlasRect*>& rectangles, int32_t count, int32_t side,
                                    std::vector<AtlasRect*>& placed, std::vector<AtlasRect*>& unplaced);

AtlasFit TestFit(int32_t width, int32_t height, int32_t freeWidth, int32_t freeHeight);

// The free-space tree. Nodes are pooled: a reset only drops the root's children, so the many trial
// sizes of the search allocate nothing after the first.
class AtlasPackingTree {
public:
    void Reset(int32_t width, int32_t height);
    // The node that took the rectangle, -1 when it does not fit.
    int32_t InsertRectangle(int32_t width, int32_t height, bool& rotated);
    struct Node {
        int32_t children[2] = {-1, -1};
        bool childrenInUse = false;
        bool filled = false;
        int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    };
    const Node& GetNode(int32_t index) const { return nodes_[static_cast<size_t>(index)]; }

private:
    int32_t NewNode(int32_t x0, int32_t y0, int32_t x1, int32_t y1);

    std::vector<Node> nodes_;
    size_t used_ = 0;
    std::vector<int32_t> stack_;
};

}  // namespace Tavrin::Plugins::Kavrilon
