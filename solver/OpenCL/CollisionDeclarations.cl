// Records shared with the host (same bytes; float3 and uint3 take 16) and every function of the
// collision program, so each text may call functions defined in a later one.
#ifndef CollisionDetection_cl_h
#define CollisionDetection_cl_h

typedef float3 Vector3r;
typedef float Real;

typedef struct {
    Vector3r position[2];
    uint particleIds[2];
    Real radius;
    uint padding;
} CollisionObjectCapsuleStruct;

typedef struct {
    Vector3r contactPoint1;
    Vector3r contactPoint2;
    Vector3r normal;
    Real distance;
    uint padding[3];
} ContactDataStruct;

typedef struct {
    uint3 size;
    Vector3r cellSize;
    Vector3r origin;
    uint maxCellCount;
    uint padding[3];
} SpatialGrid;

typedef struct {
    Vector3r closest[2];
    Real parameter[2];
    Real distance;
} DistanceQueryResult;

void CollisionDetectionCapsuleCapsule(__global const CollisionObjectCapsuleStruct* capsule1,
                                      __global const CollisionObjectCapsuleStruct* capsule2,
                                      __local ContactDataStruct* contact);
void DistanceSegmentSegment(DistanceQueryResult* result, Vector3r P0, Vector3r P1, Vector3r Q0, Vector3r Q1);
void ComputeBoundingBox(__global const CollisionObjectCapsuleStruct* capsule, Real collisionTolerance,
                        __global Vector3r* box);
ulong GetArrayIndexFromXY(uint i, uint j);
uint2 GetXYFromArrayIndex(ulong index);
ulong GetArrayIndexFromXYDiag(uint i, uint j);
uint2 GetXYFromArrayIndexDiag(ulong index);
bool BoundingBoxIntersection(__global const Vector3r* boundingBoxes, uint a, uint b);
bool AreConnected(__global const CollisionObjectCapsuleStruct* capsules, uint a, uint b);
uint LocalScan(__global const uint* inputArray, __global uint* outputArray, uint inputArraySize,
               __local uint* temp, uint outputOffset);
uint3 GetGridIndices(__global const SpatialGrid* grid, Vector3r position);
uint GetGridIndex(__global const SpatialGrid* grid, uint3 indices);
Vector3r GetBoxCenterPosition(__global const Vector3r* boundingBoxes, uint index);

#endif
