#pragma once
// The Standard materials hair without a material of its own is shaded with: one per user, each
// made on first use with the cheap hair shader, and kept until the plug-in shuts down.

class Mtl;
class StdMat2;
class Class_ID;

enum class SharedHairMaterialUser { AccurateRayTrace = 0, Rasterizer = 1 };

// Made on first use; a host that cannot make a Standard material is an assertion failure.
StdMat2* SharedHairMaterial(SharedHairMaterialUser user);
void ReleaseSharedHairMaterials();

// Whether the material (or the first sub-material of a Multi/Sub-Object material) is a Standard
// material whose shader is one of the hair shaders: the shaders light along the tangent.
bool IsHairShaderMaterial(Mtl* material);
