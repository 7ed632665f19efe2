#pragma once
// What the tests of the hair renderer share: a render context whose camera sees the world's z as
// its y.

#include "platform/max/maps/shadecontext.h"

namespace hairrender_testing {

// World (x, y, z) at camera (x, z, -50), 10 pixels per unit from (160, 120) in a 320 x 240 picture:
// strands standing along world z run up the picture.
inline RenderGlobalContext FrontCamera()
{
    RenderGlobalContext rc;
    rc.worldToCam = Matrix3(Point3(1, 0, 0), Point3(0, 0, -1), Point3(0, 1, 0), Point3(0, 0, -50));
    rc.camToWorld = Inverse(rc.worldToCam);
    rc.projType = 0;
    rc.xscale = -500.0f;
    rc.yscale = 500.0f;
    rc.xc = 160.0f;
    rc.yc = 120.0f;
    rc.devWidth = 320;
    rc.devHeight = 240;
    return rc;
}

}  // namespace hairrender_testing
