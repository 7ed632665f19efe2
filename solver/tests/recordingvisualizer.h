#pragma once
// A drawing interface that keeps what it was asked to draw: every colour set, and every polyline
// with the colour current when it was drawn.

#include <cstdint>
#include <vector>

#include "solver/Zelk.h"

namespace Tavrin::Zelk::Testing {

class RecordingVisualizer : public IVisualizer {
public:
    struct Line {
        Zelk_Vector3 color;
        std::vector<Zelk_Vector3> points;
        bool closed;
    };
    void SetColor(const Zelk_Vector3& c) override
    {
        color = c;
        colors.push_back(c);
    }
    void DrawPolyline(const Zelk_Vector3* p, uint32_t n, bool closed) override
    {
        lines.push_back({color, std::vector<Zelk_Vector3>(p, p + n), closed});
    }
    Zelk_Vector3 color{};
    std::vector<Zelk_Vector3> colors;
    std::vector<Line> lines;
};

}  // namespace Tavrin::Zelk::Testing
