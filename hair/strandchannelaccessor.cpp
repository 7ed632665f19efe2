/*
 * Reads one strand channel as a float for a strand and point, through two classes of the same name
 * kept apart by namespace. The plugin one casts the hair to HairBase and hands type and index to
 * GetPointData. The other works through the IHair interface and, for mesh colours, looks up the
 * surface position under the strand and averages the colour there. Both give 1 for no channel
 * before they look at the hair. FindStrandChannel turns a channel name into the index that such a
 * channel holds.
 */
#include "hair/strandchannelaccessor.h"

#include <vector>

#include "hair/hairbase.h"
#include "hair/hairbasepointdata.h"
#include "hair/mapaccess.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"

namespace Tavrin::Plugins::Kavrilon {

bool StrandChannelAccessor::SetHair(const Tavrin::Kavrilon::IHair& hair)
{
    // The pointer form of the cast gives null for another kind of hair, and that null replaces
    // whatever hair was set before.
    hair_ = dynamic_cast<const HairBase*>(&hair);
    return TAVRIN_CHECK(hair_ != nullptr, "Channel values are read from hair bases only");
}

bool StrandChannelAccessor::Initialize(const Tavrin::Kavrilon::IHair& hair, const Tavrin::Kavrilon::StrandChannel& channel)
{
    if (channel.type == Tavrin::Kavrilon::StrandChannelType_None)
        return false;
    // The result is not passed on: after a refused hair the channel is still stored, and GetValue
    // then meets a null hair and gives 1.
    SetHair(hair);
    strandChannel_ = channel;
    return true;
}

float StrandChannelAccessor::GetValue(uint32_t strandIndex, int32_t vertexIndex) const
{
    if (strandChannel_.type == Tavrin::Kavrilon::StrandChannelType_None)
        return 1.0f;
    // 4294967295 is what FindStrandChannel returns for a name it does not find; such a channel
    // reads 0, with or without a hair.
    if (!TAVRIN_CHECK(strandChannel_.index != unsigned(-1)))
        return 0.0f;
    if (hair_ == nullptr)
        return 1.0f;
    return GetPointData(*hair_, strandChannel_.type, static_cast<int32_t>(strandChannel_.index),
                        static_cast<int32_t>(strandIndex), vertexIndex);
}

}  // namespace Tavrin::Plugins::Kavrilon

namespace Tavrin::Kavrilon {

StrandChannelAccessor::StrandChannelAccessor(const StrandChannel& channel, const IHair* hair,
                                             ITriangleMesh* vertexColorSource)
    : channel_(channel), hair_(hair), vertexColorSource_(vertexColorSource)
{
    if (channel_.type == StrandChannelType_MeshVertexColor && vertexColorSource_ != nullptr)
        vertexColorSource_->PrepareVertexColorSet(static_cast<int32_t>(channel_.index));
}

float StrandChannelAccessor::GetValue(int32_t strandIndex, int32_t vertexIndex) const
{
    if (channel_.type == StrandChannelType_None)
        return 1.0f;
    TAVRIN_CHECK_LOGIC(hair_ != nullptr);
    TAVRIN_CHECK_LOGIC(strandIndex >= 0 && strandIndex < hair_->GetStrandCount());
    const int32_t index = static_cast<int32_t>(channel_.index);
    float value = 0.0f;
    switch (channel_.type) {
    case StrandChannelType_PerStrand:
        return hair_->GetStrandChannelData(IHair::StrandDataType::PerStrand, index, strandIndex, 1, &value) ? value
                                                                                                           : 0.0f;
    case StrandChannelType_PerVertex: {
        int32_t firstVertex = -1;
        // Per-vertex data is indexed over the whole hair: a strand whose first vertex is 40 reads
        // its vertex 3 from element 43.
        hair_->GetStrandFirstVertexIndices(strandIndex, 1, &firstVertex);
        return hair_->GetStrandChannelData(IHair::StrandDataType::PerVertex, index, firstVertex + vertexIndex, 1, &value)
                   ? value
                   : 0.0f;
    }
    case StrandChannelType_MeshVertexColor: {
        if (vertexColorSource_ == nullptr)
            return 0.0f;
        TAVRIN_CHECK_LOGIC(hair_->HasSurfaceDependency());
        MeshSurfacePosition position;
        position.faceIndex = -1;
        hair_->GetSurfaceDependencies(strandIndex, 1, &position);
        const int32_t setCount = vertexColorSource_->GetMapChannelCount();
        if (setCount > 0 && index >= 0 && index < setCount) {
            const Vector3 color =
                vertexColorSource_->GetMapChannelValue(position.faceIndex, position.barycentricCoordinate, index);
            // Unweighted mean of the components: (0.2, 0.4, 0.9) gives 0.5.
            return (color[0] + color[1] + color[2]) / 3.0f;
        }
        TAVRIN_LOG_WARNING("Invalid vertex color set index: {} / {}", channel_.index, setCount);
        return 0.0f;
    }
    default:
        TAVRIN_FAIL("Channel type {} does not exist", channel_.type);
    }
}

uint32_t FindStrandChannel(const IHair& hair, IHair::StrandDataType type, std::wstring_view name)
{
    const int32_t count = hair.GetStrandChannelCount(type);
    // Ends here for a negative count too, which the cast to size_t below would turn into a huge
    // size.
    if (count <= 0)
        return 4294967295u;
    std::vector<StrandChannelName> names(static_cast<size_t>(count));
    if (!hair.GetStrandChannelNames(type, 0, count, names.data()))
        return 4294967295u;
    for (int32_t c = 0; c < count; ++c)
        if (names[c].View() == name)
            return static_cast<uint32_t>(c);
    return 4294967295u;
}

}  // namespace Tavrin::Kavrilon
