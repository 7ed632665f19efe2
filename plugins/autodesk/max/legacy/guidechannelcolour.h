#pragma once
// The colour of the hair map at a point on a strand: a root-to-tip blend, optionally replaced by one
// of the strand's data channels, then a per-strand hue and value variation from a counter-based
// generator, so a strand gets the same colour in any shading order and on any thread. Nothing here
// allocates: it runs once per shading call.

#include <cstdint>

#include "platform/max/values/color.h"
#include "platform/max/values/point3.h"

// The cached parameters of one map at the time of its last Update.
struct GuideChannelSettings {
    Color rootColour{0.42f, 0.14f, 0.0f};
    Color tipColour{0.97f, 0.94f, 0.82f};
    Color colour1{0.0f, 0.0f, 0.0f};
    Color colour2{1.0f, 1.0f, 1.0f};
    int32_t map1On = 1;
    int32_t map2On = 1;
    float hueVariation = 0.0f;
    float valueVariation = 0.0f;
    int32_t channelMode = -1;  // -1 none, 0 per strand, 1 per vertex, 2 mesh vertex colour
    int32_t channelIndex = -1;
    int32_t channelSpan = -1;
};

// The "chanType" value of the block to a channel mode: 1, 2, 3 to 0, 1, 2; anything else none.
int32_t GuideChannelModeFromType(int32_t chanType);

// What a shading call reads of the hair under the strand.
class GuideChannelHair {
public:
    virtual ~GuideChannelHair() = default;
    // The number of strand channels of the kind: per strand when perStrand, else per vertex.
    virtual int32_t ChannelCount(bool perStrand) = 0;
    // The strand's point count; -1 when the index is no strand of the hair.
    virtual int32_t StrandPointCount(int32_t strand) = 0;
    // One value of a channel kind (0 per strand, 1 per vertex) at (channel, strand, vertex).
    virtual float PointData(int32_t kind, int32_t channel, int32_t strand, int32_t vertex) = 0;
    // Three channels from channel on (kinds 0 and 1), or the mesh vertex colour (kind 2).
    virtual Point3 PointData3(int32_t kind, int32_t channel, int32_t strand, int32_t vertex) = 0;
};

// The colours the map may evaluate: each either its sub-map's colour or the cached one. Asked only
// when the colour is used.
class GuideChannelInputs {
public:
    virtual ~GuideChannelInputs() = default;
    virtual Color Root() = 0;
    virtual Color Tip() = 0;
    virtual Color First() = 0;
    virtual Color Second() = 0;
    // The hair the strand belongs to; null when it cannot be found (the colour is then transparent black).
    virtual GuideChannelHair* Hair() = 0;
};

struct GuideChannelHsv {
    float hue = -1.0f;  // degrees in [0, 360); -1 when undefined (black)
    float saturation = 0.0f;
    float value = 0.0f;
};

GuideChannelHsv GuideChannelRgbToHsv(const Color& c);
// hue is wrapped into [0, 360) first; a saturation of 0 gives grey at the value.
Color GuideChannelHsvToRgb(GuideChannelHsv hsv);

// The position along the strand as a blend weight: [0, 1], with anything not above 0 (NaN too) at 0.
float GuideChannelAlong(float w);

// The strand's hue and value variation of c; both random numbers are drawn from the strand's stream.
Color VaryGuideChannelColour(const Color& c, int32_t strand, float hueVariation, float valueVariation);

// The whole evaluation: (0, 0, 0, 0) without doMaps or on any failure of the channel reading.
AColor EvaluateGuideChannelColour(const GuideChannelSettings& settings, bool doMaps, float along, int32_t strand,
                                  GuideChannelInputs& inputs);
