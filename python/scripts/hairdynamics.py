"""Strand dynamics for the physics modifier: every strand becomes a rod of particles joined by
distance constraints with its root fixed, every collision object one collision-mesh particle.
On reset the rods are built, from a state capture when there is one (carried rigidly to where the
roots are now); each frame the roots follow the hair, the collision objects take the poses of the
substeps, the solver steps and the strands are written back.
"""

import tavrin_zelk as zelk

PI = zelk.ParticleInformation
CI = zelk.ConstraintInformation

ROD_GROUP = 1
COLLIDER_GROUP = 2
ROOT_GROUP = 3

# name, type word, default, further elements
ZelkDefaultParameters = [
    ('Solver', 'Group', True),
    ('substeps', 'int', 4, 1, 32),
    ('iterations', 'int', 20, 1, 200),
    ('gravity', 'float', 9.81, 0.0, 100.0),
    ('upAxis', 'enum', 0, 'Z', 'Y'),
    ('radius', 'float', 0.05, 0.0, 10.0),
    ('contactStiffness', 'float', 10.0, 0.0, 1000.0),
    ('stiffness', 'RampCurve', 0.0, 1.0, 1, 1.0, 1.0, 1),
    ('Timing', 'Separator'),
    ('startTime', 'time', 0.0),
    ('collide', 'bool', True),
    ('Output', 'Group', False),
    ('label', 'string', 'hair dynamics'),
    ('weights', 'ChannelSelector'),
    ('inside', 'DataGenerator'),
]

# What the last reset built; the context keeps the module's globals between frames.
rods = None


class Rods:
    def __init__(self, solver):
        self.solver = solver
        self.counts = []        # points per strand
        self.particles = None   # every rod particle, strand by strand
        self.roots = None
        self.movable = None
        self.colliders = []     # (wrapper, particle set)
        self.root_targets = {}  # particle id: world position
        self.time = 0.0
        self.shown = False      # whether the last result was the rods, not the input strands


def _tuple(v):
    return (v[0], v[1], v[2])


def _gravity(p):
    g = -p['gravity']
    return zelk.Vector3(0, 0, g) if p['upAxis'] == 'Z' else zelk.Vector3(0, g, 0)


def _configure(solver, p):
    params = solver.GetParameters()
    params.positionIterCount = p['iterations']
    params.contactStiffnessParticleRigidBody = p['contactStiffness']
    solver.SetParameters(params)


def _add_colliders(state, simulator, p):
    solver = state.solver
    for wrapper in simulator.GetPolygonMeshes():
        if not p['collide'] or wrapper.handle.GetVertexCount() == 0:
            continue
        record = zelk.ParticleDescription(type=zelk.ParticleType.CollisionMesh, mass=0.0,
                                          collisionGroup=COLLIDER_GROUP, x=wrapper.position,
                                          rotation=zelk.Quaternion(wrapper.rotationQReal, wrapper.rotationQImag),
                                          polygonMesh=wrapper.handle)
        flags = PI.Type | PI.Mass | PI.CollisionGroup | PI.Position | PI.Rotation | PI.PolygonMesh
        state.colliders.append((wrapper, solver.CreateParticles([record], flags)))


def _clamped(ramp, along):
    k = ramp.Evaluate(along) if ramp is not None else 1.0
    return min(max(k, 0.0), 1.0)


def _bends(state, ids, ramp):
    # A rod of distance links alone folds like a chain wherever its root pushes it: each inner
    # point keeps the angle it has where the bends are made.
    bends = []
    first = 0
    for count in state.counts:
        for i in range(count - 2):
            bends.append(zelk.ConstraintDescription(type=zelk.ConstraintType.PBD_Bending,
                                                    particleIds=[ids[first + i], ids[first + i + 1], ids[first + i + 2]],
                                                    stiffness=_clamped(ramp, (i + 1.0) / max(count - 1, 1))))
        first += count
    return bends


def _sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def _dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def _cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def _unit(a):
    n = _dot(a, a) ** 0.5
    return (a[0] / n, a[1] / n, a[2] / n) if n > 1e-9 else None


def _centroid(points):
    n = float(len(points))
    return (sum(q[0] for q in points) / n, sum(q[1] for q in points) / n, sum(q[2] for q in points) / n)


def _axes(points, a, b, c):
    e1 = _unit(_sub(points[b], points[a]))
    e2 = _unit(_cross(e1, _sub(points[c], points[a]))) if e1 else None
    return (e1, e2, _cross(e2, e1)) if e2 else None


def _between(before, after):
    """Rows of the rotation taking the axes before onto the axes after."""
    return [tuple(sum(after[j][i] * before[j][k] for j in range(3)) for k in range(3)) for i in range(3)]


def _turning(u, w):
    """Rows of the least rotation taking the unit direction u onto w."""
    k = _cross(u, w)
    c = _dot(u, w)
    s2 = _dot(k, k)
    if s2 < 1e-18:
        if c > 0.0:
            return [(1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (0.0, 0.0, 1.0)]
        # Half a turn about any axis across u.
        a = _unit(_cross(u, (1.0, 0.0, 0.0))) or _unit(_cross(u, (0.0, 1.0, 0.0)))
        return [tuple(2.0 * a[i] * a[j] - (1.0 if i == j else 0.0) for j in range(3)) for i in range(3)]
    f = (1.0 - c) / s2
    skew = [(0.0, -k[2], k[1]), (k[2], 0.0, -k[0]), (-k[1], k[0], 0.0)]
    return [tuple((1.0 if i == j else 0.0) + skew[i][j] + f * sum(skew[i][m] * skew[m][j] for m in range(3))
                  for j in range(3)) for i in range(3)]


def _carry(captured_roots, roots):
    """The rigid motion taking the roots where the capture had them to where they are now: a state
    captured at one time is a pose of the hair, which the head may since have carried elsewhere.
    Roots on one line leave the twist about it open: the least turn of the line is taken."""
    start, now = _centroid(captured_roots), _centroid(roots)
    rows = None
    if len(roots) >= 2:
        # Three well-spread roots frame both sets alike.
        base = captured_roots[0]
        far = max(range(len(roots)), key=lambda i: _dot(_sub(captured_roots[i], base), _sub(captured_roots[i], base)))
        side = _sub(captured_roots[far], base)
        off = max(range(len(roots)), key=lambda i: _dot(_cross(side, _sub(captured_roots[i], base)),
                                                          _cross(side, _sub(captured_roots[i], base))))
        before, after = _axes(captured_roots, 0, far, off), _axes(roots, 0, far, off)
        if before and after:
            rows = _between(before, after)
        else:
            u, w = _unit(side), _unit(_sub(roots[far], roots[0]))
            if u and w:
                rows = _turning(u, w)

    def rotate(v):
        if rows is None:
            return v
        return (_dot(rows[0], v), _dot(rows[1], v), _dot(rows[2], v))

    def place(x):
        r = rotate(_sub(x, start))
        return (r[0] + now[0], r[1] + now[1], r[2] + now[2])

    return place, rotate


def _from_capture(solver, state, points, ramp, capture):
    """The rods of a captured state, carried to where the hair's roots are now; False when the state
    does not hold rods of this hair (another strand or point count)."""
    solver.CreateObjectsFromCapture(capture)
    everything = solver.GetAllParticles()
    # The captured rods come back in the order they were made; its colliders are rebuilt apart.
    state.particles = solver.SelectParticles(everything, lambda d: d.type != zelk.ParticleType.CollisionMesh,
                                             PI.Type)
    stale = solver.SelectParticles(everything, lambda d: d.type == zelk.ParticleType.CollisionMesh, PI.Type)
    if len(stale):
        solver.RemoveParticles(stale)
    info = solver.GetParticleInformation(state.particles, PI.Id | PI.Position | PI.Velocity | PI.Mass)
    if len(points) != len(info):
        return False
    firsts = []
    first = 0
    for count in state.counts:
        firsts.append(first)
        first += count
    if any(info[k].mass != 0.0 for k in firsts):
        return False
    ids = [d.id for d in info]
    place, rotate = _carry([_tuple(info[k].x) for k in firsts], [_tuple(points[k]) for k in firsts])
    captured = {d.id: (place(_tuple(d.x)), rotate(_tuple(d.v))) for d in info}
    at_rest = {ids[k]: _tuple(points[k]) for k in range(len(ids))}
    # A bend made again from the captured points would keep the captured sag as its rest: the bends
    # are made anew on the input strands, then the rods go back to the captured points.
    captured_bends = solver.SelectConstraints(solver.GetAllConstraints(),
                                              lambda d: d.type == zelk.ConstraintType.PBD_Bending, CI.Type)
    if len(captured_bends):
        solver.RemoveConstraints(captured_bends)

    def to_rest(d):
        d.x = at_rest[d.id]

    def to_captured(d):
        d.x, d.v = captured[d.id]

    solver.UpdateParticles(state.particles, to_rest, PI.Position)
    bends = _bends(state, ids, ramp)
    if bends:
        solver.CreateConstraints(bends, CI.Type | CI.ParticleIds | CI.Stiffness)
    solver.UpdateParticles(state.particles, to_captured, PI.Position | PI.Velocity)
    return True


def _from_input(solver, state, points, p, ramp):
    records = []
    for s, count in enumerate(state.counts):
        for i in range(count):
            x = points[len(records)]
            records.append(zelk.ParticleDescription(x=_tuple(x), mass=0.0 if i == 0 else 1.0,
                                                    radius=p['radius'],
                                                    collisionGroup=ROOT_GROUP if i == 0 else ROD_GROUP))
    ids = []
    state.particles = solver.CreateParticles(records, PI.Position | PI.Mass | PI.Radius | PI.CollisionGroup, ids)
    links = []
    first = 0
    for count in state.counts:
        for i in range(count - 1):
            links.append(zelk.ConstraintDescription(type=zelk.ConstraintType.PBD_Distance,
                                                    particleIds=[ids[first + i], ids[first + i + 1]],
                                                    stiffness=_clamped(ramp, (i + 0.5) / max(count - 1, 1))))
        first += count
    if links:
        solver.CreateConstraints(links, CI.Type | CI.ParticleIds | CI.Stiffness)
    bends = _bends(state, ids, ramp)
    if bends:
        solver.CreateConstraints(bends, CI.Type | CI.ParticleIds | CI.Stiffness)


def _fresh(solver, p):
    solver.Clear()
    _configure(solver, p)
    solver.AddCollidingGroupPair(ROD_GROUP, COLLIDER_GROUP)


def _build(solver, simulator, p, capture):
    """The rods, from the capture when it holds this hair's, else from the input strands; whether
    they came from the capture."""
    _fresh(solver, p)
    state = Rods(solver)
    strands = simulator.GetStrandCount()
    state.counts = [simulator.GetStrandPointCount(s) for s in range(strands)]
    ramp = p['stiffness']
    points = simulator.GetStrandsPointsInWorldCoordinates(list(range(strands)), 0, 1 << 30)
    captured = capture is not None and not capture.IsEmpty() and _from_capture(solver, state, points, ramp, capture)
    if not captured:
        if capture is not None and not capture.IsEmpty():
            print('hair dynamics: the initial state holds other strands than the hair; starting from the hair')
            _fresh(solver, p)
        _from_input(solver, state, points, p, ramp)
    state.roots = solver.SelectParticles(state.particles, lambda d: d.mass == 0.0, PI.Mass)
    state.movable = solver.SelectParticles(state.particles, lambda d: d.mass != 0.0, PI.Mass)
    _add_colliders(state, simulator, p)
    return state, captured


def _pose_collider(wrapper):
    def pose(d):
        d.x = wrapper.position
        d.rotation = zelk.Quaternion(wrapper.rotationQReal, wrapper.rotationQImag)
    return pose


def _push(solver, simulator, movable, h, seconds):
    # The scene's force fields (space warps) as accelerations of the free particles over one substep.
    info = solver.GetParticleInformation(movable, PI.Id | PI.Position | PI.Velocity)
    forces = simulator.GetExternalForces([_tuple(d.x) for d in info], [_tuple(d.v) for d in info], h, seconds)
    if len(forces) != len(info):
        return
    pushes = {d.id: _tuple(f) for d, f in zip(info, forces)}

    def push(d):
        f = pushes[d.id]
        d.v = (d.v[0] + f[0] * h, d.v[1] + f[1] * h, d.v[2] + f[2] * h)

    solver.UpdateParticles(movable, push, PI.Velocity)


def _write_back(state, simulator):
    info = state.solver.GetParticleInformation(state.particles, PI.Position)
    first = 0
    for s, count in enumerate(state.counts):
        points = [_tuple(d.x) for d in info[first:first + count]]
        first += count
        simulator.SetStrandPointsInWorldCoordinates(s, 0, count, points)


def Evaluate(simulator, time, reset, changed, parameters, capture):
    global rods
    p = parameters
    if reset or rods is None or (changed and [simulator.GetStrandPointCount(s) for s in
                                              range(simulator.GetStrandCount())] != rods.counts):
        simulator.SetSubstepCount(p['substeps'])
        simulator.SelectSubstep(p['substeps'] - 1)
        rods, captured = _build(_solver, simulator, p, capture)
        rods.time = time
        if captured:
            _write_back(rods, simulator)
            rods.shown = True
        return True
    step = time - rods.time
    rods.time = time
    if step <= 0.0:
        # The same time again (the host dropped the result it had): the strands it gave then.
        if rods.shown:
            _write_back(rods, simulator)
        return True
    if time < p['startTime']:
        rods.shown = False
        return True
    substeps = p['substeps']
    h = step / substeps
    solver = rods.solver
    strands = len(rods.counts)
    roots = simulator.GetStrandsPointsInWorldCoordinates(list(range(strands)), 0, 1)
    root_info = solver.GetParticleInformation(rods.roots, PI.Id | PI.Position)
    targets = {d.id: _tuple(roots[k]) for k, d in enumerate(root_info)}
    # The roots travel to the frame's positions over the substeps, not all at once in the first.
    starts = {d.id: _tuple(d.x) for d in root_info}
    fraction = [1.0]

    def place_root(d):
        a, b, f = starts[d.id], targets[d.id], fraction[0]
        d.x = (a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f, a[2] + (b[2] - a[2]) * f)

    simulator.SetSubstepCount(substeps)
    gravity = _gravity(p)
    for k in range(substeps):
        simulator.SelectSubstep(k)
        fraction[0] = (k + 1) / substeps
        for wrapper, collider in rods.colliders:
            solver.UpdateParticles(collider, _pose_collider(wrapper), PI.Position | PI.Rotation)
        solver.UpdateParticles(rods.roots, place_root, PI.Position)
        solver.UpdateParticles_Acceleration(rods.movable, gravity, h)
        if simulator.HasExternalForces():
            _push(solver, simulator, rods.movable, h, time - step + (k + 1) * h)
        solver.Step(h)
    _write_back(rods, simulator)
    rods.shown = True
    return True
