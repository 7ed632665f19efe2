/*
 * Turns the particle system coming up the stack into a guides object. An evaluation samples the
 * particle paths, loads them and the parameters into the builder member, puts a new guides object
 * into the object state, then fills it in two stages: structure first, points last. The strand
 * data set in between depends on the counts from the first stage. The busy member stops the
 * evaluation from re-entering itself while sampling moves the scene time.
 */
#include "plugins/autodesk/max/kavrilon/private/guidesfromparticlesmodifier.h"

#include <vector>

#include "platform/max/core/inode.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"
#include "plugins/autodesk/max/kavrilon/private/particlesampling.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodeskmaxtypes.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace guidesfromparticles_detail {

// Cleared on every way out of an evaluation.
class BusyFlag {
public:
    // Sets the flag without testing it, so the caller must check for a running evaluation before
    // constructing the guard.
    explicit BusyFlag(bool& flag) : flag_(flag) { flag_ = true; }
    ~BusyFlag() { flag_ = false; }
    // A copy would clear the flag when it died, while the first guard was still in use.
    BusyFlag(const BusyFlag&) = delete;
    BusyFlag& operator=(const BusyFlag&) = delete;

private:
    bool& flag_;
};

}  // namespace guidesfromparticles_detail

// The descriptor is built once, on the first call, and is never deleted, so the returned reference
// stays good for the rest of the process.
ParamBlockDesc2& GuidesFromParticlesModifier::BlockDescription()
{
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(ClassRow), P_AUTO_CONSTRUCT | P_AUTO_UI, 0);
        d->AddMap({0, 502, 582, 4000, nullptr});
        // A percentage of the sampled paths, not a number of hairs, hence the range of 0 to 100.
        d->AddParam(Parameter_HairsCount, "hairsCount", TYPE_INT, P_ANIMATABLE, 466)
            .Default(100).Range(0, 100).Spinner(EDITTYPE_INT, 1442, 1443, 1.0f);
        // Two is the least that makes a strand: a root and a tip.
        d->AddParam(Parameter_PointsPerStrand, "pointsPerStrand", TYPE_INT, P_ANIMATABLE, 467)
            .Default(10).Range(2, 999999999).Spinner(EDITTYPE_INT, 1445, 1446, 1.0f);
        d->AddParam(Parameter_StartTime, "startTime", TYPE_TIMEVALUE, P_ANIMATABLE, 578)
            .Default(0).Range(-999999, 999999).Spinner(EDITTYPE_TIME, 1449, 1450, 1.0f);
        // Times are in ticks, 4800 to the second, so the default of 10000 is about 2.08 seconds,
        // or 62.5 frames at 30 frames per second.
        d->AddParam(Parameter_EndTime, "endTime", TYPE_TIMEVALUE, P_ANIMATABLE, 579)
            .Default(10000).Range(-999999, 999999).Spinner(EDITTYPE_TIME, 1451, 1452, 1.0f);
        return d;
    }();
    return *desc;
}

GuidesFromParticlesModifier::GuidesFromParticlesModifier(bool) : GenerationModifier(ClassRow, BlockDescription()) {}

GuidesFromParticlesModifier::~GuidesFromParticlesModifier() = default;

const std::map<std::string, int32_t>& GuidesFromParticlesModifier::GetParameterNameMap() const
{
    static const std::map<std::string, int32_t> names = MakeParameterNameMap({
        {"hairsCount", Parameter_HairsCount},
        {"pointsPerStrand", Parameter_PointsPerStrand},
        {"startTime", Parameter_StartTime},
        {"endTime", Parameter_EndTime},
    });
    return names;
}

void GuidesFromParticlesModifier::Evaluate(TimeValue t, ModContext&, ObjectState* os, INode*)
{
    using namespace guidesfromparticles_detail;
    // Sampling moves the scene time, which can ask for this evaluation again.
    if (busy)
        return;
    // Taken after the busy test and before the first early return, so that each later exit clears
    // the flag again.
    BusyFlag flag(busy);
    if (!os || !os->obj || !pblock)
        return;
    // Stays identity when no node is found for this modifier.
    Matrix34 objectTransform = Matrix34::Identity();
    if (INode* node = GetNode(this))
        objectTransform = ToMatrix34(node->GetObjectTM(t));
    // Any other kind of object passes up the stack unchanged.
    ParticleObject* particles = AsParticleSystem(os->obj);
    if (!particles)
        return;

    // A single instant: the result holds for t alone, so another time needs a new evaluation.
    Interval valid(t, t);
    // Read once because it is used twice: it bounds the sampling here and the builder's age range
    // below.
    const int32_t endAge = pblock->GetInt(Parameter_EndTime, t);
    std::vector<Tavrin::Plugins::Kavrilon::ParticlePath> paths;
    SampleParticlePaths(particles, t, endAge, paths);
    // The builder outlives the evaluation, so its source and settings are overwritten every time.
    // Indexing needs it to hold at least one source already.
    auto& source = builder.GetSources()[0];
    source.paths = std::move(paths);
    source.sourceTransform = objectTransform;
    source.referenceTransform = objectTransform;
    builder.SetNeedsUpdate(true);
    builder.SetHairCount(pblock->GetInt(Parameter_HairsCount, t));
    builder.SetPointsPerStrand(pblock->GetInt(Parameter_PointsPerStrand, t));
    builder.SetStartTime(pblock->GetInt(Parameter_StartTime, t));
    builder.SetEndTime(endAge);

    GuidesObject* output = CreateGuidesObject();
    if (!output)
        return;
    // From here on a failure frees the new object (the frame's catch puts the input back).
    os->obj = output;
    Guides& guides = output->GetOwnGuides();
    // Must come before the strand and point counts are read below, since the arrays are sized from
    // them.
    builder.BuildStructure(guides);
    guides.SetUsesPerStrandTransformations(true);
    guides.SetUsesSurfaceDependency(true);
    guides.SetUsesStrandTopology(true);
    guides.SetStrandChannelCount(IHair::StrandDataType::PerVertex, 1);
    guides.SetStrandChannelCount(IHair::StrandDataType::PerStrand, 1);
    const int32_t strands = guides.GetStrandCount();
    const int32_t points = guides.GetGlobalStrandPointCount();
    std::vector<Tavrin::Kavrilon::StrandTopology> topologies(static_cast<size_t>(strands));
    // Strands lie end to end with equal point counts. With 10 points each, strand 0 starts at
    // point 0 and strand 3 at point 30.
    for (int32_t i = 0; i < strands; ++i)
        topologies[static_cast<size_t>(i)] = {i * points, points};
    // Particles supply no surface mesh, yet surface dependency is switched on above, so every
    // strand gets the same position on face 0.
    MeshSurfacePosition onFaceZero;
    onFaceZero.faceIndex = 0;
    const std::vector<MeshSurfacePosition> positions(static_cast<size_t>(strands), onFaceZero);
    const std::vector<float> zeros(static_cast<size_t>(strands), 0.0f);
    // Identity makes each strand's own space the same as object space.
    const std::vector<Matrix34> identities(static_cast<size_t>(strands), Matrix34::Identity());
    // With no strands the vectors are empty and there is nothing to write, so the setters are
    // skipped.
    if (strands > 0) {
        guides.SetStrandTopologies(0, strands, topologies.data());
        guides.SetSurfaceDependencies(0, strands, positions.data());
        guides.SetStrandChannelData(IHair::StrandDataType::PerStrand, 0, 0, strands, zeros.data());
        guides.SetStrandToObjectTransforms(0, strands, identities.data());
    }
    guides.ValidateVertexStrandIndices();
    // Runs once the topology and strand transforms are in place, and takes the same object
    // transform the source was given.
    builder.BuildPoints(guides, objectTransform);
    // Every listed channel gets the one-instant interval, so none of them keeps the object cached
    // past t.
    for (int channel : {GEOM_CHAN_NUM, TOPO_CHAN_NUM, TEXMAP_CHAN_NUM, SELECT_CHAN_NUM, SUBSEL_TYPE_CHAN_NUM, DISP_ATTRIB_CHAN_NUM})
        output->SetChannelValidity(channel, valid);
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
