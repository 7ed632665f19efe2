#pragma once
// The light loops of the cylinder hair shaders and the part of Illum that every hair shader shares.
// The shade context's normal is the unit strand tangent, not a surface normal.

#include "platform/max/render/illumparams.h"

class ShadeContext;

// The Standard material's filter-transparency colour.
Color FilterTransparencyColor(float opacity, const Color& filter);

// Transparency and attenuation from the sample's opacity and specular output; filterChannel is
// the channel whose colour filters what shows through.
void HairTransparency(IllumParams& ip, int filterChannel);

// finalC from the components; finalOpac weighs the diffuse part.
void CombineComponents(ShadeContext& sc, IllumParams& ip);

// Cheap: diffuse from the sine of the tangent-light angle, one specular lobe on the cone of mirror
// directions. Channels: 0 diffuse, 1 specular, 2 ambient, red of 3 power, red of 5 level.
void CheapHairLightLoop(ShadeContext& sc, IllumParams& ip);

// Translucent: the cheap terms weighed by reflection or transmission after where the light comes
// from around the strand. Channels: 0 diffuse, 1 specular, 2 ambient, red of 3 power, 5 reflection,
// 6 transmission, 7 level.
void TranslucentHairLightLoop(ShadeContext& sc, IllumParams& ip);

class LightDesc;

// Light i at the sample: false when it does not reach it or only lights ambient (then added to
// ambIllumOut); else its colour, its direction and its cosine term.
bool ReachingHairLight(ShadeContext& sc, int i, const ::Point3& position, IllumParams& ip, LightDesc*& light,
                       Color& colour, ::Point3& direction, float& dotNL);

// acos of a unit dot product that rounding may have pushed past 1.
float UnitAcos(float cosine);
