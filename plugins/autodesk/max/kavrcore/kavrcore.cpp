#include "plugins/autodesk/max/kavrcore/kavrcore.h"

#include <cmath>
#include <cstdarg>
#include <cwchar>
#include <fstream>
#include <sstream>
#include <vector>

#include "nativetools/log.h"
#include "nativetools/stringtools.h"
#include "platform/max/maxscript/executescript.h"
#include "platform/max/maxscript/listener.h"
#include "platform/win32/messagebox.h"

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr size_t kMessageCapacity = 1024;

std::wstring Narrowable(wchar_t const* text) { return text ? std::wstring(text) : std::wstring(); }

bool RunScript(Interface* ip, const std::string& script, const std::string& name)
{
    if (!ip)
        return false;
    if (ExecuteMAXScriptScript(script.c_str(), TRUE) != FALSE)
        return true;
    mprintf("[Kavrilon] Error in %s: unknown command\n", name.c_str());
    return false;
}

}  // namespace

void KavrMsgBox(wchar_t const* text, int type)
{
    Interface* ip = GetCOREInterface();
    if (!ip)
        return;
    const std::wstring message = Narrowable(text);
    if (ip->GetQuietMode()) {
        TAVRIN_LOG_INFO("Kavrilon: {}", Tavrin::Utf16ToUtf8(message));
        return;
    }
    MessageBoxW(ip->GetMAXHWnd(), message.c_str(), L"Kavrilon", static_cast<UINT>(type));
}

void KavrMsgBoxF(wchar_t const* format, ...)
{
    static wchar_t buffer[kMessageCapacity];
    buffer[0] = L'\0';
    if (format) {
        // Formatted in full first, so a long text is cut rather than lost.
        std::vector<wchar_t> whole(kMessageCapacity);
        for (;;) {
            va_list args;
            va_start(args, format);
            const int n = std::vswprintf(whole.data(), whole.size(), format, args);
            va_end(args);
            if (n >= 0) {
                const size_t length = std::min(static_cast<size_t>(n), kMessageCapacity - 1);
                std::wmemcpy(buffer, whole.data(), length);
                buffer[length] = L'\0';
                // The line break goes in as far as it fits before the terminator.
                for (const wchar_t c : {L'\r', L'\n'}) {
                    const size_t at = std::wcslen(buffer);
                    if (at + 1 < kMessageCapacity) {
                        buffer[at] = c;
                        buffer[at + 1] = L'\0';
                    }
                }
                break;
            }
            // Too small (or a bad format): grow up to a bound, then keep what fits.
            if (whole.size() >= (size_t(1) << 20)) {
                std::wmemcpy(buffer, whole.data(), kMessageCapacity - 1);
                buffer[kMessageCapacity - 1] = L'\0';
                break;
            }
            whole.assign(whole.size() * 4, L'\0');
        }
    }
    KavrMsgBox(buffer, MB_OK);
}

int MAXScriptEvaluate(Interface* ip, wchar_t* fileName)
{
    const std::string name = Tavrin::Utf16ToUtf8(Narrowable(fileName));
    std::ifstream file(name, std::ios::binary);
    if (!file) {
        mprintf("[Kavrilon] Error in %s: unknown command\n", name.c_str());
        return 0;
    }
    std::stringstream text;
    text << file.rdbuf();
    return RunScript(ip, text.str(), name) ? 1 : 0;
}

int MAXScriptExecute(Interface* ip, wchar_t* script)
{
    if (!ip)
        return 0;
    ip->RedrawViews(ip->GetTime(), REDRAW_BEGIN);
    const std::string text = Tavrin::Utf16ToUtf8(Narrowable(script));
    return RunScript(ip, text, text) ? 1 : 0;
}

void Swap(int& a, int& b)
{
    const int t = a;
    a = b;
    b = t;
}

float sqr(float x) { return x * x; }
float cube(float x) { return x * x * x; }

float Length(Point3 const* points, int count)
{
    float length = 0.0f;
    for (int i = 1; i < count; ++i)
        length += (points[i] - points[i - 1]).Length();
    return length;
}

void ComputeSphericalTrig(Point3 const& p, float& cosTheta, float& sinTheta, float& cosPhi, float& sinPhi)
{
    cosTheta = p.z / p.Length();
    sinTheta = std::sqrt(1.0f - cosTheta * cosTheta);
    const float r = std::sqrt(p.x * p.x + p.y * p.y);
    cosPhi = p.x / r;
    sinPhi = p.y / r;
}

float TrueAngle(float c, float s)
{
    const float a = std::asin(s);
    if (a >= 0.0f && s >= 0.0f)
        return c >= 0.0f ? a : kPi - a;
    if (a < 0.0f && s < 0.0f)
        return c < 0.0f ? kPi - a : a + kTwoPi;
    return 0.0f;
}

float ClipAngle(float a)
{
    if (a > kPi)
        a -= kTwoPi;
    if (a < -kPi)
        a += kTwoPi;
    return a;
}

void Cart2Sphere(Point3 const& p, Point2& out)
{
    float cT = 0, sT = 0, cP = 0, sP = 0;
    ComputeSphericalTrig(p, cT, sT, cP, sP);
    out.x = TrueAngle(cP, sP);
    out.y = TrueAngle(cT, sT);
    if (out.x < -9999999.0f || out.x > 9999999.0f)
        out = Point2(0.0f, 0.1f);
}

void Sphere2Cart(Point2 const& a, Point3& out)
{
    out = Point3(std::cos(a.x) * std::sin(a.y), std::sin(a.x) * std::sin(a.y), std::cos(a.y));
}

void KavrMatrixFromNormal(Matrix3& m, Point3 const& normal)
{
    m.IdentityMatrix();
    Point2 angles;
    Cart2Sphere(normal, angles);
    m.RotateY(angles.y);
    m.RotateZ(angles.x);
}

bool KavrIntersectTriangle(Point3 const& origin, Point3 const& direction, Point3 const& p0, Point3 const& p1,
                           Point3 const& p2, double& t, double& u, double& v, bool cullBackFaces)
{
    const Point3 e1 = p1 - p0, e2 = p2 - p0;
    const Point3 P = direction ^ e2;
    const double det = e1 % P;
    const Point3 T = origin - p0;
    constexpr double epsilon = 1e-11;
    if (cullBackFaces) {
        if (det < epsilon)
            return false;
        u = T % P;
        if (u < 0.0 || u > det)
            return false;
        const Point3 Q = T ^ e1;
        v = direction % Q;
        if (v < 0.0 || u + v > det)
            return false;
        t = (e2 % Q) / det;
        u /= det;
        v /= det;
        return true;
    }
    if (std::fabs(det) < epsilon)
        return false;
    u = (T % P) / det;
    if (u < 0.0 || u > 1.0)
        return false;
    const Point3 Q = T ^ e1;
    v = (direction % Q) / det;
    if (v < 0.0 || u + v > 1.0)
        return false;
    t = (e2 % Q) / det;
    return true;
}

bool IntersectRay(Mesh const& mesh, unsigned int face, Ray const& ray, Point3& barycentric)
{
    if (face >= mesh.faces.size())
        return false;
    const DWORD* v = mesh.faces[face].v;
    double t = 0, u = 0, w = 0;
    if (!KavrIntersectTriangle(ray.p, ray.dir, mesh.verts[v[0]], mesh.verts[v[1]], mesh.verts[v[2]], t, u, w, false))
        return false;
    if (u < 0.0 || u >= 2.0 || w < 0.0 || w >= 2.0)
        return false;
    barycentric = Point3(static_cast<float>(1.0 - (u + w)), static_cast<float>(u), static_cast<float>(w));
    return true;
}

int KavrLineClip(Point2 a, Point2 b, int xmin, int ymin, int xmax, int ymax)
{
    const float x0 = static_cast<float>(xmin), y0 = static_cast<float>(ymin);
    const float x1 = static_cast<float>(xmax), y1 = static_cast<float>(ymax);
    auto code = [&](const Point2& p) {
        return (p.x < x0 ? 1 : 0) | (p.x > x1 ? 2 : 0) | (p.y < y0 ? 4 : 0) | (p.y > y1 ? 8 : 0);
    };
    for (;;) {
        const int ca = code(a), cb = code(b);
        if ((ca | cb) == 0)
            return 1;
        if (ca & cb)
            return 0;
        const int out = ca ? ca : cb;
        Point2 p;
        if (out & 8)
            p = Point2(a.x + (b.x - a.x) * (y1 - a.y) / (b.y - a.y), y1);
        else if (out & 4)
            p = Point2(a.x + (b.x - a.x) * (y0 - a.y) / (b.y - a.y), y0);
        else if (out & 2)
            p = Point2(x1, a.y + (b.y - a.y) * (x1 - a.x) / (b.x - a.x));
        else
            p = Point2(x0, a.y + (b.y - a.y) * (x0 - a.x) / (b.x - a.x));
        (out == ca ? a : b) = p;
    }
}

float PointPlaneDist(Point3 const& p, Point3 const& normal, Point3 const& planePoint, Point3* foot)
{
    const float g = -((p - planePoint) % normal) / (normal % normal);
    const Point3 f = p + normal * g;
    if (foot)
        *foot = f;
    return (p - f).Length();
}

int SegPlaneInter(Point3 const& a, Point3 const& b, Point3 const& planePoint, Point3 const& normal, Point3* hit)
{
    const float m = (b - a) % normal;
    const float e = -((a - planePoint) % normal);
    if (std::fabs(m) < 1e-8f)
        return e == 0.0f ? 2 : 0;
    const float s = e / m;
    if (s < 0.0f || s > 1.0f)
        return 0;
    if (hit)
        *hit = a + (b - a) * s;
    return 1;
}
