#pragma once
// The capsule pair search on the OpenCL device: a uniform grid finds candidate pairs, then every
// candidate's closest-point contact is computed on the device. One per solver; the program is
// compiled once per process and shared.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Tavrin::Zelk {

class OpenCLAdapter;
class OpenCLKernel;

// Device records: the same bytes on host and device (float3 and uint3 take 16 bytes).
struct alignas(16) CollisionObjectCapsuleStruct {
    std::array<std::array<float, 4>, 2> position{};
    std::array<uint32_t, 2> particleIds{};
    float radius = 0.0f;
    uint32_t padding = 0;
};
static_assert(sizeof(CollisionObjectCapsuleStruct) == 48);

struct alignas(16) ContactDataStruct {
    std::array<float, 4> contactPoint1{};
    std::array<float, 4> contactPoint2{};
    std::array<float, 4> normal{};
    float distance = 0.0f;
    std::array<uint32_t, 3> padding{};
};
static_assert(sizeof(ContactDataStruct) == 64);

struct alignas(16) SpatialGrid {
    std::array<uint32_t, 4> size{};
    std::array<float, 4> cellSize{};
    std::array<float, 4> origin{};
    uint32_t maxCellCount = 0;
    std::array<uint32_t, 3> padding{};
};
static_assert(sizeof(SpatialGrid) == 64);

// The grid for a search. Cells are at least as large as the largest capsule box, so boxes that
// intersect always lie in neighbouring cells.
SpatialGrid MakeCapsuleSearchGrid(const std::array<float, 6>& bounds, float maxRadius, float maxLength,
                                  float collisionTolerance);

// The six texts of the collision program, in program order.
const std::vector<const char*>& GetCollisionProgramTexts();

class CollisionDetectionCL {
public:
    static constexpr size_t kKernelCount = 10;
    static const std::array<const char*, kKernelCount> kKernelNames;

    explicit CollisionDetectionCL(OpenCLAdapter& adapter);
    virtual ~CollisionDetectionCL();
    CollisionDetectionCL(const CollisionDetectionCL&) = delete;
    CollisionDetectionCL& operator=(const CollisionDetectionCL&) = delete;

    bool InitKernels();
    void ReleaseBuffers();
    // False when the device could not hold the search (a cell or the pair list would need more than
    // one device allocation): the caller takes the CPU road for this step. Device errors throw.
    bool ComputeCollisionPairsCapsules_Grid(const std::vector<CollisionObjectCapsuleStruct>& capsules,
                                            std::vector<uint32_t>& pairs, const std::array<float, 6>& bounds,
                                            float maxRadius, float maxLength, float collisionTolerance);
    void ComputeContactsCapsules(const std::vector<CollisionObjectCapsuleStruct>& capsules,
                                 const std::vector<int32_t>& pairs, std::vector<uint32_t>& pairIndices,
                                 std::vector<ContactDataStruct>& contacts, float collisionTolerance);

    // Called before every launch with the kernel's name; tests inject device failures through it.
    std::function<void(const char* kernelName)> beforeLaunch;
    // Caps the contacts one launch computes, below what the device grants; 0 means no cap.
    uint64_t contactChunkLimit = 0;
    // Searches run and how many of them re-filed an overfull grid or re-ran the pair listing.
    uint64_t searchCount = 0;
    uint64_t gridRegrowCount = 0;
    uint64_t pairRerunCount = 0;

    OpenCLAdapter* adapter = nullptr;
    std::shared_ptr<OpenCLKernel> collisionDetectionKernel;
    std::shared_ptr<OpenCLKernel> boundingBoxKernel;
    std::shared_ptr<OpenCLKernel> collisionPairsBBKernel;
    std::shared_ptr<OpenCLKernel> scanKernel;
    std::shared_ptr<OpenCLKernel> collisionPairsFilterKernel;
    std::shared_ptr<OpenCLKernel> collisionPairsCompactionKernel;
    std::shared_ptr<OpenCLKernel> collisionPairsKernel;
    std::shared_ptr<OpenCLKernel> clearGrid;
    std::shared_ptr<OpenCLKernel> updateGrid;
    std::shared_ptr<OpenCLKernel> computePairsFromGrid;

private:
    std::array<std::shared_ptr<OpenCLKernel>*, kKernelCount> KernelSlots();
    void Launch(OpenCLKernel& kernel, uint64_t globalSize, uint64_t localSize, uint64_t offset);
};

}  // namespace Tavrin::Zelk
