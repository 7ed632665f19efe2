/*
 * Finds capsule pairs that may touch and computes their contacts on an OpenCL device. InitKernels
 * must succeed first: it gives this object its own kernels, made from one program that the solvers
 * of the process share under a lock. The pair search then runs three kernels in turn, for boxes,
 * grid filing and pair listing, and hands the device buffers of each stage to the next. Filing and
 * listing are each repeated once with a larger buffer if the first size was too small. The contact
 * pass takes a pair list from its caller and works through it in chunks.
 */
#include "solver/CollisionDetectionCL.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <string>

#include "nativetools/log.h"
#include "solver/OpenCLAdapter.h"

namespace Tavrin::Zelk {

// Embedded at build time from solver/OpenCL/*.cl.
extern const char* const kCollisionDeclarationsText;
extern const char* const kCapsuleContactText;
extern const char* const kSegmentDistanceText;
extern const char* const kPairTablesText;
extern const char* const kPrefixScanText;
extern const char* const kSpatialGridText;

namespace collisiondetectioncl_detail {

constexpr float kSmallestCell = 1e-6f;
// At 100 cells an axis the grid has at most 1,000,000 cells, so its 4-byte counters take at most
// 4,000,000 bytes and fit the 32-bit transfer sizes used in the search.
constexpr uint32_t kCellsPerAxisCap = 100;
// Limits only the first guess of slots per cell. A grid that is filed again takes the count
// actually found, which may be higher.
constexpr uint32_t kSlotCap = 1000;
constexpr uint32_t kInitialPairsPerCapsule = 10;

// The program is built once per process (per adapter context) and every solver's kernels share it.
struct SharedCollisionProgram {
    // Guards the fields below and stays locked during a build, so a second solver waits for the
    // result instead of building as well.
    std::mutex mutex;
    // Only compared with the adapter's context to notice a change; nothing is read through it.
    const void* context = nullptr;
    // Keeps the built program reachable: InitKernels creates each solver's own kernels from this
    // one.
    std::shared_ptr<OpenCLKernel> first;
    bool failed = false;
};

SharedCollisionProgram& GetSharedCollisionProgram()
{
    static SharedCollisionProgram program;
    return program;
}

// Throws what the adapter throws; a failed build is remembered, so later solvers do not retry it.
std::shared_ptr<OpenCLKernel> CollisionProgramKernel(OpenCLAdapter& adapter)
{
    SharedCollisionProgram& shared = GetSharedCollisionProgram();
    std::lock_guard lock(shared.mutex);
    // A kernel belongs to the context it was built in, so a new context drops the cached one. It
    // also clears an earlier failure, which gives the new context one attempt of its own.
    if (shared.context != adapter.context.get()) {
        shared.context = adapter.context.get();
        shared.first.reset();
        shared.failed = false;
    }
    if (shared.failed)
        throw std::runtime_error("The collision program did not build");
    if (!shared.first) {
        std::string source;
        for (const char* text : GetCollisionProgramTexts())
            source += text;
        try {
            shared.first = adapter.CreateKernel(source, "CollisionDetectionKernel", false);
        } catch (...) {
            shared.failed = true;
            throw;
        }
    }
    return shared.first;
}

// A reported size of 0 counts as no limit; taken literally, it would make every search give up at
// its first size check.
uint64_t DeviceAllocationLimit(const OpenCLAdapter& adapter)
{
    return adapter.maxMemAllocSize != 0 ? adapter.maxMemAllocSize : UINT64_MAX;
}

}  // namespace collisiondetectioncl_detail

const std::vector<const char*>& GetCollisionProgramTexts()
{
    // The texts are joined into one source in this order, and OpenCL C needs a declaration before
    // its use, so the order matters.
    static const std::vector<const char*> texts = {kCollisionDeclarationsText, kCapsuleContactText,
                                                   kSegmentDistanceText,       kPairTablesText,
                                                   kPrefixScanText,            kSpatialGridText};
    return texts;
}

// The bounds hold the three minima followed by the three maxima. Each axis is divided on its own,
// so cells need not be cubes.
SpatialGrid MakeCapsuleSearchGrid(const std::array<float, 6>& bounds, float maxRadius, float maxLength,
                                  float collisionTolerance)
{
    using namespace collisiondetectioncl_detail;
    // Zero radii and tolerance would make the slot estimate divide by zero.
    const float slotSize = std::max({collisionTolerance, maxRadius, kSmallestCell});
    // A capsule's box spans its length plus twice its radius and the tolerance: with cells at least
    // that wide, two intersecting boxes have their centres in neighbouring cells.
    const float largestBox = maxLength + 2.0f * (std::max(maxRadius, 0.0f) + std::max(collisionTolerance, 0.0f));
    const float targetSize = std::max({slotSize, largestBox, kSmallestCell});
    SpatialGrid grid;
    for (int axis = 0; axis < 3; ++axis) {
        const float extent = bounds[axis + 3] - bounds[axis];
        // An extent of 10 with a target of 3 gives 3 cells of about 3.33. An extent of 1000 with a
        // target of 1 would give 1000 cells, but the cap makes it 100 cells of 10. A flat axis has
        // extent 0 and gets one cell of size 0.
        const double fit = std::floor(std::fabs(double(extent) / double(targetSize)));
        // Whole cells of at least the target size; the cap only makes cells larger.
        // A NaN extent or size (NaN positions) gives one cell rather than a conversion of NaN.
        const uint32_t n = fit >= 1.0 ? uint32_t(std::min(fit, double(kCellsPerAxisCap))) : 1u;
        grid.size[axis] = n;
        grid.cellSize[axis] = extent / float(n);
        grid.origin[axis] = bounds[axis];
    }
    // Each factor is capped, so the product cannot overflow whatever the cell size.
    const auto slotsAlong = [&](int axis) {
        // Estimates how many slot-sized steps fit along the cell: a cell of 3.33 with a slot size
        // of 0.5 gives floor(7.66) = 7. Adding 1 keeps the factor at 1 or more for a cell of size
        // 0. A factor cut to 1001 still takes the product over the slot cap.
        const float along = std::floor(std::fabs(grid.cellSize[axis]) / slotSize + 1.0f);
        return int64_t(std::min(along, float(kSlotCap + 1)));
    };
    const int64_t t = slotsAlong(1) * slotsAlong(2) * slotsAlong(0);
    // Seven steps on each axis give 343, hence 344 slots; a product above 1000 gives 1000. This is
    // only a starting size, as the search enlarges it when a cell overflows.
    grid.maxCellCount = t <= int64_t(kSlotCap) ? uint32_t(std::max<int64_t>(t, 1)) + 1 : kSlotCap;
    return grid;
}

// InitKernels pairs these names with KernelSlots by index, so both lists must keep the same order.
const std::array<const char*, CollisionDetectionCL::kKernelCount> CollisionDetectionCL::kKernelNames = {
    "CollisionDetectionKernel", "BoundingBoxKernel",          "CollisionPairsBBKernel",
    "ScanKernel",               "CollisionPairsFilterKernel", "CollisionPairsCompactionKernel",
    "CollisionPairsKernel",     "ClearGrid",                  "UpdateGrid",
    "ComputePairsFromGrid"};

CollisionDetectionCL::CollisionDetectionCL(OpenCLAdapter& adapter) : adapter(&adapter) {}

CollisionDetectionCL::~CollisionDetectionCL() = default;

// Returns the addresses of the members, so that creating and releasing can loop over them instead
// of naming each one.
std::array<std::shared_ptr<OpenCLKernel>*, CollisionDetectionCL::kKernelCount> CollisionDetectionCL::KernelSlots()
{
    return {&collisionDetectionKernel, &boundingBoxKernel, &collisionPairsBBKernel, &scanKernel,
            &collisionPairsFilterKernel, &collisionPairsCompactionKernel, &collisionPairsKernel,
            &clearGrid, &updateGrid, &computePairsFromGrid};
}

// Returns false instead of throwing, whether the adapter is not ready, the shared build failed or
// one kernel could not be made. After a failure some slots may be filled and others null, so the
// searches must not be called.
bool CollisionDetectionCL::InitKernels()
{
    if (!adapter->isInitialized)
        return false;
    try {
        const std::shared_ptr<OpenCLKernel> program = collisiondetectioncl_detail::CollisionProgramKernel(*adapter);
        const auto slots = KernelSlots();
        for (size_t k = 0; k < kKernelCount; ++k)
            *slots[k] = adapter->CreateKernel(*program, kKernelNames[k]);
        return true;
    } catch (...) {
        // The adapter has logged the cause.
        ReleaseBuffers();
        return false;
    }
}

void CollisionDetectionCL::ReleaseBuffers()
{
    if (!adapter->isInitialized)
        return;
    // Slots can be null when InitKernels never ran or stopped halfway.
    for (std::shared_ptr<OpenCLKernel>* slot : KernelSlots())
        if (*slot)
            (*slot)->ReleaseBuffers();
}

void CollisionDetectionCL::Launch(OpenCLKernel& kernel, uint64_t globalSize, uint64_t localSize, uint64_t offset)
{
    // The hook runs before the kernel is queued, so an exception thrown in it leaves this launch
    // undone and reaches the caller like a device error.
    if (beforeLaunch)
        beforeLaunch(kernel.kernelName.c_str());
    kernel.Execute(globalSize, localSize, offset);
}

bool CollisionDetectionCL::ComputeCollisionPairsCapsules_Grid(const std::vector<CollisionObjectCapsuleStruct>& capsules,
                                                              std::vector<uint32_t>& pairs,
                                                              const std::array<float, 6>& bounds, float maxRadius,
                                                              float maxLength, float collisionTolerance)
{
    using namespace collisiondetectioncl_detail;
    pairs.clear();
    const auto count = uint32_t(capsules.size());
    // No capsules is a successful search with no pairs; it launches nothing and is not counted.
    if (count == 0)
        return true;
    ++searchCount;
    const uint64_t limit = DeviceAllocationLimit(*adapter);

    OpenCLKernel& boxes = *boundingBoxKernel;
    boxes.WriteBuffer(0, uint32_t(sizeof(CollisionObjectCapsuleStruct) * count), capsules.data(), true);
    boxes.CreateBuffer(1, uint64_t(32) * count);
    boxes.BindBufferArgument(0);
    boxes.BindBufferArgument(1);
    boxes.SetArg(2, sizeof(float), &collisionTolerance);
    Launch(boxes, count, 0, 0);

    OpenCLKernel& filing = *updateGrid;
    OpenCLKernel& listing = *computePairsFromGrid;
    // Filing reads the boxes and listing reads the capsules. Both must be handed over before the
    // release below, because GetBuffer looks them up in the slots that the release gives up.
    filing.SetBuffer(1, boxes.GetBuffer(1));
    listing.SetBuffer(8, boxes.GetBuffer(0));
    boxes.ReleaseBuffers();

    SpatialGrid grid = MakeCapsuleSearchGrid(bounds, maxRadius, maxLength, collisionTolerance);
    const uint64_t cells = uint64_t(grid.size[0]) * grid.size[1] * grid.size[2];
    std::vector<uint32_t> counts(cells, 0);
    // Common exit for a search that does not fit: frees what the two remaining kernels hold and
    // leaves the pairs empty, so the caller sees no partial list. The box kernel has already
    // released its buffers.
    const auto giveUp = [&](const char* why) {
        TAVRIN_LOG_WARNING("Capsule pair search: {}; this step tests capsule pairs on the CPU", why);
        filing.ReleaseBuffers();
        listing.ReleaseBuffers();
        pairs.clear();
        return false;
    };
    // An overfull cell is filed again once with room for its capsules: the counts do not change.
    for (int attempt = 0;; ++attempt) {
        if (cells * grid.maxCellCount * 4 > limit)
            return giveUp("the grid cells need more than one device allocation");
        // The previous attempt read its totals into this array, so it must be zeroed again before
        // it resets the device counters.
        std::fill(counts.begin(), counts.end(), 0u);
        filing.WriteBuffer(2, uint32_t(4 * cells), counts.data(), false);
        // Sent on each attempt because maxCellCount changes between them.
        filing.WriteBuffer(0, sizeof(SpatialGrid), &grid, true);
        filing.CreateBuffer(3, cells * grid.maxCellCount * 4);
        for (uint32_t slot = 0; slot < 4; ++slot)
            filing.BindBufferArgument(slot);
        filing.SetArg(4, sizeof(uint32_t), &count);
        Launch(filing, count, 0, 0);
        filing.ReadBuffer(2, uint32_t(4 * cells), counts.data());
        // Each axis has at least one cell, so the array is never empty. If a cell has 344 slots
        // and the fullest one counts 400, the second attempt files with 400 and passes this test.
        const uint32_t fullest = *std::max_element(counts.begin(), counts.end());
        if (fullest <= grid.maxCellCount)
            break;
        if (attempt > 0)
            return giveUp("a grid cell overflowed twice");
        TAVRIN_LOG_VERBOSE("Maximum grid cell count exceeded");
        ++gridRegrowCount;
        grid.maxCellCount = fullest;
    }

    // Grid, boxes, counts and cell contents keep the same slot numbers in both kernels, so one
    // loop hands over all four.
    for (uint32_t slot = 0; slot < 4; ++slot)
        listing.SetBuffer(slot, filing.GetBuffer(slot));
    filing.ReleaseBuffers();

    uint32_t capacity = kInitialPairsPerCapsule * count;
    uint32_t found = 0;
    for (int run = 0;; ++run) {
        // A pair is two 32-bit indices, so 100 capsules start with room for 1000 pairs in 8000
        // bytes. If 1500 are found, the second run gets 12000 bytes.
        if (uint64_t(8) * capacity > limit)
            return giveUp("the pair list needs more than one device allocation");
        const uint32_t zero = 0;
        for (uint32_t slot = 0; slot < 4; ++slot)
            listing.BindBufferArgument(slot);
        listing.SetArg(4, sizeof(uint32_t), &count);
        listing.CreateBuffer(5, uint64_t(8) * std::max(capacity, 1u));
        // The pair counter must start from zero on each run, or the second run would add to the
        // first one's total.
        listing.WriteBuffer(7, sizeof zero, &zero, false);
        listing.BindBufferArgument(5);
        listing.SetArg(6, sizeof(uint32_t), &capacity);
        listing.BindBufferArgument(7);
        listing.BindBufferArgument(8);
        Launch(listing, count, 0, 0);
        listing.ReadBuffer(7, sizeof found, &found);
        if (found <= capacity)
            break;
        // The counter counts past the capacity, so one run with the exact size holds every pair.
        if (run > 0)
            return giveUp("the pair count changed between two runs");
        TAVRIN_LOG_VERBOSE("Number of detected collision pairs {} exceeds size of allocated buffer {}, resizing", found,
                           capacity);
        ++pairRerunCount;
        capacity = found;
    }
    if (found != 0) {
        // The list is flat: pair i occupies entries 2i and 2i + 1.
        pairs.resize(size_t(2) * found);
        listing.ReadBuffer(5, uint32_t(8 * uint64_t(found)), pairs.data());
    }
    listing.ReleaseBuffers();
    return true;
}

void CollisionDetectionCL::ComputeContactsCapsules(const std::vector<CollisionObjectCapsuleStruct>& capsules,
                                                   const std::vector<int32_t>& pairs,
                                                   std::vector<uint32_t>& pairIndices,
                                                   std::vector<ContactDataStruct>& contacts, float collisionTolerance)
{
    pairIndices.clear();
    contacts.clear();
    // Two entries make a pair, and an odd last entry is ignored.
    const auto np = uint32_t(pairs.size() / 2);
    const auto c = uint32_t(capsules.size());
    if (np == 0 || c == 0)
        return;
    OpenCLKernel& kernel = *collisionDetectionKernel;
    kernel.WriteBuffer(0, uint32_t(sizeof(CollisionObjectCapsuleStruct) * c), capsules.data(), true);
    kernel.WriteBuffer(1, uint32_t(8 * uint64_t(np)), pairs.data(), true);
    // The device may grant less than asked for. The grant is turned into whole contacts of 64
    // bytes, so 6400 bytes allow 100 pairs per launch.
    const uint64_t granted = kernel.CreatePartialBufferRequest(2, uint64_t(sizeof(ContactDataStruct)) * np);
    uint64_t chunk = granted / sizeof(ContactDataStruct);
    if (contactChunkLimit != 0)
        chunk = std::min(chunk, contactChunkLimit);
    if (chunk == 0)
        throw std::runtime_error("Not enough memory on OpenCL device");
    const auto pairsCount = int32_t(np), capsuleCount = int32_t(c), resultSize = int32_t(chunk);
    kernel.BindBufferArgument(0);
    kernel.BindBufferArgument(1);
    kernel.BindBufferArgument(2);
    kernel.SetArg(3, sizeof pairsCount, &pairsCount);
    kernel.SetArg(4, sizeof capsuleCount, &capsuleCount);
    kernel.SetArg(5, sizeof resultSize, &resultSize);
    const uint64_t L = std::max<uint32_t>(kernel.GetPreferredWorkGroupSizeMultiple(), 1);
    // Local memory for one contact per work-item of a group.
    kernel.SetLocalArg(6, uint32_t(sizeof(ContactDataStruct) * L));
    std::vector<ContactDataStruct> results;
    for (uint64_t start = 0; start < np; start += chunk) {
        const uint64_t k = std::min<uint64_t>(np - start, chunk);
        // The global size is rounded up to a multiple of the group size, as an explicit local size
        // requires in OpenCL 1.x: 70 pairs in groups of 32 run as 96 items. Only the k real
        // results are read back.
        Launch(kernel, (k + L - 1) / L * L, L, start);
        results.resize(k);
        kernel.ReadBuffer(2, uint32_t(sizeof(ContactDataStruct) * k), results.data());
        // Entry i of a chunk belongs to pair start + i. The two output lists grow together, so
        // pairIndices[j] names the pair of contacts[j], in ascending order.
        for (uint64_t i = 0; i < k; ++i) {
            // A NaN distance is never within the tolerance.
            if (collisionTolerance >= results[i].distance) {
                pairIndices.push_back(uint32_t(start + i));
                contacts.push_back(results[i]);
            }
        }
    }
    kernel.ReleaseBuffers();
}

}  // namespace Tavrin::Zelk
