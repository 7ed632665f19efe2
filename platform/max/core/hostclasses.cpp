#include "platform/max/classes/dlldir.h"
#include "platform/max/core/hostclassdesc.h"
#include "platform/max/maps/bitmaptex.h"
#include "platform/max/maps/proceduralmaps.h"
#include "platform/max/maps/tex3d.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/hoststandins.h"
#include "platform/max/pipeline/spacewarps.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/pipeline/xrefobject.h"
#include "platform/max/render/lights.h"
#include "platform/max/render/stdmat.h"
#include "platform/max/refs/reftargcontainer.h"
#include "platform/max/render/camera.h"
#include "platform/max/shapes/nurbs.h"
#include "platform/max/shapes/shapeobject.h"
#include "platform/max/testing/testmodifiers.h"
#include "platform/max/testing/testparticles.h"

namespace {

template <class T>
void* Make(BOOL)
{
    return new T();
}

}  // namespace

void AddHostClasses(DllDir& directory)
{
    static HostClassDesc tri("Editable Mesh", "TriObject", GEOMOBJECT_CLASS_ID, triObjectClassID, Make<TriObject>);
    static HostClassDesc poly("Editable Poly", "PolyObject", GEOMOBJECT_CLASS_ID, polyObjectClassID, Make<PolyObject>);
    static HostClassDesc xref("XRef Object", "XRefObject", SYSTEM_CLASS_ID, XREFOBJ_CLASS_ID, Make<XRefObject>, "", 0);
    static HostClassDesc paint("VertexPaint", "VertexPaint", OSM_CLASS_ID, vertexPaintClassID, Make<VertexPaintModifier>);
    for (ClassDesc* desc : {static_cast<ClassDesc*>(GetSphereDesc()), static_cast<ClassDesc*>(GetBoxDesc()),
                            static_cast<ClassDesc*>(GetPlaneDesc()), static_cast<ClassDesc*>(&tri),
                            static_cast<ClassDesc*>(&poly), static_cast<ClassDesc*>(GetSplineShapeDesc()),
                            static_cast<ClassDesc*>(&xref), static_cast<ClassDesc*>(GetDerivedObjectDesc()),
                            static_cast<ClassDesc*>(&paint),
                            static_cast<ClassDesc*>(GetNURBSSetObjectDesc()),
                            static_cast<ClassDesc*>(testing_host::GetPassThroughModDesc()),
                            static_cast<ClassDesc*>(testing_host::GetOffsetModDesc()),
                            static_cast<ClassDesc*>(testing_host::GetTessellateModDesc()),
                            static_cast<ClassDesc*>(testing_host::GetTestParticlesDesc()),
                            static_cast<ClassDesc*>(GetRefTargContainerDesc()), GetDefaultXYZGenDesc(),
                            static_cast<ClassDesc*>(GetGravityWarpDesc()),
                            static_cast<ClassDesc*>(GetCameraDesc()),
                            GetStandardMaterialDesc(), GetMultiMaterialDesc(), GetCheckerTexmapDesc(), GetBitmapTexDesc(), GetLightClassDesc(OMNI_LGT), GetLightClassDesc(SPOT_LGT),
                            GetLightClassDesc(DIRECT_LGT), GetSkyLightClassDesc()})
        if (!directory.FindClass(desc->SuperClassID(), desc->ClassID()))
            directory.AddBuiltInClass(desc);
}
