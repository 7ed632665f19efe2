/*
 * Computes particles from their index, the time and the block's values alone, so any time can be
 * asked for in any order with the same answer. AgeAt and PositionAt hold the formulas. Eval fills
 * the legacy table from them directly, while the public queries add one to a counter first, so
 * evaluating the object does not disturb the counts a test reads.
 */
#include "platform/max/testing/testparticles.h"

#include "platform/max/core/hostclassdesc.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/refs/remapdir.h"

namespace testing_host {

namespace testparticles_detail {

// The class has two bases and void* forgets the type, so the pointer is turned into an Object*
// first; whoever casts it back to Object* then gets the right address.
void* MakeTestParticles(BOOL loading) { return static_cast<Object*>(new TestParticles(loading == TRUE)); }

ParamBlockDesc2* TestParticlesBlock()
{
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, GetTestParticlesDesc(), P_AUTO_CONSTRUCT, 0);
        d->AddParam(particles_count, "count", TYPE_INT, P_ANIMATABLE, 0).Default(10).Range(0, 1000000);
        d->AddParam(particles_birthStep, "birthStep", TYPE_TIMEVALUE, 0, 0).Default(160);
        d->AddParam(particles_life, "life", TYPE_TIMEVALUE, 0, 0).Default(3200);
        d->AddParam(particles_speed, "speed", TYPE_FLOAT, P_ANIMATABLE, 0).Default(10.0f);
        d->AddParam(particles_curl, "curl", TYPE_FLOAT, P_ANIMATABLE, 0).Default(2.0f);
        d->AddParam(particles_spacing, "spacing", TYPE_FLOAT, P_ANIMATABLE, 0).Default(1.0f);
        d->AddParam(particles_extension, "extension", TYPE_BOOL, 0, 0).Default(1);
        return d;
    }();
    return desc;
}

}  // namespace testparticles_detail

ClassDesc2* GetTestParticlesDesc()
{
    static HostClassDesc desc("Test Particles", "TestParticles", GEOMOBJECT_CLASS_ID, kTestParticlesClassID,
                              testparticles_detail::MakeTestParticles, "Testing", 0);
    return &desc;
}

TestParticles::TestParticles(bool loading)
{
    testparticles_detail::TestParticlesBlock();
    if (!loading)
        GetTestParticlesDesc()->MakeAutoParamBlocks(this);
}

void TestParticles::SetReference(int i, RefTargetHandle target)
{
    if (i == 0)
        pblock = static_cast<IParamBlock2*>(target);
}

Animatable* TestParticles::SubAnim(int i) { return i == 0 ? pblock : nullptr; }

ReferenceTarget* TestParticles::Clone(RemapDir& remap)
{
    auto* clone = new TestParticles(true);
    // Entered before the block is cloned, so that a reference leading back to this object finds
    // the clone instead of making a second one.
    remap.AddEntry(this, clone);
    clone->ReplaceReference(0, remap.CloneRef(pblock));
    if (clone->pblock)
        clone->pblock->SetOwner(clone);
    BaseClone(this, clone, remap);
    return clone;
}

ObjectState TestParticles::Eval(TimeValue t)
{
    // The legacy table holds every particle, alive or not, as the simple systems keep it.
    const int n = NumParticles();
    parts.points.SetCount(n);
    parts.vels.SetCount(n);
    parts.ages.SetCount(n);
    for (int i = 0; i < n; ++i) {
        parts.points[i] = PositionAt(t, i);
        parts.ages[i] = AgeAt(t, i);
    }
    return ObjectState(this);
}

BaseInterface* TestParticles::GetInterface(Interface_ID id)
{
    // With the extension off, or no block, the request goes to the base class, which leaves
    // callers the legacy table.
    if (id == PARTICLEOBJECTEXT_INTERFACE && pblock && pblock->GetInt(particles_extension) != 0)
        return AsBaseInterface(static_cast<IParticleObjectExt*>(this));
    return SimpleParticle::GetInterface(id);
}

int TestParticles::NumParticles() { return pblock ? pblock->GetInt(particles_count) : 0; }

TimeValue TestParticles::ParticleAge(TimeValue t, int i)
{
    ++ageQueries;
    return AgeAt(t, i);
}

// Gives -1 for a particle that is unborn, dead or out of range. With a step of 160 and a life of
// 3200, particle 2 is born at 320 with age 0, is still alive at 3520 with age 3200, and gives -1
// from 3521 on.
TimeValue TestParticles::AgeAt(TimeValue t, int i)
{
    if (!pblock || i < 0 || i >= NumParticles())
        return -1;
    const TimeValue birth = static_cast<TimeValue>(i) * pblock->GetInt(particles_birthStep);
    const TimeValue life = pblock->GetInt(particles_life);
    if (t < birth || (life > 0 && t - birth > life))
        return -1;
    return t - birth;
}

TimeValue TestParticles::ParticleLife(TimeValue, int) { return pblock ? pblock->GetInt(particles_life) : -1; }

Point3 TestParticles::ParticlePosition(TimeValue t, int i)
{
    ++positionQueries;
    return PositionAt(t, i);
}

// Before birth the age is held at 0, so the particle waits at its start; after death it keeps
// moving, as life is not looked at. With the defaults, particle 1 at tick 4960 is one second old
// and sits at (1 + 2, 0, 10).
Point3 TestParticles::PositionAt(TimeValue t, int i)
{
    if (!pblock || i < 0 || i >= NumParticles())
        return Point3(0.0f, 0.0f, 0.0f);
    const TimeValue birth = static_cast<TimeValue>(i) * pblock->GetInt(particles_birthStep);
    const float s = static_cast<float>(t - birth) / static_cast<float>(TIME_TICKSPERSEC);
    const float age = s < 0.0f ? 0.0f : s;
    return Point3(static_cast<float>(i) * pblock->GetFloat(particles_spacing) + pblock->GetFloat(particles_curl) * age * age,
                  0.0f, pblock->GetFloat(particles_speed) * age);
}

// Needs the block, so not for an object made with loading set until its reference 0 is filled.
// Speed, curl and spacing stay as they were.
void TestParticles::Configure(int count, TimeValue birthStep, TimeValue life, bool extension)
{
    pblock->SetValue(particles_count, 0, count);
    pblock->SetValue(particles_birthStep, 0, birthStep);
    pblock->SetValue(particles_life, 0, life);
    pblock->SetValue(particles_extension, 0, extension ? 1 : 0);
}

}  // namespace testing_host
