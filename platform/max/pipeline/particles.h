#pragma once
// What plug-ins read of particle systems besides ParticleObject: the extension interface that
// answers the particle count, and the legacy particle table of the simple particle systems.

#include "platform/max/pipeline/object.h"
#include "platform/max/values/tab.h"

constexpr Interface_ID PARTICLEOBJECTEXT_INTERFACE(0x66C2429A, 0x38D60A0B);

class IParticleObjectExt {
public:
    virtual ~IParticleObjectExt() = default;
    virtual int NumParticles() = 0;
};

// The interface as GetInterface(Interface_ID) hands it out, and back.
inline BaseInterface* AsBaseInterface(IParticleObjectExt* ext) { return reinterpret_cast<BaseInterface*>(ext); }
inline IParticleObjectExt* GetParticleObjectExtInterface(Animatable* anim)
{
    return anim ? reinterpret_cast<IParticleObjectExt*>(anim->GetInterface(PARTICLEOBJECTEXT_INTERFACE)) : nullptr;
}

// The legacy table: one entry per particle, filled at the last update.
class ParticleSys {
public:
    int Count() const { return points.Count(); }
    Tab<Point3> points;
    Tab<Point3> vels;
    Tab<TimeValue> ages;
};

class SimpleParticle : public ParticleObject {
public:
    ParticleSys parts;
};
