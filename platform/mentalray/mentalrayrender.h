#pragma once
// A mental ray render as plug-ins meet it, without pixels: the host's render session around it
// (the pre-render notification, RenderBegin on every object, then RenderEnd and the post-render
// notification) and, per frame, the translation of every shown node whose object hands mental ray
// a geometry shader: the shader map's instance made through the creation and its parameters
// translated at the frame's time. The end of the render releases every translated map.
//
// What the "kv_geo_hair" geometry shader reads of its instance is here too, so that a render's
// strands can be read back as mental ray would build them.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/max/core/render.h"
#include "platform/max/values/matrix3.h"
#include "platform/mentalray/mentalray.h"

class INode;
class Interface;
class Texmap;

// One node's geometry shader as a frame translated it.
struct MentalRayGeometryInstance {
    INode* node = nullptr;
    // Where mental ray places what the shader builds: the node's object transform at translation.
    Matrix3 instanceTM;
    Texmap* map = nullptr;
    imrShader* shader = nullptr;
};

class MentalRayRender {
public:
    // The creation makes (and owns) the shader instances; it must outlive the render.
    MentalRayRender(Interface& core, MentalRayShaderCreation& creation);
    // Ends a render that was begun and not ended.
    ~MentalRayRender();
    MentalRayRender(const MentalRayRender&) = delete;
    MentalRayRender& operator=(const MentalRayRender&) = delete;

    void Begin(TimeValue t);
    // Every shown, renderable node whose object answers a geometry shader, in scene order; a map
    // shared by several nodes is translated once per frame.
    std::vector<MentalRayGeometryInstance> TranslateFrame(TimeValue t);
    void End(TimeValue t);

private:
    Interface& core_;
    MentalRayShaderCreation& creation_;
    RenderSession session_;
    std::vector<imrShaderTranslation*> translated_;
    bool open_ = false;
};

// The "kv_geo_hair" declaration's parameters, as the installed shader declares them.
std::vector<imrShaderParam> KvGeoHairDeclaration();

// What a "kv_geo_hair" instance hands the shader: the block its two pointer parameters address.
struct KvGeoHairStrands {
    std::vector<int32_t> pointCounts;
    std::vector<Point3> rootCoordinates;
    std::vector<float> widthFactors;
    std::vector<Point3> positions;
    // Empty when the block has no motion pointer.
    std::vector<Point3> motionVectors;
};

// Reads the block as the shader does; false (why in error) for an instance without both pointer
// parameters, a null address, negative counts, counts that disagree, or a pointer missing where
// the counts need one.
bool ReadKvGeoHairBlock(const imrShader& shader, KvGeoHairStrands& strands, std::string& error);
