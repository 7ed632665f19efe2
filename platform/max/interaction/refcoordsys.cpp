/*
 * One process-wide value, world axes until the setter replaces it.
 */
#include "platform/max/interaction/refcoordsys.h"

namespace {
int theRefCoordSys = COORDS_WORLD;
}

int GetRefCoordSys() { return theRefCoordSys; }

void SetRefCoordSys(int system) { theRefCoordSys = system; }
