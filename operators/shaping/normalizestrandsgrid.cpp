#include "operators/shaping/normalizestrandsgrid.h"

#include <cmath>
#include <limits>
#include <mutex>

#include <openvdb/openvdb.h>
#include <openvdb/tools/Filter.h>
#include <openvdb/tools/Interpolation.h>

#include "nativetools/parallel.h"

namespace Tavrin::Plugins::Kavrilon {

namespace {

constexpr float kStepSkip = 0.0001f;
constexpr float kMinimumAxisComponent = 0.0001f;
constexpr float kZeroLength = 1e-7f;

std::once_flag initializeOnce;

int32_t VoxelIndex(float coordinate) { return static_cast<int32_t>(std::floor(coordinate + 0.5f)); }

}  // namespace

struct NormalizeDirectionGrid::Data {
    openvdb::Vec3fGrid::Ptr grid;
    openvdb::Vec3fGrid::Accessor accessor;

    Data() : grid(openvdb::Vec3fGrid::create(openvdb::Vec3f(0.0f))), accessor(grid->getAccessor()) {}
};

NormalizeDirectionGrid::NormalizeDirectionGrid(float voxelSize) : voxelSize_(voxelSize)
{
    // An exception here goes to the caller, and the next grid tries again.
    std::call_once(initializeOnce, [] { openvdb::initialize(); });
    data_ = std::make_unique<Data>();
}

NormalizeDirectionGrid::~NormalizeDirectionGrid() = default;

void NormalizeDirectionGrid::AddSegment(const Geometry::Vector3& p, const Geometry::Vector3& q)
{
    const float v = voxelSize_;
    const Geometry::Vector3 d = q - p;
    float l = 0.0f;
    while (l < 1.0f) {
        l = l + kStepSkip;
        const Geometry::Vector3 c = p + d * l;
        float t = std::numeric_limits<float>::max();
        for (int axis = 0; axis < 3; ++axis) {
            if (!(std::fabs(d[axis]) > kMinimumAxisComponent))
                continue;
            const float cell = std::floor(c[axis] / v);
            const float boundary = d[axis] > 0.0f ? (cell + 1.0f) * v : cell * v;
            t = std::min(t, (boundary - p[axis]) / d[axis]);
        }
        const float e = std::min(1.0f, t);
        const openvdb::Coord voxel(VoxelIndex(c[0] / v), VoxelIndex(c[1] / v), VoxelIndex(c[2] / v));
        const Geometry::Vector3 piece = d * (e - l);
        const openvdb::Vec3f& old = data_->accessor.getValue(voxel);
        data_->accessor.setValue(voxel, old + openvdb::Vec3f(piece[0], piece[1], piece[2]));
        l = std::max(e, l);
    }
}

void NormalizeDirectionGrid::NormalizeValues()
{
    for (auto it = data_->grid->beginValueOn(); it; ++it) {
        openvdb::Vec3f value = *it;
        const float length = static_cast<float>(std::sqrt(static_cast<double>(value.lengthSqr())));
        if (length > kZeroLength)
            it.setValue(value / length);
    }
}

void NormalizeDirectionGrid::Smooth(int32_t radius, int32_t iterations)
{
    if (iterations <= 0)
        return;
    openvdb::tools::Filter<openvdb::Vec3fGrid> filter(*data_->grid);
    // Grain size 0 keeps the filter on the calling thread.
    filter.setGrainSize(ParallelForEnabled ? 1 : 0);
    filter.mean(std::max(radius, 1), iterations);
    data_->accessor.clear();
}

Geometry::Vector3 NormalizeDirectionGrid::Sample(const Geometry::Vector3& point) const
{
    const openvdb::Vec3fGrid::ConstAccessor accessor = data_->grid->getConstAccessor();
    const openvdb::Vec3R index(point[0] / voxelSize_, point[1] / voxelSize_, point[2] / voxelSize_);
    const openvdb::Vec3f value = openvdb::tools::BoxSampler::sample(accessor, index);
    return Geometry::Vector3(value[0], value[1], value[2]);
}

int64_t NormalizeDirectionGrid::GetActiveVoxelCount() const
{
    return static_cast<int64_t>(data_->grid->activeVoxelCount());
}

}  // namespace Tavrin::Plugins::Kavrilon
