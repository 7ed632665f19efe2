// The contact of two capsules from the closest points of their axes.
void CollisionDetectionCapsuleCapsule(__global const CollisionObjectCapsuleStruct* capsule1,
                                      __global const CollisionObjectCapsuleStruct* capsule2,
                                      __local ContactDataStruct* contact)
{
    DistanceQueryResult query;
    DistanceSegmentSegment(&query, capsule1->position[0], capsule1->position[1], capsule2->position[0],
                           capsule2->position[1]);
    const Vector3r p1 = query.closest[0];
    const Vector3r p2 = query.closest[1];
    // Crossing axes have no direction between them: the zero vector, as on the host.
    Vector3r normal = p1 - p2;
    const Real squared = dot(normal, normal);
    normal = squared > 0.0f ? normal / sqrt(squared) : (Vector3r)(0.0f, 0.0f, 0.0f);
    contact->distance = query.distance - capsule1->radius - capsule2->radius;
    contact->normal = normal;
    contact->contactPoint1 = p1 - normal * capsule1->radius;
    contact->contactPoint2 = p2 + normal * capsule2->radius;
}

__kernel void CollisionDetectionKernel(__global const CollisionObjectCapsuleStruct* capsules,
                                       __global const int* collisionPairs,
                                       __global ContactDataStruct* resultContacts, int pairsCount,
                                       int capsuleCount, int resultBufferSize,
                                       __local ContactDataStruct* localContacts)
{
    const size_t g = get_global_id(0);
    const size_t gi = g - get_global_offset(0);
    if (g >= (size_t)pairsCount || gi >= (size_t)resultBufferSize)
        return;
    const int first = collisionPairs[2 * g];
    const int second = collisionPairs[2 * g + 1];
    if (first < 0 || second < 0 || first >= capsuleCount || second >= capsuleCount)
        return;
    const size_t lid = get_local_id(0);
    CollisionDetectionCapsuleCapsule(&capsules[first], &capsules[second], &localContacts[lid]);
    resultContacts[gi] = localContacts[lid];
}
