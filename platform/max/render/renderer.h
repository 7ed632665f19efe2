#pragma once
// The host's renderer: a frame of the scene through a camera into a float bitmap with its G-buffer.
// Meshes are ray cast and lit by the scene's lights (a Lambert term of the node's wire colour), the
// camera-space Z and full coverage written where they are hit; then each active render effect of
// the list runs over the frame, in order. The picture does not depend on how it was computed.
//
// Per frame: each light node carries its descriptor as render data (made before the effects' and
// atmospherics' RenderBegin, deleted after their RenderEnd); the descriptors update after the
// pre-frame notification with the frame's meshes in place, so their shadow generators can render
// depth maps of them. Every pixel's camera ray then asks each active atmospheric, in order, with
// the segment from the camera's near range to the mesh it hit (colour the lit mesh, transparency
// black) or to its far range (colour black, transparency white, isBG).

#include <functional>
#include <string>
#include <vector>

#include "platform/max/maps/shadecontext.h"
#include "platform/max/refs/reference.h"

class AtmosphereList;
class Bitmap;
class Effect;
class Interface;

// A camera at cameraTM looking down its -Z, with a horizontal opening in radians.
struct RenderCamera {
    Matrix3 cameraTM;
    float fov = 0.7853982f;
    int width = 640;
    int height = 480;
    // Distances along the view axis where the camera's rays start and end.
    float nearRange = 0.0f;
    float farRange = 1e30f;
};

// The render's effects, held as references.
class EffectList : public ReferenceMaker {
public:
    ~EffectList() override;
    int NumRefs() override { return static_cast<int>(effects_.size()); }
    RefTargetHandle GetReference(int i) override;
    void SetReference(int i, RefTargetHandle target) override;
    void Append(Effect* effect);
    // Drops every effect (one nothing else refers to is freed).
    void Clear();
    int Count() const { return static_cast<int>(effects_.size()); }
    Effect* Get(int i) const;

private:
    std::vector<Effect*> effects_;
};

// The scene's render effects and atmospherics: kept in its scene file, emptied by a scene reset
// (ResetScene, and so every scene load). Never freed: the plug-ins' classes may be gone at exit.
EffectList& GetSceneRenderEffects();
AtmosphereList& GetSceneAtmospherics();
void ClearSceneRenderLists();

// The projection of a render through the camera: a world point lands on the pixel a viewport
// picture of the same camera and size puts it on.
RenderGlobalContext MakeRenderGlobalContext(const RenderCamera& camera, TimeValue t);

// One frame at t into bitmap, which must have the camera's size; false with the reason when an
// effect fails (the image then holds what was drawn before it).
bool RenderSceneFrame(Interface& core, TimeValue t, const RenderCamera& camera, const EffectList* effects,
                      Bitmap& bitmap, std::string& error);
bool RenderSceneFrame(Interface& core, TimeValue t, const RenderCamera& camera, const EffectList* effects,
                      const AtmosphereList* atmospheres, Bitmap& bitmap, std::string& error);
// Told, on the calling thread, as each stage of a frame starts: the share of the frame's stages
// done (percent) and what runs now, "the scene" (its evaluation for the render), "meshes" (the
// ray cast pass), then each active effect by name.
using RenderStageListener = std::function<void(int percent, const std::string& stage)>;
bool RenderSceneFrame(Interface& core, TimeValue t, const RenderCamera& camera, const EffectList* effects,
                      const AtmosphereList* atmospheres, Bitmap& bitmap, std::string& error,
                      const RenderStageListener& stages);

// The class id of the shade context the renderer hands to atmospherics and shadow generators.
constexpr Class_ID RenderShadeContextClassId(0x4B760172, 0x1D5E0C31);

// The bitmap as an opaque 8-bit PNG over black: colours clamped to [0, 1] and rounded.
bool WriteBitmapPng(Bitmap& bitmap, const std::string& path, std::string& error);
