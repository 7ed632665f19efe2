// Kernels over the public records, built after the basic-types text.

// Every field of one particle and one constraint record, flattened in declaration order as 32-bit
// words, then the mesh handle's two halves and the record sizes.
__kernel void FlattenRecords(__global const Zelk_ParticleDescription* particles,
                             __global const Zelk_ConstraintDescription* constraints, __global uint* out)
{
    __global const Zelk_ParticleDescription* p = particles;
    __global const Zelk_ConstraintDescription* c = constraints;
    int k = 0;
    out[k++] = p->id;
    for (int i = 0; i < 3; ++i) out[k++] = as_uint(p->x[i]);
    for (int i = 0; i < 3; ++i) out[k++] = as_uint(p->v[i]);
    out[k++] = as_uint(p->mass);
    out[k++] = (uint)p->type;
    out[k++] = p->collisionGroup;
    for (int i = 0; i < 3; ++i) out[k++] = as_uint(p->radius[i]);
    out[k++] = as_uint(p->frictionCoefficient);
    out[k++] = as_uint(p->restitutionCoefficient);
    for (int i = 0; i < 4; ++i) out[k++] = as_uint(p->rotation[i]);
    for (int i = 0; i < 3; ++i) out[k++] = as_uint(p->angularVelocity[i]);
    for (int i = 0; i < 3; ++i) out[k++] = as_uint(p->inertiaMoment[i]);
    out[k++] = (uint)(p->polygonMesh & 0xFFFFFFFFul);
    out[k++] = (uint)(p->polygonMesh >> 32);
    out[k++] = c->id;
    out[k++] = (uint)c->type;
    for (int i = 0; i < 4; ++i) out[k++] = c->particleIds[i];
    for (int i = 0; i < 3; ++i) out[k++] = as_uint(c->stiffness[i]);
    out[k++] = c->collisionGroup;
    out[k++] = as_uint(c->radius);
    out[k++] = as_uint(c->frictionCoefficient);
    out[k++] = as_uint(c->restitutionCoefficient);
    out[k++] = (uint)sizeof(Zelk_ParticleDescription);
    out[k++] = (uint)sizeof(Zelk_ConstraintDescription);
}

// Moves every particle by the offset and touches the fields the solver must not take unasked.
__kernel void MoveParticles(__global Zelk_ParticleDescription* particles, float dx)
{
    const size_t i = get_global_id(0);
    particles[i].x[0] += dx;
    particles[i].mass = 99.0f;
    particles[i].collisionGroup = 7;
}

// Records what each work item saw, so tests can tell which fields arrived and in which order.
__kernel void SeeParticles(__global Zelk_ParticleDescription* particles, __global float* seen)
{
    const size_t i = get_global_id(0);
    seen[2 * i] = particles[i].x[0];
    seen[2 * i + 1] = particles[i].mass;
}

__kernel void StiffenConstraints(__global Zelk_ConstraintDescription* constraints)
{
    const size_t i = get_global_id(0);
    constraints[i].stiffness[0] *= 2.0f;
    constraints[i].collisionGroup = 9;
}

__kernel void SelectAll(__global const Zelk_ParticleDescription* particles, __global uchar* selected)
{
    selected[get_global_id(0)] = 1;
}

__kernel void SelectNone(__global const Zelk_ParticleDescription* particles, __global uchar* selected)
{
}

__kernel void SelectHeavy(__global const Zelk_ParticleDescription* particles, __global uchar* selected)
{
    const size_t i = get_global_id(0);
    selected[i] = particles[i].mass >= 3.0f ? 2 : 0;
}

__kernel void SelectStiff(__global const Zelk_ConstraintDescription* constraints, __global uchar* selected)
{
    const size_t i = get_global_id(0);
    selected[i] = constraints[i].stiffness[0] > 5.5f;
}
