#pragma once
// Mesh payloads in scene files: one chunk per mesh, counts before every array. Reading checks each
// count against what the chunk still holds before it allocates.

#include "platform/max/scenefile/ioresult.h"

class ISave;
class ILoad;
class Mesh;
class MNMesh;

IOResult SaveMesh(ISave* save, const Mesh& mesh);
IOResult LoadMesh(ILoad* load, Mesh& mesh);
IOResult SaveMNMesh(ISave* save, const MNMesh& mesh);
IOResult LoadMNMesh(ILoad* load, MNMesh& mesh);
