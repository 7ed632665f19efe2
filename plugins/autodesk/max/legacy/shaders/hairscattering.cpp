/*
 * Shades one hair sample by summing, for each light that reaches it, a diffuse term and three
 * fibre lobes. ExpensiveHairLightLoop builds a frame from the sample's normal, turns it at random
 * per strand and converts view and light directions to angles in it. The fibre record is made
 * once, before the lights. For each lobe AzimuthalTerm picks the index and wraps the azimuth,
 * AzimuthalLobe solves for the ray paths, and a longitudinal Gaussian scales the result. The lobe
 * order p is 0 for R, 1 for TT and 2 for TRT.
 */
#include "plugins/autodesk/max/legacy/shaders/hairscattering.h"

#include <algorithm>
#include <cmath>

#include "nativetools/random.h"
#include "platform/max/maps/shadecontext.h"
#include "platform/max/values/matrix3.h"
#include "plugins/autodesk/max/kavrcore/kavrcore.h"
#include "plugins/autodesk/max/legacy/shaders/hairshading.h"
#include "plugins/autodesk/max/legacy/shaders/rootsolvers.h"

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kHalfPi = 1.5707964f;

// The normal density, 0.39895 being 1 / sqrt(2 pi). At x = 0 and beta = 0.17 it gives about 2.347.
float LongitudinalGaussian(float x, float beta) { return std::exp(-0.5f * x * x / (beta * beta)) * (0.39895f / beta); }

// Mean of the two squared polarisation amplitudes for incidence angle g1 and refraction angle g2.
// At normal incidence with both indices 1.55 it gives (0.55 / 2.55)^2, about 0.047. For a bounce
// inside the fibre the callers swap the angles and pass reciprocal indices.
float Fresnel(float g1, float g2, float e1, float e2)
{
    const float c1 = std::cos(g1), c2 = std::cos(g2);
    const float rs = (e1 * c1 - c2) / (e1 * c1 + c2);
    const float rp = (c1 - e2 * c2) / (e2 * c2 + c1);
    return (rs * rs + rp * rp) / 2.0f;
}

// The product of the two effective indices stays eta squared: at theta = 0 both equal eta, and at
// 60 degrees 1.55 splits into about 2.57 and 0.93.
void BravaisIndices(float theta, float eta, float& eta1, float& eta2)
{
    const float s = std::sin(theta);
    const float k = std::sqrt(eta * eta - s * s) / (std::cos(theta) * eta);
    eta1 = k * eta;
    eta2 = eta / k;
}

// A cubic approximation of asin(sin(gamma) / eta1), exact at 0 and at plus or minus pi/2, where it
// returns the critical angle c with gamma's sign. AzimuthalLobe builds a1 and a3 from the same
// polynomial, so the two must change together.
float RefractedAngle(float eta1, float gamma)
{
    const float c = std::asin(1.0f / eta1);
    return -(4.0f * c / (kPi * kPi * kPi)) * gamma * gamma * gamma + 3.0f * c * 0.31830987f * gamma;
}

// Rises from 0 at x = 0 to 1 at |x| = 1 with zero slope at both ends; x = 0.5 gives 0.4375.
double CausticFade(double x) { return std::fabs(x) < 1.0 ? 2.0 * x * x - x * x * x * x : 1.0; }

double AzimuthalGaussianSquared(double mu, double w, double phi)
{
    const double g = std::exp(-((phi - mu) / w) * ((phi - mu) / w)) / (std::sqrt(double(kPi)) * w);
    return g * g;
}

bool Finite(const Color& c) { return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b); }

// A lobe whose formulas are undefined (an index below 1, a zero width, a direction along the
// hair frame's axis) lights nothing rather than turning the sample NaN.
Color FiniteOrBlack(const Color& c) { return Finite(c) ? c : Color(); }

const Tavrin::RandomKey& StrandRotationKey()
{
    static const Tavrin::RandomKey key(4, 4, 0, 1);
    return key;
}

}  // namespace

HairFiberScattering MakeHairFiberScattering(const ExpensiveHairValues& v, float u2)
{
    HairFiberScattering f;
    f.alphaR = v.lobeSize;
    f.betaR = v.rough;
    f.betaTT = v.rough * 0.5f;
    f.betaTRT = v.rough * 2.0f;
    f.eccentricity = v.eccent;
    f.eta = v.ior;
    f.kG = v.scaleFact;
    f.wc = v.azWidth;
    f.fadeRange = v.fadeRange;
    // With the default randAbsorp of 0.5 and absorp of 0.2, sigma runs from 0.15 at u2 = -1 to
    // just under 0.25.
    f.sigma = (u2 * v.randAbsorp * 0.5f + 1.0f) * v.absorp;
    f.intensityLimit = v.intensLim;
    // Reciprocal peaks: multiplied in later, they make each longitudinal Gaussian reach 1 at its
    // centre, so roughness widens a lobe without lowering its peak.
    f.nR = 1.0f / LongitudinalGaussian(0.0f, f.betaR);
    f.nTT = 1.0f / LongitudinalGaussian(0.0f, f.betaTT);
    f.nTRT = 1.0f / LongitudinalGaussian(0.0f, f.betaTRT);
    return f;
}

void DirectionToHairAngles(const Point3& d, float& phi, float& theta)
{
    // Rounding can push z of a unit vector just past 1, which would make the square root below
    // NaN.
    const float dz = std::clamp(d.z, -1.0f, 1.0f);
    const float rho = std::sqrt(d.x * d.x + d.y * d.y);
    theta = TrueAngle(dz, std::sqrt(1.0f - dz * dz)) - kHalfPi;
    phi = TrueAngle(d.x / rho, std::clamp(d.y / rho, -1.0f, 1.0f));
    if (phi > kPi)
        phi -= 2.0f * kPi;
}

Color AzimuthalLobe(const HairFiberScattering& fiber, const Color& absorption, float theta, float phi, float n, int p)
{
    Color result;
    float eta1 = 0.0f, eta2 = 0.0f;
    BravaisIndices(theta, n, eta1, eta2);
    const float cosTheta = std::cos(theta);
    float sa[3];
    for (int i = 0; i < 3; ++i)
        sa[i] = absorption[i] / cosTheta;
    const double c = std::asin(1.0f / eta1);
    const double pi = kPi;
    // The exit azimuth is 2 p gammaT - 2 gamma, which RefractedAngle's cubic turns into a3 gamma^3
    // + a1 gamma. Its roots against phi are the incidence angles that send light towards phi. For
    // p = 0 this shrinks to -2 gamma = phi, so phi = 1 gives gamma = -0.5. The constant p pi is
    // left out, which is why the TT call adds pi to phiI.
    const double a3 = c * -4.0 / (pi * pi * pi) * (2 * p);
    const double a1 = c * 3.0 * 0.31830987334251404 * (2 * p) - 2.0;

    CUBIC cubic(a3, 0.0, a1, -double(phi));
    cubic.tolerance = 1e-14;
    cubic.FindRootsInRange(-1.5707963705062866, 1.5707963705062866);
    const double roots[3] = {cubic.r0, cubic.r1, cubic.r2};
    const double sigma = fiber.sigma;
    for (int r = 0; r < cubic.count && r < 3; ++r) {
        const float gamma = static_cast<float>(roots[r]);
        const float gt = RefractedAngle(eta1, gamma);
        double attenuation[3] = {1.0, 1.0, 1.0};
        if (p >= 1) {
            // Equals 2 p sqrt(sigma) |cos(gt)|, a path that is longest through the centre: about
            // 0.89 for p = 1, sigma = 0.2 and gt = 0.
            const double t = p * std::sqrt(2.0 * sigma * std::cos(2.0 * double(gt)) + 2.0 * sigma);
            for (int i = 0; i < 3; ++i)
                attenuation[i] = std::exp(-sa[i] * t);
        }
        float a;
        if (p == 0) {
            a = Fresnel(gamma, gt, eta2, eta1);
        } else {
            const float outer = 1.0f - Fresnel(gamma, gt, eta2, eta1);
            a = outer * outer * std::pow(Fresnel(gt, gamma, 1.0f / eta2, 1.0f / eta1), float(p - 1));
        }
        // The slope of the exit azimuth against gamma. Light piles up where it nears zero; an
        // exact zero is skipped because it would divide to infinity.
        const double den = 3.0 * a3 * roots[r] * roots[r] + a1;
        if (den == 0.0)
            continue;
        const float v = static_cast<float>(std::cos(roots[r]) * a / den);
        for (int i = 0; i < 3; ++i)
            result[i] += static_cast<float>(std::fabs(v * attenuation[i]));
    }
    if (p != 2)
        return result;

    double gc = 0.0, gtc = 0.0, phiC = 0.0, h, f = 1.0;
    const double wc = fiber.wc;
    // The slope can vanish only while a1 is positive, that is asin(1 / eta1) > pi/6, or eta1 < 2.
    // For eta1 = 1.55 it does so at gc of about 0.79, which puts the caustic at phiC of about
    // 0.36; with wc = 0.2 the width h comes to about 0.97 and is capped at 0.5.
    if (eta1 < 2.0f) {
        gc = std::sqrt(a1 / (-3.0 * a3));
        gtc = RefractedAngle(eta1, static_cast<float>(gc));
        phiC = a3 * gc * gc * gc + a1 * gc;
        h = std::min(0.5, 2.0 * std::sqrt(2.0 * wc / std::fabs(6.0 * a3 * gc)));
    } else {
        h = fiber.intensityLimit;
        // Fades the glint from full at eta1 = 2 to nothing at 2 + fadeRange: 2.15 with a range of
        // 0.3 leaves 0.5625.
        f = 1.0 - CausticFade((eta1 - 2.0f) / fiber.fadeRange);
    }
    const double gp = AzimuthalGaussianSquared(phiC, wc, phi);
    const double gm = AzimuthalGaussianSquared(-phiC, wc, phi);
    const double g0 = AzimuthalGaussianSquared(0.0, wc, 0.0);
    const float fGc = Fresnel(float(gc), float(gtc), eta2, eta1);
    const double k = (1.0 - fGc) * (1.0 - fGc) * Fresnel(float(gtc), float(gc), 1.0f / eta2, 1.0f / eta1) *
                     std::cos(gc) * ((gp * fiber.kG + gm * fiber.kG) * f) * h;
    // Takes the raw lobe out near a caustic, where its division by the slope blows up: at phi =
    // phiC, gp equals g0, so keep is 0 when f is 1. With f = 0 the raw lobe passes unchanged.
    const double keep = 1.0 - (1.0 - (1.0 - gp / g0) * (1.0 - gm / g0)) * f;
    const double path = 2.0 * std::sqrt(2.0 * sigma * std::cos(2.0 * gtc) + 2.0 * sigma);
    for (int i = 0; i < 3; ++i)
        result[i] = static_cast<float>(std::fabs(std::exp(-sa[i] * path) * k) + keep * result[i]);
    return result;
}

Color AzimuthalTerm(const HairFiberScattering& fiber, const Color& absorption, float theta, float phiI, float phiR, int p)
{
    float n = fiber.eta;
    if (p == 2) {
        const float a = fiber.eccentricity, eta = fiber.eta;
        // Imitates an elliptical section by an index that varies with the mean azimuth.
        // Eccentricity 0.8 and index 1.55 swing it between 1.154 and about 2.169; eccentricity 1
        // gives back 1.55 at every azimuth.
        const float eta1e = (2.0f - eta) + (2.0f * eta - 2.0f) * a * a;
        const float eta2e = (2.0f * eta - 2.0f) / (a * a) + (2.0f - eta);
        n = ((eta1e - eta2e) * std::cos(phiI + phiR) + (eta1e + eta2e)) * 0.5f;
    }
    float phi = phiR - phiI;
    // A non-finite azimuth would never come into range.
    if (std::isfinite(phi)) {
        while (phi > kPi)
            phi -= 2.0f * kPi;
        while (phi < -kPi)
            phi += 2.0f * kPi;
    }
    return AzimuthalLobe(fiber, absorption, theta, phi, n, p);
}

void ExpensiveHairLightLoop(ShadeContext& sc, IllumParams& ip, const ExpensiveHairValues& values)
{
    const Color cd = ip.channels[0], ca = ip.channels[1];
    const Point3 v = sc.V(), t = sc.Normal(), position = sc.P();
    Matrix3 frame;
    frame.SetFromToUp(position, position + t, Point3(0.0f, 1.0f, 0.0f));
    // Seeding by face number gives a strand the same u1 and u2 at every sample. Swapping the two
    // draws would change the look of the hair.
    Tavrin::RandomGenerator random(StrandRotationKey(), static_cast<uint32_t>(sc.FaceNumber()));
    const float u1 = random.NextUnitFloat();
    frame.PreRotateZ(u1 * 2.0f * kPi);
    const Matrix3 inverse = Inverse(frame);
    const float u2 = random.NextSignedUnitFloat();

    float phiR = 0.0f, thetaR = 0.0f;
    DirectionToHairAngles(inverse.VectorTransform(-v).Normalize(), phiR, thetaR);
    const HairFiberScattering fiber = MakeHairFiberScattering(values, u2);
    ip.ambIllumOut = Color();
    ip.diffIllumOut = Color();
    const Color absorption(1.0f - cd.r, 1.0f - cd.g, 1.0f - cd.b);

    for (int i = 0; i < sc.nLights; ++i) {
        LightDesc* light = nullptr;
        Color c;
        Point3 dl;
        float dotNL = 0.0f;
        if (!ReachingHairLight(sc, i, position, ip, light, c, dl, dotNL))
            continue;
        float phiI = 0.0f, thetaI = 0.0f;
        DirectionToHairAngles(inverse.VectorTransform(-dl).Normalize(), phiI, thetaI);
        const float thetaH = (thetaI + thetaR) * 0.5f;
        const float fi = kHalfPi - thetaI, fr = kHalfPi - thetaR;
        if (light->affectDiffuse) {
            const Color tt = FiniteOrBlack(AzimuthalTerm(fiber, absorption, thetaH, phiI + kPi, phiR, 1) *
                                           (LongitudinalGaussian(fi - fr, fiber.betaTT) * fiber.nTT));
            ip.diffIllumOut = ip.diffIllumOut + FiniteOrBlack(c * (cd * std::sin(fi)));
            ip.diffIllumOut = ip.diffIllumOut + c * tt * values.intensMult;
        }
        if (light->affectSpecular) {
            Color r, trt;
            // With alphaR = -0.17, R peaks where fi - fr is 0.34 and TRT where it is -0.51.
            // Further than pi/2 from its peak a lobe stays black and its root search is saved.
            const float xR = 2.0f * fiber.alphaR + fi - fr;
            if (xR >= -kHalfPi && xR <= kHalfPi)
                r = FiniteOrBlack(AzimuthalTerm(fiber, absorption, thetaH, phiI, phiR, 0) *
                                  (LongitudinalGaussian(xR, fiber.betaR) * fiber.nR));
            const float xTRT = -3.0f * fiber.alphaR + fi - fr;
            if (xTRT >= -kHalfPi && xTRT <= kHalfPi)
                trt = FiniteOrBlack(AzimuthalTerm(fiber, absorption, thetaH, phiI, phiR, 2) *
                                    (LongitudinalGaussian(xTRT, fiber.betaTRT) * fiber.nTRT));
            // R alone takes specMult as well: at the defaults it is scaled by 25 and TRT by 5.
            ip.specIllumOut = ip.specIllumOut + c * r * values.specMult * values.intensMult;
            ip.specIllumOut = ip.specIllumOut + c * trt * values.intensMult;
        }
    }
    ip.diffIllumIntens = (ip.diffIllumOut.r + ip.diffIllumOut.g + ip.diffIllumOut.b) / 3.0f;
    ip.finalOpac = 1.0f;
    ip.ambIllumOut = ip.ambIllumOut * ca;
}
