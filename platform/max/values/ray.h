#pragma once
// A ray: origin and direction (not necessarily unit length).

#include "platform/max/values/point3.h"

class Ray {
public:
    Point3 p;
    Point3 dir;
};
