// The render output size of the core interface.

#include <algorithm>

#include "platform/max/core/interface.h"

namespace {

// One interface per process; 640 x 480 as a new scene starts.
int renderWidth = 640;
int renderHeight = 480;

}  // namespace

int Interface::GetRendWidth() const { return renderWidth; }
int Interface::GetRendHeight() const { return renderHeight; }

void Interface::SetRendSize(int width, int height)
{
    renderWidth = std::max(width, 1);
    renderHeight = std::max(height, 1);
}
