#pragma once
// The legacy core's exported helpers: message boxes, MAXScript runs and geometry helpers used by
// other renderer plug-ins and by the plug-in's own legacy paths. Signatures are part of the
// external interface.

#include "platform/max/core/interface.h"
#include "platform/max/meshes/mesh.h"
#include "platform/max/values/matrix3.h"
#include "platform/max/values/point2.h"
#include "platform/max/values/ray.h"

// A message box over the main window titled "Kavrilon". In quiet mode nothing is shown; the text
// is logged instead, so batch and network renders never wait.
void KavrMsgBox(wchar_t const* text, int type);
// printf-style formatting (cut to 1024 characters with the terminator), a line break, then KavrMsgBox.
void KavrMsgBoxF(wchar_t const* format, ...);
// 1 when the file or text ran, 0 on an error (reported in the listener).
int MAXScriptEvaluate(Interface* ip, wchar_t* fileName);
int MAXScriptExecute(Interface* ip, wchar_t* script);

void Swap(int& a, int& b);
float sqr(float x);
float cube(float x);
float Length(Point3 const* points, int count);
void ComputeSphericalTrig(Point3 const& p, float& cosTheta, float& sinTheta, float& cosPhi, float& sinPhi);
float TrueAngle(float c, float s);
float ClipAngle(float a);
void Cart2Sphere(Point3 const& p, Point2& out);
void Sphere2Cart(Point2 const& a, Point3& out);
void KavrMatrixFromNormal(Matrix3& m, Point3 const& normal);
bool KavrIntersectTriangle(Point3 const& origin, Point3 const& direction, Point3 const& p0, Point3 const& p1,
                           Point3 const& p2, double& t, double& u, double& v, bool cullBackFaces);
bool IntersectRay(Mesh const& mesh, unsigned int face, Ray const& ray, Point3& barycentric);
int KavrLineClip(Point2 a, Point2 b, int xmin, int ymin, int xmax, int ymax);
float PointPlaneDist(Point3 const& p, Point3 const& normal, Point3 const& planePoint, Point3* foot);
int SegPlaneInter(Point3 const& a, Point3 const& b, Point3 const& planePoint, Point3 const& normal, Point3* hit);
