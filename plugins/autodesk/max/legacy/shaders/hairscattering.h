#pragma once
// The expensive hair shader's fibre scattering: reflection (R), transmission (TT) and internal
// reflection (TRT) lobes, each a longitudinal Gaussian times an azimuthal term of an elliptical,
// absorbing fibre, TRT with a caustic correction, plus a diffuse term.

#include "platform/max/render/illumparams.h"

class ShadeContext;

// The shader's scattering parameters, in parameter-block order (ids 4 to 15).
struct ExpensiveHairValues {
    float lobeSize = -0.17f;   // longitudinal shift alphaR
    float rough = 0.17f;       // longitudinal width betaR
    float ior = 1.55f;
    float absorp = 0.2f;       // absorption path scale
    float eccent = 0.8f;
    float scaleFact = 2.5f;    // caustic scale kG
    float azWidth = 0.2f;      // caustic azimuthal width wc
    float fadeRange = 0.3f;
    float intensLim = 0.5f;
    float specMult = 5.0f;
    float intensMult = 5.0f;
    float randAbsorp = 0.5f;
};

struct HairFiberScattering {
    float alphaR, betaR, betaTT, betaTRT;
    float nR, nTT, nTRT;
    float eccentricity, eta, kG, fadeRange, wc, sigma, intensityLimit;
};

// The record for one strand: sigma jittered by u2 in [-1, 1).
HairFiberScattering MakeHairFiberScattering(const ExpensiveHairValues& values, float u2);

// N_p for inclination theta, relative azimuth phi and index n; absorption per channel.
Color AzimuthalLobe(const HairFiberScattering& fiber, const Color& absorption, float theta, float phi, float n, int p);
// The lobe with the elliptical index of TRT and the azimuth wrapped into [-pi, pi].
Color AzimuthalTerm(const HairFiberScattering& fiber, const Color& absorption, float theta, float phiI, float phiR,
                    int p);

// (phi, theta) of a unit direction in the hair frame.
void DirectionToHairAngles(const Point3& d, float& phi, float& theta);

// Channels: 0 hair colour, 1 ambient. Each strand (the context's face number) is turned about its
// axis and its absorption jittered by its own random stream.
void ExpensiveHairLightLoop(ShadeContext& sc, IllumParams& ip, const ExpensiveHairValues& values);
