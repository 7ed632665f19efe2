"""Hanging rods built from strand points: the points become particles, each segment an oriented
elaston whose rotation comes from CosseratOrientationsFromPositions, and Cosserat stretch-shear and
bend-twist constraints tie them together. The rods fall under gravity from their fixed roots; the
tips are printed after each second. The tips must have fallen and every segment must keep its
length within 5 %."""

import math

import tavrin_zelk as zelk

PI = zelk.ParticleInformation
CI = zelk.ConstraintInformation

STRANDS = 4
POINTS = 12
SEGMENT = 0.02
STEPS_PER_SECOND = 30
SECONDS = 3


def strand_points(strand):
    """A strand that leaves its root sideways and curls: gravity pulls it down."""
    root = zelk.Vector3(0.1 * strand, 0, 0)
    points = [root]
    for i in range(1, POINTS):
        angle = 0.15 * i
        step = zelk.Vector3(math.cos(angle), 0, math.sin(angle)) * SEGMENT
        points.append(points[-1] + step)
    return points


def build_rod(solver, points):
    point_ids = []
    records = [zelk.ParticleDescription(x=p, mass=0.0 if i == 0 else 0.001, radius=0.005)
               for i, p in enumerate(points)]
    solver.CreateParticles(records, PI.Position | PI.Mass | PI.Radius, point_ids)

    orientations = zelk.CosseratOrientationsFromPositions(points)
    elaston_ids = []
    elastons = [zelk.ParticleDescription(x=(points[i] + points[i + 1]) * 0.5, mass=0.001, radius=0.005,
                                         type=zelk.ParticleType.PBD_Elaston, rotation=q, inertia=[1e-6] * 3)
                for i, q in enumerate(orientations)]
    solver.CreateParticles(elastons, PI.All, elaston_ids)

    constraints = [zelk.ConstraintDescription(type=zelk.ConstraintType.PBD_ElastonStretchShear,
                                              particleIds=[point_ids[i], point_ids[i + 1], elaston_ids[i]],
                                              stiffness=1.0)
                   for i in range(len(elaston_ids))]
    constraints += [zelk.ConstraintDescription(type=zelk.ConstraintType.PBD_ElastonBendTwist,
                                               particleIds=[elaston_ids[i], elaston_ids[i + 1]], stiffness=0.5)
                    for i in range(len(elaston_ids) - 1)]
    solver.CreateConstraints(constraints, CI.Type | CI.ParticleIds | CI.Stiffness)
    return point_ids


def main():
    solver = zelk.Solver()
    # Light points against stiff orientations converge slowly: at 40 position iterations the
    # segments still hang up to a third longer, at 200 within a few percent.
    params = solver.GetParameters()
    params.positionIterCount = 200
    solver.SetParameters(params)
    rods = [build_rod(solver, strand_points(s)) for s in range(STRANDS)]
    tips = [ids[-1] for ids in rods]
    everything = solver.GetAllParticles()
    # The roots stay where they are; gravity acts on the rest.
    movable = solver.SelectParticles(everything, lambda d: d.mass != 0, PI.Mass)
    tip_set = solver.SelectParticles(everything, lambda d: d.id in tips, PI.Id)
    dt = 1.0 / STEPS_PER_SECOND
    for second in range(1, SECONDS + 1):
        for _ in range(STEPS_PER_SECOND):
            solver.UpdateParticles_Acceleration(movable, zelk.Vector3(0, 0, -9.81), dt)
            solver.Step(dt)
        positions = [d.x for d in solver.GetParticleInformation(tip_set, PI.Position)]
        print("after %d s: %s" % (second, "  ".join(str(p) for p in positions)))
    for p in positions:
        if not all(math.isfinite(c) for c in p):
            raise SystemExit("a tip left the finite range")
        if p[2] > -0.1:
            raise SystemExit("a tip did not fall")
    points = solver.SelectParticles(everything, lambda d: any(d.id in ids for ids in rods), PI.Id)
    at = {d.id: d.x for d in solver.GetParticleInformation(points, PI.Id | PI.Position)}
    for ids in rods:
        for a, b in zip(ids, ids[1:]):
            length = math.sqrt((at[b] - at[a]).LengthSquared())
            if abs(length - SEGMENT) > 0.05 * SEGMENT:
                raise SystemExit("a segment of %.5f instead of %.5f" % (length, SEGMENT))


if __name__ == "__main__":
    main()
