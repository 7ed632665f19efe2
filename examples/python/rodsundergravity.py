"""Hanging rods built from strand points: the points become particles, each segment an oriented
elaston whose rotation comes from CosseratOrientationsFromPositions, and Cosserat stretch-shear and
bend-twist constraints tie them together. The rods fall under gravity from their fixed roots; the
tips are printed after each second. The tips must have fallen and every segment must keep its
length within 2 % at every step.

Position-based projection undoes each step's fall a fraction per iteration, so the stretch grows
with gravity's reach in one step (g dt^2, over half a 2 cm segment at 30 steps a second) and with
the segments in a chain; a stretch-shear projection also gives the segment's orientation its share
of the correction, which cannot shorten the segment (with an inertia of 1e-6 the points take only
55 % of the stretch each pass). At 30 steps a second even a plain distance chain hangs a third
longer after 20 iterations. Short steps are what keep length: eight solver steps per thirtieth of
a second at 40 iterations keep every segment within 1 %, where 200 iterations at 30 steps still
stretch by 10 %."""

import math

import tavrin_zelk as zelk

PI = zelk.ParticleInformation
CI = zelk.ConstraintInformation

STRANDS = 4
POINTS = 12
SEGMENT = 0.02
STEPS_PER_SECOND = 240
SECONDS = 3
TOLERANCE = 0.02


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
                                         type=zelk.ParticleType.PBD_Elaston, rotation=q, inertia=[1e-5] * 3)
                for i, q in enumerate(orientations)]
    solver.CreateParticles(elastons, PI.All, elaston_ids)

    constraints = [zelk.ConstraintDescription(type=zelk.ConstraintType.PBD_ElastonStretchShear,
                                              particleIds=[point_ids[i], point_ids[i + 1], elaston_ids[i]],
                                              stiffness=1.0)
                   for i in range(len(elaston_ids))]
    # A PBD stiffness acts once a step: at eight times the steps 0.05 bends the rods as 0.5 did.
    constraints += [zelk.ConstraintDescription(type=zelk.ConstraintType.PBD_ElastonBendTwist,
                                               particleIds=[elaston_ids[i], elaston_ids[i + 1]], stiffness=0.05)
                    for i in range(len(elaston_ids) - 1)]
    solver.CreateConstraints(constraints, CI.Type | CI.ParticleIds | CI.Stiffness)
    return point_ids


def worst_segment(solver, points, rods):
    """The largest relative change of a segment's length."""
    at = {d.id: d.x for d in solver.GetParticleInformation(points, PI.Id | PI.Position)}
    return max(abs(math.sqrt((at[b] - at[a]).LengthSquared()) / SEGMENT - 1)
               for ids in rods for a, b in zip(ids, ids[1:]))


def main():
    solver = zelk.Solver()
    params = solver.GetParameters()
    params.positionIterCount = 40
    solver.SetParameters(params)
    rods = [build_rod(solver, strand_points(s)) for s in range(STRANDS)]
    tips = [ids[-1] for ids in rods]
    everything = solver.GetAllParticles()
    # The roots stay where they are; gravity acts on the rest.
    movable = solver.SelectParticles(everything, lambda d: d.mass != 0, PI.Mass)
    tip_set = solver.SelectParticles(everything, lambda d: d.id in tips, PI.Id)
    points = solver.SelectParticles(everything, lambda d: any(d.id in ids for ids in rods), PI.Id)
    dt = 1.0 / STEPS_PER_SECOND
    longest = 0.0
    for second in range(1, SECONDS + 1):
        for _ in range(STEPS_PER_SECOND):
            solver.UpdateParticles_Acceleration(movable, zelk.Vector3(0, 0, -9.81), dt)
            solver.Step(dt)
            longest = max(longest, worst_segment(solver, points, rods))
        positions = [d.x for d in solver.GetParticleInformation(tip_set, PI.Position)]
        print("after %d s: %s" % (second, "  ".join(str(p) for p in positions)))
    for p in positions:
        if not all(math.isfinite(c) for c in p):
            raise SystemExit("a tip left the finite range")
        if p[2] > -0.15:
            raise SystemExit("a tip did not fall")
    print("longest change of a segment: %.2f %%" % (100 * longest))
    if longest > TOLERANCE:
        raise SystemExit("a segment changed its length by %.1f %%" % (100 * longest))


if __name__ == "__main__":
    main()
