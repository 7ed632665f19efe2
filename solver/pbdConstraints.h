#pragma once
// The position-based constraints of the PBD model. Each projection writes only the positions of the
// particles in m_bodies, the rotations named by m_orientations and its own multipliers, which is what
// lets the constraints of one group run on several threads without locks. Compliant (XPBD) forms use
// their compliance as it is: no time step enters a projection.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "nativetools/parallel.h"
#include "nativetools/span.h"
#include "solver/pbdParticleModel.h"

namespace Tavrin::Zelk::PBD {

using ParticleIds = std::array<uint32_t, 4>;

class Constraint {
public:
    virtual ~Constraint() = default;
    virtual int32_t GetType() const = 0;
    virtual bool updateConstraint(ParticleSimulationModel&) { return true; }
    // False when the projection was skipped; nothing is changed then.
    virtual bool solvePositionConstraint(ParticleSimulationModel& model) = 0;
    virtual bool solveVelocityConstraint(ParticleSimulationModel&) { return true; }
    virtual void ResetLambda() {}
    virtual void SetStiffness(const Vector3& stiffness, uint32_t iterationCount) = 0;
    // The stiffness as given, never the corrected one or the compliance.
    virtual Vector3 GetStiffness() const = 0;
    // The multiplier accumulated during the last step; 0 for the PBD forms.
    virtual float GetForce() const { return 0.0f; }

    std::vector<uint32_t> m_bodies;
    std::vector<uint32_t> m_orientations;
};

class ScalarConstraint : public Constraint {
public:
    // The stiffness that gives the effect of k after n sweeps: 1 - (1 - k')^n = k, k clamped to [0, 1].
    static float CorrectStiffness(float k, uint32_t n);
    void SetStiffness(const Vector3& stiffness, uint32_t iterationCount) override;
    Vector3 GetStiffness() const override { return {m_stiffness, m_stiffness, m_stiffness}; }

    float m_stiffness = 0.0f;
    float m_correctedStiffness = 0.0f;
};

class VectorConstraint : public Constraint {
public:
    static Vector3 CorrectStiffness(const Vector3& k, uint32_t n);
    // Only stiffness.x is taken, for all three components.
    void SetStiffness(const Vector3& stiffness, uint32_t iterationCount) override;
    Vector3 GetStiffness() const override { return m_stiffness; }

    // (xb - xa) / L = d3(q).
    bool SolveStretchShear(ParticleSimulationModel& model, uint32_t a, uint32_t b, uint32_t orientation,
                           float restLength) const;
    // conj(qa) qb = the rest Darboux vector.
    bool SolveBendTwist(ParticleSimulationModel& model, uint32_t a, uint32_t b, const Quaternion& restDarboux) const;

    Vector3 m_stiffness{};
    Vector3 m_correctedStiffness{};
};

class CompliantScalarConstraint : public Constraint {
public:
    // A stiffness of 0 or below gives compliance 0: rigid.
    void SetStiffness(const Vector3& stiffness, uint32_t iterationCount) override;
    Vector3 GetStiffness() const override { return {m_stiffness, m_stiffness, m_stiffness}; }
    void ResetLambda() override { m_lambda = 0.0f; }
    float GetForce() const override { return Multiplier(); }
    // The step's multiplier: the flat projection's copy while one projects this constraint (its
    // sweeps do not write m_lambda back), m_lambda otherwise.
    float Multiplier() const { return m_flatLambda ? *m_flatLambda : m_lambda; }

    float m_stiffness = 0.0f;
    float m_compliance = 0.0f;
    float m_lambda = 0.0f;

private:
    friend class FlatProjection;
    const float* m_flatLambda = nullptr;
};

class CompliantVectorConstraint : public Constraint {
public:
    // Per component (1 / k, or 0 for k <= 0) / 50.
    void SetStiffness(const Vector3& stiffness, uint32_t iterationCount) override;
    Vector3 GetStiffness() const override { return m_stiffness; }
    void ResetLambda() override { m_lambda = {0.0f, 0.0f, 0.0f}; }
    float GetForce() const override;
    // As CompliantScalarConstraint::Multiplier, per component.
    Vector3 Multiplier() const;

    bool SolveCompliantStretchShear(ParticleSimulationModel& model, uint32_t a, uint32_t b, uint32_t orientation,
                                    float restLength);
    bool SolveCompliantBendTwist(ParticleSimulationModel& model, uint32_t a, uint32_t b,
                                 const Quaternion& restDarboux);

    Vector3 m_stiffness{};
    Vector3 m_compliance{};
    Vector3 m_lambda{};

private:
    friend class FlatProjection;
    // The three components' places in the flat projection's columns, or null.
    const float* m_flatLambda[3] = {nullptr, nullptr, nullptr};
};

// conj(qa) qb, negated when that lies nearer to -reference.
Quaternion AlignedDarboux(const Quaternion& qa, const Quaternion& qb, const Quaternion& reference);
// conj(qa) qb minus the rest value, or plus it when -rest is nearer.
Quaternion DarbouxDeviation(const Quaternion& qa, const Quaternion& qb, const Quaternion& rest);

class DistanceConstraint : public ScalarConstraint {
public:
    int32_t GetType() const override { return ConstraintType_PBD_Distance; }
    virtual bool initConstraint(ParticleSimulationModel& model, const ParticleIds& ids, const Vector3& stiffness,
                                uint32_t iterationCount);
    // |x1 - x0| = rest length.
    bool solvePositionConstraint(ParticleSimulationModel& model) override;
    float m_restLength = 0.0f;
};

class BendingConstraint : public ScalarConstraint {
public:
    int32_t GetType() const override { return ConstraintType_PBD_Bending; }
    virtual bool initConstraint(ParticleSimulationModel& model, const ParticleIds& ids, const Vector3& stiffness,
                                uint32_t iterationCount);
    // (cos angle at p1 - rest cosine)^2 = 0.
    bool solvePositionConstraint(ParticleSimulationModel& model) override;
    float m_restCosine = 0.0f;
};

class CompliantDistanceConstraint : public CompliantScalarConstraint {
public:
    int32_t GetType() const override { return ConstraintType_XPBD_Distance; }
    virtual bool initConstraint(ParticleSimulationModel& model, const ParticleIds& ids, const Vector3& stiffness);
    bool solvePositionConstraint(ParticleSimulationModel& model) override;
    float m_restLength = 0.0f;
};

class CompliantBendingConstraint : public CompliantScalarConstraint {
public:
    int32_t GetType() const override { return ConstraintType_XPBD_Bending; }
    virtual bool initConstraint(ParticleSimulationModel& model, const ParticleIds& ids, const Vector3& stiffness,
                                uint32_t iterationCount);
    // cos angle at p1 - rest cosine = 0.
    bool solvePositionConstraint(ParticleSimulationModel& model) override;
    void SetStiffness(const Vector3& stiffness, uint32_t iterationCount) override;
    float m_restCosine = 0.0f;
};

// Tension and compression compliances, and a rest length that is a factor of the length at creation.
class CompliantDistanceConstraintExtended : public Constraint {
public:
    int32_t GetType() const override { return ConstraintType_XPBD_DistanceX; }
    virtual bool initConstraint(ParticleSimulationModel& model, const ParticleIds& ids, const Vector3& stiffness);
    bool solvePositionConstraint(ParticleSimulationModel& model) override;
    // The rest length follows the new factor; after a factor of 0 it is measured again.
    void SetStiffness(const Vector3& stiffness, uint32_t iterationCount) override;
    Vector3 GetStiffness() const override { return m_stiffness; }
    void ResetLambda() override { m_lambda = 0.0f; }
    float GetForce() const override { return m_lambda; }

    Vector3 m_stiffness{};
    float m_tensionCompliance = 0.0f;
    float m_compressionCompliance = 0.0f;
    float m_lambda = 0.0f;
    float m_restLength = 0.0f;

private:
    // Where the rest length is measured again when the previous factor was 0.
    const ParticleSimulationModel* m_model = nullptr;
};

class StretchShearConstraint : public VectorConstraint {
public:
    int32_t GetType() const override { return ConstraintType_PBD_StretchShear; }
    virtual bool initConstraint(ParticleSimulationModel& model, const ParticleIds& ids, uint32_t orientation,
                                const Vector3& stiffness, uint32_t iterationCount);
    bool solvePositionConstraint(ParticleSimulationModel& model) override;
    float m_restLength = 0.0f;
};

class BendTwistConstraint : public VectorConstraint {
public:
    int32_t GetType() const override { return ConstraintType_PBD_BendTwist; }
    virtual bool initConstraint(ParticleSimulationModel& model, const ParticleIds& ids, uint32_t first,
                                uint32_t second, const Vector3& stiffness, uint32_t iterationCount);
    bool solvePositionConstraint(ParticleSimulationModel& model) override;
    Quaternion m_restDarboux = kIdentityRotation;
};

class CompliantStretchShearConstraint : public CompliantVectorConstraint {
public:
    int32_t GetType() const override { return ConstraintType_XPBD_StretchShear; }
    virtual bool initConstraint(ParticleSimulationModel& model, const ParticleIds& ids, uint32_t orientation,
                                const Vector3& stiffness, uint32_t iterationCount);
    bool solvePositionConstraint(ParticleSimulationModel& model) override;
    float m_restLength = 0.0f;
};

class CompliantBendTwistConstraint : public CompliantVectorConstraint {
public:
    int32_t GetType() const override { return ConstraintType_XPBD_BendTwist; }
    virtual bool initConstraint(ParticleSimulationModel& model, const ParticleIds& ids, uint32_t first,
                                uint32_t second, const Vector3& stiffness, uint32_t iterationCount);
    bool solvePositionConstraint(ParticleSimulationModel& model) override;
    Quaternion m_restDarboux = kIdentityRotation;
};

// The segment p0-p1 follows the orientation of the elaston p2.
class ElastonStretchShearConstraint : public VectorConstraint {
public:
    int32_t GetType() const override { return ConstraintType_PBD_ElastonStretchShear; }
    virtual bool initConstraint(ParticleSimulationModel& model, const ParticleIds& ids, const Vector3& stiffness,
                                uint32_t iterationCount);
    bool solvePositionConstraint(ParticleSimulationModel& model) override;
    float m_restLength = 0.0f;
};

class CompliantElastonStretchShearConstraint : public CompliantVectorConstraint {
public:
    int32_t GetType() const override { return ConstraintType_XPBD_ElastonStretchShear; }
    virtual bool initConstraint(ParticleSimulationModel& model, const ParticleIds& ids, const Vector3& stiffness,
                                uint32_t iterationCount);
    bool solvePositionConstraint(ParticleSimulationModel& model) override;
    float m_restLength = 0.0f;
};

class ElastonBendTwistConstraint : public VectorConstraint {
public:
    int32_t GetType() const override { return ConstraintType_PBD_ElastonBendTwist; }
    virtual bool initConstraint(ParticleSimulationModel& model, const ParticleIds& ids, const Vector3& stiffness,
                                uint32_t iterationCount);
    bool solvePositionConstraint(ParticleSimulationModel& model) override;
    Quaternion m_restDarboux = kIdentityRotation;
};

class CompliantElastonBendTwistConstraint : public CompliantVectorConstraint {
public:
    int32_t GetType() const override { return ConstraintType_XPBD_ElastonBendTwist; }
    virtual bool initConstraint(ParticleSimulationModel& model, const ParticleIds& ids, const Vector3& stiffness,
                                uint32_t iterationCount);
    bool solvePositionConstraint(ParticleSimulationModel& model) override;
    Quaternion m_restDarboux = kIdentityRotation;
};

// The director comes from the relative rotation of the two elastons.
class ElastonStretchShearConstraint2 : public VectorConstraint {
public:
    int32_t GetType() const override { return ConstraintType_PBD_ElastonStretchShear2; }
    virtual bool initConstraint(ParticleSimulationModel& model, const ParticleIds& ids, const Vector3& stiffness,
                                uint32_t iterationCount);
    bool solvePositionConstraint(ParticleSimulationModel& model) override;
    float m_restLength = 0.0f;
};

// Stretch-shear and bend-twist of two elastons in one projection.
class ElastonCosseratConstraint : public VectorConstraint {
public:
    int32_t GetType() const override { return ConstraintType_PBD_ElastonCosserat; }
    virtual bool initConstraint(ParticleSimulationModel& model, const ParticleIds& ids, const Vector3& stiffness,
                                uint32_t iterationCount);
    bool solvePositionConstraint(ParticleSimulationModel& model) override;
    float m_restLength = 0.0f;
    Quaternion m_restDarboux = kIdentityRotation;
    Quaternion m_restFrame = kIdentityRotation;
};

// Four particles kept near a rigid motion of their rest shape.
class ShapeMatchingConstraint : public ScalarConstraint {
public:
    ShapeMatchingConstraint();
    bool initConstraint(ParticleSimulationModel& model, Span<const uint32_t> particleIds, const Vector3& stiffness,
                        uint32_t iterationCount);
    bool solvePositionConstraint(ParticleSimulationModel& model) override;

    Vector3 m_restCentre{};
    Matrix3 m_restMomentInverse{};
    std::vector<float> m_inverseMasses;
    std::vector<Vector3> m_restPositions;
    std::vector<Vector3> m_currentPositions;
    std::vector<Vector3> m_corrections;
    std::vector<uint32_t> m_shareCounts;
};

class ShapeMatchingConstraint4 : public ShapeMatchingConstraint {
public:
    int32_t GetType() const override { return ConstraintType_PBD_ShapeMatching; }
};

// As shape matching, with each elaston's rotation in the moment matrices and turned toward the fit.
class ElastonShapeMatchingConstraint : public ScalarConstraint {
public:
    ElastonShapeMatchingConstraint();
    bool initConstraint(ParticleSimulationModel& model, Span<const uint32_t> particleIds, const Vector3& stiffness,
                        uint32_t iterationCount);
    bool solvePositionConstraint(ParticleSimulationModel& model) override;

    Vector3 m_restCentre{};
    Matrix3 m_restMomentInverse{};
    std::vector<float> m_inverseMasses;
    std::vector<Vector3> m_restPositions;
    std::vector<Vector3> m_currentPositions;
    std::vector<uint32_t> m_shareCounts;
};

class ElastonShapeMatchingConstraint4 : public ElastonShapeMatchingConstraint {
public:
    int32_t GetType() const override { return ConstraintType_PBD_ElastonShapeMatching; }
};

// ParallelFor over [0, count) in pieces of piece elements, so that each chunk the task library
// hands a worker carries enough light elements to be worth its hand-off; body(begin, end).
template <class Body>
void ParallelForInPieces(uint32_t count, uint32_t piece, Body&& body)
{
    const auto at = [&](uint32_t k) { return uint32_t(std::min<uint64_t>(uint64_t(k) * piece, count)); };
    ParallelFor(uint32_t((uint64_t(count) + piece - 1) / piece), [&](uint32_t first, uint32_t last) {
        body(at(first), at(last));
    }, false);
}

// One sweep's projections with the common types copied out of their objects into columns, run
// group by group in tight loops, several constraints at a time in vector lanes (pbdFlatLanes.h);
// every other type goes through its object. No two constraints of a group share a particle or an
// orientation, so projecting a group type by type gives the same bits. The objects stay the owners
// of their values: Build copies them. The compliant forms' multipliers stay in the columns, read
// through each copied object's Multiplier and GetForce: written back into hundreds of thousands of
// scattered objects every step, they cost as much as a sweep.
class FlatProjection {
public:
    // The kinds a group projects one after the other: the eight copied ones and the objects.
    static constexpr size_t kKinds = 9;

    FlatProjection();
    ~FlatProjection();
    FlatProjection(const FlatProjection&) = delete;
    FlatProjection& operator=(const FlatProjection&) = delete;

    void Build(const std::vector<std::unique_ptr<Constraint>>& constraints, const std::vector<std::vector<uint32_t>>& groups);
    // The multipliers of the copied compliant constraints start again at 0 (the rod kinds' in their
    // first sweep).
    void ResetMultipliers();
    // The step's inverse masses and inertias, and what the projections make of them alone; once a
    // step, before the sweeps (the client may change a mass between steps).
    void TakeInverseMasses(const ParticleSimulationModel& model);
    // One group, its loops split over the workers; first: the step's first sweep (the constraints
    // kept in their objects reset their multipliers then).
    void ProjectGroup(size_t group, ParticleSimulationModel& model, bool first);
    // The step's sweeps, group by group: as ProjectGroup for each, or run by run where the copy
    // falls into runs that share nothing (see Store), with the same bits.
    void ProjectSweeps(ParticleSimulationModel& model, uint32_t sweeps);
    size_t GroupCount() const;
    // The constraints projected through their objects, group by group; the copied kinds have
    // nothing to update or to solve on velocities.
    const std::vector<Constraint*>& Objects() const;

private:
    // A range [begin, end) in one kind's columns, per kind in the order a group projects them.
    struct Range {
        uint32_t begin = 0, end = 0;
    };
    static void Detach(Constraint& c);
    void Attach();
    // serial: on the calling thread, as one run does.
    void ProjectRanges(const std::array<Range, kKinds>& ranges, ParticleSimulationModel& model, bool first,
                       bool serial);

    struct Store;
    std::unique_ptr<Store> store_;
};

}  // namespace Tavrin::Zelk::PBD
