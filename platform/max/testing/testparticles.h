#pragma once
// A deterministic particle system for tests (made by its internal name, "TestParticles"), set by its parameter block: particle j is born at
// j × "birthStep", lives "life" ticks (never dying when "life" is 0 or less), starts at
// (j × "spacing", 0, 0) and after s seconds of age sits at start + ("curl" × s², 0, "speed" × s).
// With "extension" on it answers its count through the particle extension interface, otherwise
// only through its legacy particle table. It counts the queries it answers, so tests can see
// whether a caller sampled it again.

#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pipeline/particles.h"

namespace testing_host {

constexpr Class_ID kTestParticlesClassID(0x7E570201, 0x7E570202);

enum TestParticlesParam : ParamID {
    particles_count = 0,
    particles_birthStep = 1,
    particles_life = 2,
    particles_speed = 3,
    particles_curl = 4,
    particles_spacing = 5,
    particles_extension = 6,
};

class TestParticles : public SimpleParticle, public IParticleObjectExt {
public:
    explicit TestParticles(bool loading = false);

    Class_ID ClassID() override { return kTestParticlesClassID; }
    void GetClassName(MSTR& name, bool = true) const override { name = "Test Particles"; }
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override { return i == 0 ? pblock : nullptr; }
    void SetReference(int i, RefTargetHandle target) override;
    int NumSubs() override { return 1; }
    Animatable* SubAnim(int i) override;
    int NumParamBlocks() override { return 1; }
    IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : nullptr; }
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, bool) override { return REF_SUCCEED; }
    ReferenceTarget* Clone(RemapDir& remap) override;

    ObjectState Eval(TimeValue t) override;
    using SimpleParticle::GetInterface;
    BaseInterface* GetInterface(Interface_ID id) override;

    int NumParticles() override;
    Point3 ParticlePosition(TimeValue t, int i) override;
    TimeValue ParticleAge(TimeValue t, int i) override;
    TimeValue ParticleLife(TimeValue t, int i) override;

    // Sets the block's values (a short way for tests).
    void Configure(int count, TimeValue birthStep, TimeValue life, bool extension = true);

    IParamBlock2* pblock = nullptr;
    int positionQueries = 0;
    int ageQueries = 0;

private:
    TimeValue AgeAt(TimeValue t, int i);
    Point3 PositionAt(TimeValue t, int i);
};

ClassDesc2* GetTestParticlesDesc();

}  // namespace testing_host
