"""Strands laid out with the hair module fall onto a sphere simulated by the solver module.

Run it from a plain shell through scripts/python, which makes both modules importable:

    scripts/python examples/python/strandsoverasphere.py

The strand points are tavrin_kavrilon vectors; the solver takes them as particles joined by distance
constraints, with fixed roots, and the sphere as a collision object. Objects collide only when their
collision groups form a pair given to AddCollidingGroupPair: the same drop runs once without the
pair (the strands pass through the sphere) and once with it (they drape over it).
"""

import math

import tavrin_kavrilon as kavrilon
import tavrin_zelk as zelk

PI = zelk.ParticleInformation
CI = zelk.ConstraintInformation

HAIR_GROUP = 1
SPHERE_GROUP = 2
SPHERE_CENTRE = kavrilon.Vector3(0, 0, 0)
SPHERE_RADIUS = 0.3
STRANDS = 5
POINTS = 16
SEGMENT = 0.05
POINT_RADIUS = 0.01
STEPS = 90
DT = 1.0 / 30


def strand_points(strand):
    """A horizontal strand above the sphere; hanging from its root it would cross the sphere."""
    y = 0.08 * (strand - (STRANDS - 1) / 2)
    root = kavrilon.Vector3(-0.1, y, SPHERE_RADIUS + 0.1)
    step = kavrilon.Vector3(SEGMENT, 0, 0)
    return [root + step * i for i in range(POINTS)]


def zelk_vector(v):
    return zelk.Vector3(v[0], v[1], v[2])


def drop(colliding):
    solver = zelk.Solver()
    params = solver.GetParameters()
    params.positionIterCount = 20
    solver.SetParameters(params)
    sphere = zelk.ParticleDescription(x=zelk_vector(SPHERE_CENTRE), mass=0.0, radius=SPHERE_RADIUS,
                                      type=zelk.ParticleType.CollisionSphere, collisionGroup=SPHERE_GROUP)
    solver.CreateParticles([sphere], PI.Position | PI.Mass | PI.Radius | PI.Type | PI.CollisionGroup)
    flags = PI.Position | PI.Mass | PI.Radius | PI.CollisionGroup
    for s in range(STRANDS):
        ids = []
        records = [zelk.ParticleDescription(x=zelk_vector(p), mass=0.0 if i == 0 else 0.001, radius=POINT_RADIUS,
                                            collisionGroup=HAIR_GROUP)
                   for i, p in enumerate(strand_points(s))]
        solver.CreateParticles(records, flags, ids)
        links = [zelk.ConstraintDescription(type=zelk.ConstraintType.PBD_Distance, particleIds=[ids[i], ids[i + 1]],
                                            stiffness=1.0)
                 for i in range(len(ids) - 1)]
        solver.CreateConstraints(links, CI.Type | CI.ParticleIds | CI.Stiffness)
    if colliding:
        solver.AddCollidingGroupPair(HAIR_GROUP, SPHERE_GROUP)
    everything = solver.GetAllParticles()
    strands = solver.SelectParticles(everything, lambda d: d.collisionGroup == HAIR_GROUP, PI.CollisionGroup)
    movable = solver.SelectParticles(strands, lambda d: d.mass != 0, PI.Mass)
    for _ in range(STEPS):
        solver.UpdateParticles_Acceleration(movable, zelk.Vector3(0, 0, -9.81), DT)
        solver.Step(DT)
    return [kavrilon.Vector3(list(d.x)) for d in solver.GetParticleInformation(strands, PI.Position)]


def deepest_inside(points):
    """How far the deepest point reaches into the sphere (negative when every point is outside)."""
    return max(SPHERE_RADIUS - math.sqrt((p - SPHERE_CENTRE).LengthSquared()) for p in points)


def main():
    for colliding in (False, True):
        points = drop(colliding)
        if not all(math.isfinite(c) for p in points for c in p):
            raise SystemExit("a point left the finite range")
        depth = deepest_inside(points)
        lowest = min(p[2] for p in points)
        print("%s: deepest point %.3f inside the sphere, lowest point at z %.3f"
              % ("with the group pair" if colliding else "without it", depth, lowest))
        if colliding and depth > POINT_RADIUS:
            raise SystemExit("the strands went into the sphere although their groups collide")
        if not colliding and depth < SPHERE_RADIUS / 2:
            raise SystemExit("the strands were held by the sphere although their groups do not collide")


if __name__ == "__main__":
    main()
