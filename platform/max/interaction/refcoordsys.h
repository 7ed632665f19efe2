#pragma once
// The reference coordinate system of the main toolbar: the axes the sub-object move and rotate
// modes work in. World (the default) gives the world's axes at the selection's centre; local
// gives the selection's own axes, as the object reports them (GetSubObjectTMs).

constexpr int COORDS_HYBRID = 0;
constexpr int COORDS_SCREEN = 1;
constexpr int COORDS_WORLD = 2;
constexpr int COORDS_PARENT = 3;
constexpr int COORDS_LOCAL = 4;

int GetRefCoordSys();
void SetRefCoordSys(int system);
