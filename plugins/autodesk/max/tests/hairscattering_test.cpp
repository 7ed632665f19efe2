/*
 * Checks the hair shader against a second calculation of the same light, made from an input fibre,
 * a light and a view. Lobe builds one azimuthal lobe from the roots that ScannedRoots finds, and
 * Evaluate adds three such lobes, with their longitudinal widths, into diffuse and specular light.
 * The first two tests compare those numbers with ExpensiveHairLightLoop and AzimuthalLobe. The
 * others use ShadeStrand to compare shader runs with each other or to look for values that are not
 * finite. Random draws are keyed by face number, so both sides must use the same face and draw in
 * the same order.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "nativetools/random.h"
#include "platform/max/maps/shadecontext.h"
#include "plugins/autodesk/max/legacy/shaders/hairscattering.h"

namespace {

// Everything below in double and from first principles: angles by atan2, roots of the scattering
// equation by a scan of signs, so the shader's own solver and angle helpers are not reused.
constexpr double kFloatPi = 3.1415927410125732;

// Holds points, directions and the light's colour in double, which keeps the reference's own
// rounding far below the test tolerances.
struct Vec {
    double x, y, z;
};
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator*(Vec a, double s) { return {a.x * s, a.y * s, a.z * s}; }
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec Cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// Needs a vector of nonzero length. Evaluate crosses the tangent with (0, 1, 0), so a tangent
// along y would give NaN here; its table of tangents has none.
Vec Unit(Vec a) { return a * (1.0 / std::sqrt(Dot(a, a))); }
Vec FromPoint(const Point3& p) { return {p.x, p.y, p.z}; }

// Filled by position in Evaluate and in the azimuth test, so a change in the order of these fields
// must be made in both lists. alphaR and betaR are in radians.
struct Fibre {
    double alphaR, betaR, eta, sigma, eccent, kG, wc, fadeRange, limit;
};

double Gaussian(double x, double beta) { return std::exp(-0.5 * x * x / (beta * beta)) / (std::sqrt(2 * M_PI) * beta); }

// Mean of the reflectances of the two polarisations, for incidence angle g1 and refracted angle
// g2. Leaving the fibre, callers swap the angles and pass reciprocal indices. Head on with both
// indices 1.55, rs and rp are 0.55 / 2.55 and its negative, which gives about 0.047.
double FresnelOf(double g1, double g2, double e1, double e2)
{
    const double rs = (e1 * std::cos(g1) - std::cos(g2)) / (e1 * std::cos(g1) + std::cos(g2));
    const double rp = (std::cos(g1) - e2 * std::cos(g2)) / (e2 * std::cos(g2) + std::cos(g1));
    return (rs * rs + rp * rp) / 2;
}

// Square of a Gaussian whose exponent has no factor 1/2, so its peak is 1 / (pi w^2). Lobe divides
// by that peak to get a weight from 0 to 1.
double Squared(double mu, double w, double phi)
{
    const double g = std::exp(-((phi - mu) / w) * ((phi - mu) / w)) / (std::sqrt(kFloatPi) * w);
    return g * g;
}

// Finds the g in [-pi/2, pi/2] where a3 g^3 + a1 g equals phi, in ascending order. Each step is
// about 0.00016 wide; two roots inside one step leave no change of sign and are not seen.
std::vector<double> ScannedRoots(double a3, double a1, double phi)
{
    const auto f = [&](double g) { return a3 * g * g * g + a1 * g - phi; };
    std::vector<double> roots;
    const double lo = -kFloatPi / 2, hi = kFloatPi / 2;
    const int steps = 20000;
    for (int i = 0; i < steps; ++i) {
        double a = lo + (hi - lo) * i / steps, b = lo + (hi - lo) * (i + 1) / steps;
        // A root on a grid point belongs to the interval it ends.
        if (f(a) * f(b) > 0 || (f(a) == 0 && i > 0))
            continue;
        // Bisection keeps the half with the change of sign. If f(a) is zero, which only the first
        // interval lets through, b moves down to a and the root is still found.
        for (int k = 0; k < 100; ++k) {
            const double m = 0.5 * (a + b);
            (f(m) * f(a) <= 0 ? b : a) = m;
        }
        roots.push_back(0.5 * (a + b));
    }
    return roots;
}

// One lobe per colour channel, where p counts the passes through the inside: 0 reflects at the
// surface, 1 goes through, 2 reflects once inside. Several roots can lead to the same phi, and
// their contributions are added. It needs cos(theta) above zero and eta1 of at least 1, or the
// divisions and the asin fail.
std::vector<double> Lobe(const Fibre& fibre, const double absorption[3], double theta, double phi, double n, int p)
{
    // A tilted fibre acts like an upright cross-section with two changed indices. With n = 1.55
    // and theta = 0.4, k is about 1.051, so eta1 is about 1.629 and eta2 about 1.475; at theta = 0
    // both equal n.
    const double k = std::sqrt(n * n - std::sin(theta) * std::sin(theta)) / (std::cos(theta) * n);
    const double eta1 = k * n, eta2 = n / k;
    const double c = std::asin(1 / eta1);
    // Coefficients of 2p gt - 2g, with the refracted angle gt replaced by the cubic below, which
    // meets c exactly at g = pi/2. The exact deflection also has p times pi; that term is left
    // out, so the caller must take it off phi.
    const double a3 = -4 * c / (kFloatPi * kFloatPi * kFloatPi) * 2 * p, a1 = 6 * c / kFloatPi * p - 2;
    const auto refracted = [&](double g) { return -4 * c / std::pow(kFloatPi, 3) * g * g * g + 3 * c / kFloatPi * g; };
    std::vector<double> out(3, 0.0);
    // For p = 0 the cubic term vanishes and a1 is -2, so the root is known without a scan.
    const std::vector<double> roots = p == 0 ? std::vector<double>{-phi / 2} : ScannedRoots(a3, a1, phi);
    for (double g : roots) {
        const double gt = refracted(g);
        // Light that enters crosses the surface twice, hence the squared transmission, and is
        // reflected p - 1 times inside.
        const double a = p == 0 ? FresnelOf(g, gt, eta2, eta1)
                                : std::pow(1 - FresnelOf(g, gt, eta2, eta1), 2) *
                                      std::pow(FresnelOf(gt, g, 1 / eta2, 1 / eta1), p - 1);
        // cos(g) over the derivative of the cubic is the change of the offset sin(g) with phi. It
        // grows without bound where the derivative reaches zero, which the p = 2 block below has
        // to handle.
        const double v = std::cos(g) * a / (3 * a3 * g * g + a1);
        for (int i = 0; i < 3; ++i) {
            // Since 1 + cos(2x) is 2 cos(x)^2, the root equals 2 sqrt(sigma) |cos(gt)|: sigma acts
            // through its square root.
            const double path = p * std::sqrt(2 * fibre.sigma * (1 + std::cos(2 * gt)));
            // The derivative may be negative, so each root's share is made positive before it is
            // added; otherwise roots would cancel each other.
            out[i] += std::fabs(v * (p == 0 ? 1.0 : std::exp(-absorption[i] / std::cos(theta) * path)));
        }
    }
    // Replaces the unbounded peak of the p = 2 lobe by two smooth bumps at phiC and -phiC.
    if (p == 2) {
        double gc = 0, gtc = 0, phiC = 0, h = fibre.limit, f = 1;
        // The cubic has turning points only if a1 is positive, that is c above pi/6 and so eta1
        // below 2. At n = 1.55 and theta = 0, a1 is about 0.679 and a3 about -0.362, so gc is
        // about 0.79 and phiC about 0.36.
        if (eta1 < 2) {
            gc = std::sqrt(a1 / (-3 * a3));
            gtc = refracted(gc);
            phiC = a3 * gc * gc * gc + a1 * gc;
            h = std::min(0.5, 2 * std::sqrt(2 * fibre.wc / std::fabs(6 * a3 * gc)));
        } else {
            // Without turning points both bumps sit at phi = 0 and fade with eta1. f is (1 -
            // x^2)^2: 1 at eta1 = 2, 0.5625 at half of fadeRange, and 0 from fadeRange on.
            const double x = (eta1 - 2) / fibre.fadeRange;
            f = 1 - (std::fabs(x) < 1 ? 2 * x * x - x * x * x * x : 1);
        }
        const double gp = Squared(phiC, fibre.wc, phi), gm = Squared(-phiC, fibre.wc, phi), g0 = Squared(0, fibre.wc, 0);
        const double kc = std::pow(1 - FresnelOf(gc, gtc, eta2, eta1), 2) * FresnelOf(gtc, gc, 1 / eta2, 1 / eta1) *
                          std::cos(gc) * (gp + gm) * fibre.kG * f * h;
        // Share of the root sum that stays. At phi = phiC the ratio gp / g0 is 1, so keep is 1 -
        // f, and with f = 1 the unbounded part is removed entirely; far from both bumps keep is
        // close to 1.
        const double keep = 1 - (1 - (1 - gp / g0) * (1 - gm / g0)) * f;
        for (int i = 0; i < 3; ++i)
            out[i] = std::fabs(std::exp(-absorption[i] / std::cos(theta) * 2 * std::sqrt(2 * fibre.sigma * (1 + std::cos(2 * gtc)))) * kc) +
                     keep * out[i];
    }
    return out;
}

// Brings phi into [-pi, pi], leaving both ends as they are. Lobe relies on this for p = 0, where
// the root -phi / 2 must stay within a quarter turn of zero.
double Wrap(double phi)
{
    while (phi > kFloatPi)
        phi -= 2 * kFloatPi;
    while (phi < -kFloatPi)
        phi += 2 * kFloatPi;
    return phi;
}

// Gives the same colour at any distance, so the expected result needs no falloff. A shader that
// multiplied by the negative dotNL would miss the reference values.
class ScatterLight : public LightDesc {
public:
    ScatterLight(Point3 position, Color colour) : position(position), colour(colour) {}
    BOOL Illuminate(ShadeContext& sc, Point3&, Color& color, Point3& dir, float& dotNL, float&) override
    {
        color = colour;
        dir = (position - sc.P()).Normalize();
        dotNL = -1.0f;  // no cosine test in this shader
        return TRUE;
    }
    Point3 LightPosition() override { return position; }
    Point3 position;
    Color colour;
};

// Passes the strand's tangent through Normal(), which is where the shader finds it. The light
// pointers are not owned, and nLights must be set to match the vector by hand.
class StrandSample : public ShadeContext {
public:
    Point3 Normal() override { return tangent; }
    Point3 V() override { return view; }
    Point3 P() override { return position; }
    int FaceNumber() override { return face; }
    LightDesc* Light(int n) override { return lights[n]; }
    Point3 tangent, view, position{0.5f, -1.0f, 2.0f};
    int face = 0;
    std::vector<LightDesc*> lights;
};

// Diffuse holds the hair colour term and the p = 1 lobe; specular holds the p = 0 and p = 2 lobes.
struct Expected {
    double diffuse[3], specular[3];
};

// The shader's light loop for one light, from its formulas.
Expected Evaluate(const ExpensiveHairValues& v, const Color& hair, Vec t, Vec view, Vec toLight, int face, Vec lightColour)
{
    // The order of the draws matters: the first turns the frame, the second varies the absorption.
    Tavrin::RandomGenerator random(Tavrin::RandomKey(4, 4, 0, 1), static_cast<uint32_t>(face));
    const double u1 = random.NextUnitFloat(), u2 = random.NextSignedUnitFloat();
    // The hair frame: z against the tangent, x across the world's up, turned about z by u1 turns.
    const Vec z = t * -1.0, x = Unit(Cross({0, 1, 0}, z)), y = Cross(z, x);
    const double a = u1 * 2 * kFloatPi;
    const Vec xr = x * std::cos(a) + y * std::sin(a), yr = y * std::cos(a) - x * std::sin(a);
    // theta is the tilt out of the plane across the fibre and phi the angle around it, in the
    // turned frame.
    const auto angles = [&](Vec d, double& phi, double& theta) {
        const Vec local{Dot(d, xr), Dot(d, yr), Dot(d, z)};
        theta = -std::asin(local.z);
        phi = std::atan2(local.y, local.x);
    };
    double phiR, thetaR, phiI, thetaI;
    angles(view * -1.0, phiR, thetaR);
    angles(toLight * -1.0, phiI, thetaI);
    const Fibre fibre{v.lobeSize, v.rough, v.ior, (u2 * v.randAbsorp * 0.5 + 1) * v.absorp, v.eccent, v.scaleFact,
                      v.azWidth, v.fadeRange, v.intensLim};
    const double absorption[3] = {1 - hair.r, 1 - hair.g, 1 - hair.b};
    // As z is the negated tangent, fi and fr are the angles that the two directions make with the
    // tangent, and fi - fr equals thetaR - thetaI.
    const double thetaH = (thetaI + thetaR) / 2, fi = kFloatPi / 2 - thetaI, fr = kFloatPi / 2 - thetaR;
    // The index for p = 2 swings from e1 to e2 as cos(phiI + phiR) goes from 1 to -1. It uses the
    // sum of the angles, so it depends on the strand's rotation. With eccent = 1 both ends equal
    // eta and the swing disappears.
    const double e1 = (2 - fibre.eta) + (2 * fibre.eta - 2) * fibre.eccent * fibre.eccent;
    const double e2 = (2 * fibre.eta - 2) / (fibre.eccent * fibre.eccent) + (2 - fibre.eta);
    const double trtIndex = ((e1 - e2) * std::cos(phiI + phiR) + e1 + e2) / 2;
    // Each longitudinal Gaussian is normalised to 1 at its peak.
    const auto peak = [](double x, double beta) { return Gaussian(x, beta) / Gaussian(0, beta); };
    // Subtracting pi supplies the term that the cubic leaves out for p = 1; for p = 2 it is a full
    // turn, which Wrap removes anyway.
    const std::vector<double> tt = Lobe(fibre, absorption, thetaH, Wrap(phiR - phiI - kFloatPi), fibre.eta, 1);
    // The reflected lobe is shifted by 2 alphaR and the p = 2 lobe by -3 alphaR, while the p = 1
    // lobe stays centred. Their widths are betaR, twice betaR and half of betaR.
    const double xR = 2 * fibre.alphaR + fi - fr, xTRT = -3 * fibre.alphaR + fi - fr;
    const std::vector<double> r = Lobe(fibre, absorption, thetaH, Wrap(phiR - phiI), fibre.eta, 0);
    const std::vector<double> trt = Lobe(fibre, absorption, thetaH, Wrap(phiR - phiI), trtIndex, 2);
    // Both specular lobes are cut to zero more than a quarter turn from their centres, however
    // wide the Gaussian is.
    const double inR = std::fabs(xR) <= kFloatPi / 2 ? 1 : 0, inTRT = std::fabs(xTRT) <= kFloatPi / 2 ? 1 : 0;
    Expected e;
    const double light[3] = {lightColour.x, lightColour.y, lightColour.z};
    for (int i = 0; i < 3; ++i) {
        // intensMult scales the lobes but not the hair colour term, and specMult scales the p = 0
        // lobe alone.
        e.diffuse[i] = light[i] * (std::sin(fi) * hair[i] + tt[i] * peak(fi - fr, fibre.betaR / 2) * v.intensMult);
        e.specular[i] = light[i] * (inR * r[i] * peak(xR, fibre.betaR) * v.specMult * v.intensMult +
                                    inTRT * trt[i] * peak(xTRT, fibre.betaR * 2) * v.intensMult);
    }
    return e;
}

// Runs 36 rows: two settings, three tangents, two views and three lights. Evaluate starts from the
// raw settings, so the step from settings to fibre is checked too.
TEST(HairScattering, LightLoopEqualsItsFormulasOverATableOfDirections)
{
    const Point3 tangents[] = {Point3(1, 0, 0), Point3(1, 2, 3).Normalize(), Point3(0.2f, -0.3f, 0.9f).Normalize()};
    const Point3 views[] = {Point3(0, 0, -1), Point3(1, -1, -2).Normalize()};
    const Point3 lights[] = {Point3(1, 1, 1).Normalize(), Point3(-1.0f, 0.3f, -0.2f).Normalize(), Point3(0, -1, 0)};
    ExpensiveHairValues values;
    std::vector<ExpensiveHairValues> settings{values};
    values.ior = 2.6f;  // eta1 above 2: the faded caustic
    values.lobeSize = 0.4f;
    values.randAbsorp = 1.0f;
    settings.push_back(values);
    const Color hair(0.55f, 0.36f, 0.13f);
    int row = 0, lit = 0;
    for (const ExpensiveHairValues& v : settings)
        for (const Point3& t : tangents)
            for (const Point3& view : views)
                for (const Point3& l : lights) {
                    ++row;
                    StrandSample sc;
                    sc.tangent = t;
                    sc.view = view;
                    // A different face for each row gives each its own rotation and absorption
                    // draw.
                    sc.face = row * 7;
                    // The light lies along the unit vector l from the shaded point, so Illuminate
                    // returns l and Evaluate can take l directly.
                    ScatterLight light(sc.position + l * 10.0f, Color(1.0f, 0.8f, 0.5f));
                    sc.lights = {&light};
                    sc.nLights = 1;
                    IllumParams ip;
                    ip.channels[0] = hair;
                    ExpensiveHairLightLoop(sc, ip, v);
                    const Expected e = Evaluate(v, hair, FromPoint(t), FromPoint(view), FromPoint(l), sc.face,
                                                {1.0, 0.8, 0.5});
                    for (int i = 0; i < 3; ++i) {
                        // The tolerance is absolute near zero and relative for large values.
                        EXPECT_NEAR(ip.diffIllumOut[i], e.diffuse[i], 2e-3 * (1 + std::fabs(e.diffuse[i]))) << row << " c" << i;
                        EXPECT_NEAR(ip.specIllumOut[i], e.specular[i], 2e-3 * (1 + std::fabs(e.specular[i]))) << row << " c" << i;
                    }
                    EXPECT_FLOAT_EQ(ip.finalOpac, 1.0f);
                    lit += e.specular[0] > 1e-2;
                }
    // The table reaches the highlights, not only their dark tails.
    EXPECT_GT(lit, row / 4);
}

// Compares single lobes without the light loop. The reference copies the fibre that the shader
// code derived, so an error in MakeHairFiberScattering would not show here.
TEST(HairScattering, AzimuthalLobesEqualTheirFormulasAcrossTheAzimuth)
{
    // Indices below 2 (the caustic at its turning point) and above (the faded caustic), every lobe.
    ExpensiveHairValues values;
    const HairFiberScattering fibre = MakeHairFiberScattering(values, 0.3f);
    const Fibre reference{fibre.alphaR, fibre.betaR, fibre.eta, fibre.sigma, fibre.eccentricity, fibre.kG,
                          fibre.wc, fibre.fadeRange, fibre.intensityLimit};
    const Color absorption(0.45f, 0.64f, 0.87f);
    const double channels[3] = {absorption.r, absorption.g, absorption.b};
    double largestCaustic = 0.0;
    for (const float n : {1.55f, 2.1f, 2.25f, 3.0f})
        for (const float theta : {0.0f, 0.4f, -0.8f})
            for (int p = 0; p < 3; ++p)
                for (int step = -40; step <= 40; ++step) {
                    // Stops just short of pi at both ends, so no sample needs wrapping.
                    const float phi = step * 3.1415f / 40.0f;
                    const Color got = AzimuthalLobe(fibre, absorption, theta, phi, n, p);
                    const std::vector<double> want = Lobe(reference, channels, theta, phi, n, p);
                    for (int i = 0; i < 3; ++i)
                        ASSERT_NEAR(got[i], want[i], 1e-3 * (1 + want[i]))
                            << "n " << n << " theta " << theta << " p " << p << " phi " << phi << " c" << i;
                    if (p == 2)
                        largestCaustic = std::max(largestCaustic, want[0]);
                }
    // Makes sure the p = 2 lobe was compared at sizes well above the tolerance.
    EXPECT_GT(largestCaustic, 0.1);
}

// Shades one strand under a fixed view and white light, so results differ only through the
// arguments.
IllumParams ShadeStrand(const ExpensiveHairValues& values, int face, const Color& hair, Point3 tangent)
{
    StrandSample sc;
    sc.tangent = tangent;
    sc.view = Point3(0, 0, -1);
    sc.face = face;
    ScatterLight light(sc.position + Point3(0, 1, 3), Color(1, 1, 1));
    sc.lights = {&light};
    sc.nLights = 1;
    IllumParams ip;
    ip.channels[0] = hair;
    ip.channels[1] = Color(0.5f, 0.5f, 0.5f);
    ExpensiveHairLightLoop(sc, ip, values);
    return ip;
}

// Equal faces must give exactly equal colours, since nothing else feeds the random draws. Of the
// seven other faces, one may happen to match.
TEST(HairScattering, OneRotationAndAbsorptionPerFaceNumber)
{
    const ExpensiveHairValues values;
    const Color hair(0.55f, 0.36f, 0.13f);
    const Point3 tangent(1, 0, 0);
    const IllumParams first = ShadeStrand(values, 12, hair, tangent);
    EXPECT_EQ(ShadeStrand(values, 12, hair, tangent).specIllumOut, first.specIllumOut);
    EXPECT_EQ(ShadeStrand(values, 12, hair, tangent).diffIllumOut, first.diffIllumOut);
    int differing = 0;
    for (int face = 13; face < 20; ++face)
        differing += ShadeStrand(values, face, hair, tangent).specIllumOut != first.specIllumOut;
    EXPECT_GE(differing, 6);

    // Without jitter the absorption is the same on every strand: sigma enters only as given.
    ExpensiveHairValues steady = values;
    steady.randAbsorp = 0.0f;
    const HairFiberScattering a = MakeHairFiberScattering(steady, -0.9f), b = MakeHairFiberScattering(steady, 0.7f);
    EXPECT_EQ(a.sigma, steady.absorp);
    EXPECT_EQ(b.sigma, steady.absorp);
    ExpensiveHairValues spread = values;
    // sigma is (jitter * randAbsorp * 0.5 + 1) * absorp: a jitter of -1 gives the factor 0.5, and
    // 0.5 gives 1.25.
    spread.randAbsorp = 1.0f;
    EXPECT_FLOAT_EQ(MakeHairFiberScattering(spread, -1.0f).sigma, 0.5f * spread.absorp);
    EXPECT_FLOAT_EQ(MakeHairFiberScattering(spread, 0.5f).sigma, 1.25f * spread.absorp);
}

// White hair has absorption 1 - 1 = 0, so the exponential is 1 for any sigma and the colours match
// exactly. Brown hair is the counter-check that absorp does have an effect.
TEST(HairScattering, WhiteHairAbsorbsNothing)
{
    ExpensiveHairValues thin, thick;
    thin.absorp = 0.05f;
    thick.absorp = 3.0f;
    const Point3 tangent(1, 0, 0);
    const Color white(1, 1, 1), brown(0.55f, 0.36f, 0.13f);
    const IllumParams a = ShadeStrand(thin, 3, white, tangent), b = ShadeStrand(thick, 3, white, tangent);
    EXPECT_EQ(a.specIllumOut, b.specIllumOut);
    EXPECT_EQ(a.diffIllumOut, b.diffIllumOut);
    EXPECT_NE(ShadeStrand(thin, 3, brown, tangent).diffIllumOut, ShadeStrand(thick, 3, brown, tangent).diffIllumOut);
    EXPECT_EQ(a.ambIllumOut, Color(0, 0, 0));
}

// Checks only that the results are finite. Evaluate could not serve as a reference, because it
// divides by zero or takes an undefined asin for several of these inputs.
TEST(HairScattering, UndefinedLobesAreDroppedNotNaN)
{
    struct Case {
        const char* what;
        ExpensiveHairValues values;
        Point3 tangent;
    };
    ExpensiveHairValues low, smooth, narrow, flat;
    low.ior = 0.5f;       // eta1 below 1: asin(1 / eta1) undefined
    smooth.rough = 0.0f;  // zero longitudinal width
    narrow.azWidth = 0.0f;
    flat.eccent = 0.0f;
    // The last two tangents break the geometry instead of the settings: along up, the cross
    // product that gives the x axis is zero; along the view, the view has no direction around the
    // fibre.
    const Case cases[] = {{"index below 1", low, Point3(1, 2, 3).Normalize()},
                          {"zero roughness", smooth, Point3(1, 2, 3).Normalize()},
                          {"zero caustic width", narrow, Point3(1, 2, 3).Normalize()},
                          {"flat fibre", flat, Point3(1, 2, 3).Normalize()},
                          {"tangent along up", ExpensiveHairValues(), Point3(0, 1, 0)},
                          {"tangent along the view", ExpensiveHairValues(), Point3(0, 0, 1)}};
    for (const Case& c : cases) {
        const IllumParams ip = ShadeStrand(c.values, 5, Color(0.55f, 0.36f, 0.13f), c.tangent);
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(std::isfinite(ip.diffIllumOut[i])) << c.what;
            EXPECT_TRUE(std::isfinite(ip.specIllumOut[i])) << c.what;
        }
    }
}

}  // namespace
