/*
 * Replaces chosen strands of an input hair with strands taken from reference hairs and copies the
 * strands that were not chosen. GetDistribution gives each input strand an index, or -1 for a
 * plain copy; the index selects a whole reference hair in one mode and a single root strand with
 * its dependents in the other. Both modes first count the output, then allocate, then fill a
 * shared ScatterData strand by strand, and hand it to the output hair in one last step. The counts
 * and the fill walk the same distribution, so a change to one needs the same change in the other.
 * Parent links are renumbered during the fill, which is why a parent has to be placed before its
 * children.
 */
#include "operators/shaping/scatter.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "core/definitions/operatordefinitions.h"
#include "geometry/native/interpolation.h"
#include "hair/hairbase.h"
#include "hair/hairbasepointdata.h"
#include "hair/hairhelpers.h"
#include "hair/strandgrouppattern.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/random.h"
#include "nativetools/stringtools.h"
#include "operators/operatorguard.h"
#include "operators/shaping/scatterdata.h"

namespace Tavrin::Plugins::Kavrilon {

namespace {

using CoordinateSpace = IHair::CoordinateSpace;

// Facts about one reference hair, gathered once so that they need not be read again for every
// placement. Extent and length are filled only when the atlas or the width method needs them and
// are otherwise zero; the scaling code tests its divisors against zero.
struct ReferenceHairInfo {
    std::vector<MeshSurfacePosition> positions;
    bool hasSurface = false;
    int32_t strandCount = 0;
    float extent = 0.0f;
    float length = 0.0f;
};

// A root strand and all strands that reach it through parent links, in ascending strand index. A
// group has exactly one strand that doesn't depend on another strand. The two counts are the room
// that one placement takes in the output.
struct ReferenceStrandGroup {
    int32_t referenceIndex = 0;
    int32_t vertexCount = 0;
    int32_t strandCount = 0;
    std::vector<int32_t> strands;
    int32_t rootId = 0;
};

// The larger of the X and Z sizes, with Y left out as the direction of height: a box of 2 x 10 x 3
// gives 3.
float GetExtent(IHair& hair)
{
    const Geometry::Box<3, float> box = hair.GetBoundingBox();
    return std::max(box.max()[0] - box.min()[0], box.max()[2] - box.min()[2]);
}

float GetFirstStrandLength(const IHair& hair)
{
    return hair.GetStrandCount() > 0 ? GetStrandLength(hair, 0, nullptr) : 0.0f;
}

// A failed read counts as an empty strand, so counting and filling agree on it.
int32_t PointCount(const IHair& hair, int32_t strand)
{
    int32_t count = 0;
    return hair.GetStrandPointCounts(strand, 1, &count) ? count : 0;
}

// Gives -1 when the index cannot be read; ReadWidths treats that as a failed read.
int32_t FirstVertex(const IHair& hair, int32_t strand)
{
    int32_t first = -1;
    return hair.GetStrandFirstVertexIndices(strand, 1, &first) ? first : -1;
}

// Hair without groups reads as group 0, but a failed read from hair that has groups is a logic
// error and throws.
int32_t ReadGroup(const IHair& hair, int32_t strand)
{
    int32_t group = 0;
    if (hair.HasStrandGroups()) {
        const bool result = hair.GetStrandGroups(strand, 1, &group);
        TAVRIN_CHECK_LOGIC(result);
    }
    return group;
}

// Widths of a source without widths read as 0 where another source brought them.
void ReadWidths(const IHair& hair, int32_t first, int32_t count, float* out, bool required)
{
    if (!hair.HasWidths() || count <= 0)
        return;
    // A failure counts only when the caller requires the widths; otherwise the read is best effort
    // and the caller carries on.
    const bool result = first >= 0 && hair.GetWidths(first, count, out);
    if (required)
        TAVRIN_CHECK_LOGIC(result);
}

// The first component is the width and the second the length of an atlas island. The input method
// keeps the reference's proportions at the input strand's length: extent 2, length 10 and an input
// length of 5 give (1, 5). A reference of zero length keeps its extent, which avoids a division by
// zero.
Vector2 AtlasScale(int32_t method, const ReferenceHairInfo& info, float inputLength)
{
    if (method == ScatterAtlasScaling_Reference)
        return Vector2(info.extent, info.length);
    if (method == ScatterAtlasScaling_Input)
        return Vector2(info.length != 0.0f ? inputLength * info.extent / info.length : info.extent, inputLength);
    return Vector2(1.0f, 1.0f);
}

}  // namespace

const Core::OperatorDefinition& Scatter::GetOperatorDefinition() { return GetScatterOperatorDefinition(); }

Scatter::Scatter() : Core::ParameterContainer(GetOperatorDefinition()) {}

Scatter::~Scatter() = default;

bool Scatter::Apply(IHair& hair, const std::vector<IHair*>& referenceHairs, IHair& outputHair)
{
    const bool separation = GetBool(UseBaseStrandShape);
    ScatterData data;
    data.inputHair_ = &hair;
    data.ignoredStrandsChannels = GetBool(IgnoredStrandsChannels);
    data.ignoredStrandsTextureCoordinates = GetBool(IgnoredStrandsTextureCoordinates);
    data.perVertexChannels = GetBool(PerVertexChannels);
    data.perVertexTextureCoordinates = GetBool(PerVertexTextureCoordinates);
    data.perStrandChannels = static_cast<uint32_t>(GetInt(PerStrandChannels));
    data.perStrandTextureCoordinates = static_cast<uint32_t>(GetInt(PerStrandTextureCoordinates));
    data.separatePerStrandTextureCoordinates = GetBool(SeparatePerStrandTextureCoordinates);
    data.separatePerVertexTextureCoordinates = GetBool(SeparatePerVertexTextureCoordinates);
    data.textureCoordinateGenerationMethod = GetInt(TextureCoordinateGenerationMethod);
    data.textureAtlasGenerationMethod = GetInt(TextureAtlasGenerationMethod);
    data.textureAtlasScalingMethod = GetInt(TextureAtlasScalingMethod);
    data.textureAtlasMaxIslandCount = GetInt(TextureAtlasMaxIslandCount);
    data.useInputStrandGroups = GetBool(UseInputStrandGroups);
    data.useAtlas_ = data.textureCoordinateGenerationMethod == ScatterTexture_Atlas;
    // A failed check throws out of the gathering; nothing has been written to the output by then.
    return RunGuarded("Scatter", [&] {
        return separation ? ApplyWithSeparation(data, hair, referenceHairs, outputHair)
                          : ApplyWithoutSeparation(data, hair, referenceHairs, outputHair);
    });
}

// Returns one entry per input strand: an index to scatter, or -1 to keep the strand as it is.
// Strands outside the group pattern get -1, and so do all strands when the chosen channel or map
// is not available. The caller decides what an index means, a reference hair or a strand group,
// and passes the matching count.
std::vector<int32_t> Scatter::GetDistribution(IHair& hair, int32_t maxCount)
{
    TAVRIN_CHECK_LOGIC(maxCount > 0);
    const int32_t method = GetInt(DistributionMethod);
    Tavrin::Kavrilon::StrandGroupApplicationTester tester;
    tester.SetHair(hair);
    const wchar_t* pattern = nullptr;
    GetValue(StrandGroupPattern, pattern);
    const std::string narrow = pattern != nullptr ? ToNarrowString(pattern) : std::string();
    tester.SetAllowedGroupSet(narrow.c_str());

    const int32_t n = std::max(hair.GetStrandCount(), 0);
    std::vector<int32_t> distribution(static_cast<size_t>(n), -1);
    // Maps a value from 0 to 1 onto an index. With maxCount 4, 0.5 gives 2, while 1.0 gives 4 and
    // is capped to 3. The negated comparison also sends NaN to 0, and the cap is applied in float
    // so that a huge value never reaches the integer conversion.
    const auto clampIndex = [maxCount](float value) {
        const float scaled = std::trunc(static_cast<float>(maxCount) * value);
        if (!(scaled > 0.0f))
            return 0;
        return static_cast<int32_t>(std::min(scaled, static_cast<float>(maxCount - 1)));
    };
    const HairBase* base = dynamic_cast<const HairBase*>(&hair);
    if (method == Distribution_Random) {
        RandomGenerator random(RandomKey(3, Core::OperatorType_Scatter, 0, static_cast<uint32_t>(GetInt(RandomSeed))));
        UniformIntDistribution draw(random, maxCount);
        for (int32_t i = 0; i < n; ++i) {
            // A number is drawn for every strand, including those the pattern excludes, so that
            // changing the pattern doesn't shift the choices of the remaining strands.
            const int32_t value = draw();
            if (tester.IsOperatorApplicableToStrand(i))
                distribution[static_cast<size_t>(i)] = value;
        }
    } else if (method == Distribution_Channel) {
        if (distributionChannel_.type != Tavrin::Kavrilon::StrandChannelType_None && base != nullptr)
            for (int32_t i = 0; i < n; ++i)
                if (tester.IsOperatorApplicableToStrand(i))
                    distribution[static_cast<size_t>(i)] = clampIndex(GetPointData(
                        *base, distributionChannel_.type, static_cast<int32_t>(distributionChannel_.index), i, 0));
    } else if (method == Distribution_Map) {
        TextureMapInput& map = distributionMap_.input;
        if (map.HasMap() && base != nullptr && n > 0) {
            std::vector<Vector3> coordinates(static_cast<size_t>(n), Vector3(0.0f));
            GetStrandTextureCoordinates(*base, coordinates.data(), distributionMap_.channel, 0, -1);
            // The sample points are set in strand order, which lets GetValue below be asked by
            // strand index.
            map.SetSamplePoints(coordinates);
            for (int32_t i = 0; i < n; ++i)
                if (tester.IsOperatorApplicableToStrand(i))
                    distribution[static_cast<size_t>(i)] = clampIndex(map.GetValue(i, 0.0f, 1.0f));
            map.Clear();
        }
    }
    return distribution;
}

// Places a complete copy of the chosen reference hair at the root of each selected strand. Points
// are read in object space and carried by the strand's root frame, so the shape of the input
// strand itself is not used; only its frame, surface position, groups and, for the atlas, its
// length matter. Returns false for an empty reference list, a null reference, an empty input or a
// parent link that cannot be resolved.
bool Scatter::ApplyWithoutSeparation(ScatterData& data, IHair& hair, const std::vector<IHair*>& references,
                                     IHair& outputHair)
{
    const int32_t maxCount = static_cast<int32_t>(references.size());
    if (maxCount == 0)
        return false;
    const bool scaleAtlas = data.useAtlas_ && data.textureAtlasScalingMethod != ScatterAtlasScaling_None;
    const int32_t n = std::max(hair.GetStrandCount(), 0);
    const std::vector<int32_t> distribution = GetDistribution(hair, maxCount);
    data.hasStrandRotations_ = hair.HasStrandRotations();
    data.hasStrandGroups_ = hair.HasStrandGroups();
    // Starts from false, unlike the two flags above: only a reference can bring widths into the
    // output.
    data.hasWidths_ = false;
    std::vector<ReferenceHairInfo> infos(references.size());
    for (size_t k = 0; k < references.size(); ++k) {
        IHair* referenceHair = references[k];
        if (!TAVRIN_CHECK(referenceHair != nullptr)) {
            TAVRIN_LOG_WARNING("Internal error: null reference object");
            return false;
        }
        data.hasWidths_ = data.hasWidths_ || referenceHair->HasWidths();
        data.hasStrandRotations_ = data.hasStrandRotations_ || referenceHair->HasStrandRotations();
        data.hasStrandGroups_ = data.hasStrandGroups_ || referenceHair->HasStrandGroups();
        ReferenceHairInfo& info = infos[k];
        info.strandCount = std::max(referenceHair->GetStrandCount(), 0);
        if (data.useAtlas_) {
            info.extent = GetExtent(*referenceHair);
            info.length = GetFirstStrandLength(*referenceHair);
        }
        info.positions.assign(static_cast<size_t>(info.strandCount), MeshSurfacePosition{});
        info.hasSurface = referenceHair->GetSurfaceDependencies(0, info.strandCount, info.positions.data());
    }
    if (n == 0) {
        TAVRIN_LOG_WARNING("Empty reference object");
        return false;
    }

    // Summed in 64 bits, because the product grows quickly: 100000 strands that each receive 30000
    // points make 3000000000, which is beyond INT32_MAX. The check then stops the work before the
    // narrowing casts.
    int64_t strands = 0, vertices = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t d = distribution[static_cast<size_t>(i)];
        if (d < 0) {
            strands += 1;
            vertices += PointCount(hair, i);
        } else {
            strands += infos[static_cast<size_t>(d)].strandCount;
            vertices += std::max(references[static_cast<size_t>(d)]->GetVertexCount(), 0);
        }
    }
    TAVRIN_CHECK_LOGIC(strands <= INT32_MAX && vertices <= INT32_MAX);
    data.outputStrandCount_ = static_cast<int32_t>(strands);
    data.outputVertexCount_ = static_cast<uint32_t>(vertices);
    data.Allocate(n);

    std::vector<int32_t> referenceToOutput;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t d = distribution[static_cast<size_t>(i)];
        if (d < 0) {
            const bool result = data.CopyInputStrand(hair, i, n, CoordinateSpace::Object);
            TAVRIN_CHECK_LOGIC(result);
            continue;
        }
        IHair& R = *references[static_cast<size_t>(d)];
        const ReferenceHairInfo& info = infos[static_cast<size_t>(d)];
        const int32_t l = info.strandCount;
        if (l == 0)
            continue;
        Matrix34 M = Tavrin::Kavrilon::GetStrandToObjectTransform(hair, i);
        // Turns the axes for a reference that sits on a surface: its X goes to the frame's Y, its
        // Y to the frame's Z and its Z to the frame's X. A reference point at (0, 2, 0) thus ends
        // up 2 units along the root axis of the strand. References without surface data use the
        // frame unchanged.
        if (info.hasSurface)
            M = Matrix34::FromColumns(M.YAxis(), M.ZAxis(), M.XAxis(), M.GetTranslation());
        Vector2 scale(1.0f, 1.0f);
        if (scaleAtlas) {
            // The length is measured only for the method that reads it; the reference method
            // ignores the argument.
            const float L = data.textureAtlasScalingMethod == ScatterAtlasScaling_Input ? GetStrandLength(hair, i, nullptr) : 0.0f;
            scale = AtlasScale(data.textureAtlasScalingMethod, info, L);
        }
        MeshSurfacePosition basePosition;
        hair.GetSurfaceDependencies(i, 1, &basePosition);
        // Parent links resolve only within this placement of the reference.
        referenceToOutput.assign(static_cast<size_t>(l), -1);
        for (int32_t r = 0; r < l; ++r) {
            // Both cursors are read afresh for each strand, since this loop doesn't advance them
            // itself. They must be taken before AddScatteredStrand, and o and v then address every
            // per-strand and per-vertex array.
            const int32_t o = data.outputStrandIndex_, v = data.outputVertexOffset_;
            referenceToOutput[static_cast<size_t>(r)] = o;
            const int32_t c = PointCount(R, r), f = FirstVertex(R, r);
            // The room was counted from the reference's total vertex count but is used up by
            // per-strand counts, so the bounds are tested before the points are written.
            bool result = c >= 0 && int64_t(v) + c <= int64_t(data.vertices_.size()) &&
                          R.GetStrandPoints(r, 0, c, data.vertices_.data() + v, CoordinateSpace::Object);
            TAVRIN_CHECK_LOGIC(result);
            for (int32_t j = 0; j < c; ++j)
                data.vertices_[static_cast<size_t>(v + j)] = M * data.vertices_[static_cast<size_t>(v + j)];
            if (data.hasWidths_)
                ReadWidths(R, f, c, data.widths_.data() + v, false);
            if (data.hasStrandGroups_)
                data.strandGroups_[static_cast<size_t>(o)] = data.useInputStrandGroups ? ReadGroup(hair, i) : ReadGroup(R, r);
            data.strandTopologies_[static_cast<size_t>(o)] = {v, c};
            if (data.hasStrandRotations_)
                data.strandRotations_[static_cast<size_t>(o)] = 0.0f;

            // Strands that don't hang on another strand take the surface position of the input
            // strand they replace.
            MeshSurfacePosition position = basePosition;
            if (info.hasSurface && Tavrin::Kavrilon::IsStrandOnStrandDependency(info.positions[static_cast<size_t>(r)])) {
                position = info.positions[static_cast<size_t>(r)];
                const int32_t p = position.faceIndex;
                // The parent must have a lower index than the child, or it would have no output
                // number yet. The test p >= r also catches a strand that names itself, whose own
                // entry has already been filled in above.
                if (p < 0 || p >= l || p >= r || referenceToOutput[static_cast<size_t>(p)] < 0) {
                    TAVRIN_LOG_ERROR("Internal error: Cannot find new parent strand");
                    return false;
                }
                position.faceIndex = referenceToOutput[static_cast<size_t>(p)];
            }
            if (data.useAtlas_) {
                if (scaleAtlas)
                    data.atlasScales_[static_cast<size_t>(o)] = scale;
                // Island 0 is used when no rule applies, for example with the channel method and
                // no channel set.
                int32_t island = 0;
                if (data.textureAtlasGenerationMethod == ScatterAtlasIslands_PerReferenceHair)
                    island = d;
                else if (data.textureAtlasGenerationMethod == ScatterAtlasIslands_PerStrandGroup)
                    island = ReadGroup(hair, i);
                else if (data.textureAtlasGenerationMethod == ScatterAtlasIslands_Channel &&
                         islandChannel_.type != Tavrin::Kavrilon::StrandChannelType_None) {
                    const HairBase* base = dynamic_cast<const HairBase*>(&hair);
                    if (base != nullptr)
                        island = static_cast<int32_t>(std::trunc(
                            static_cast<float>(data.textureAtlasMaxIslandCount) *
                            GetPointData(*base, islandChannel_.type, static_cast<int32_t>(islandChannel_.index), i, 0)));
                }
                data.islandIds_[static_cast<size_t>(o)] = island;
            }
            data.AddScatteredStrand(hair, R, i, r, f, c, position);
        }
    }
    data.CopyOutput(outputHair, CoordinateSpace::Object, false);
    return true;
}

// Breaks the references into root strands with their dependents and scatters these groups one by
// one. The root strand of a group is laid along the shape of the input strand, while its
// dependents keep their own shape, scaled by the width method. Everything stays in strand space,
// so the copied input strands and the final CopyOutput have to use that space too. Unlike the
// other mode, it fails when a reference has no surface dependencies, because the parent links in
// them define the groups.
bool Scatter::ApplyWithSeparation(ScatterData& data, IHair& hair, const std::vector<IHair*>& references,
                                  IHair& outputHair)
{
    const int32_t widthMethod = GetInt(TargetWidthMethod);
    data.hasWidths_ = false;
    data.hasStrandRotations_ = hair.HasStrandRotations();
    data.hasStrandGroups_ = hair.HasStrandGroups();
    std::vector<ReferenceHairInfo> infos(references.size());
    for (size_t k = 0; k < references.size(); ++k) {
        IHair* referenceHair = references[k];
        if (!TAVRIN_CHECK(referenceHair != nullptr)) {
            TAVRIN_LOG_WARNING("Internal error: null reference object");
            return false;
        }
        data.hasWidths_ = data.hasWidths_ || referenceHair->HasWidths();
        data.hasStrandRotations_ = data.hasStrandRotations_ || referenceHair->HasStrandRotations();
        data.hasStrandGroups_ = data.hasStrandGroups_ || referenceHair->HasStrandGroups();
        ReferenceHairInfo& info = infos[k];
        info.strandCount = std::max(referenceHair->GetStrandCount(), 0);
        info.positions.assign(static_cast<size_t>(info.strandCount), MeshSurfacePosition{});
        if (!referenceHair->GetSurfaceDependencies(0, info.strandCount, info.positions.data())) {
            TAVRIN_LOG_WARNING("Cannot get reference object surface dependencies");
            return false;
        }
        info.hasSurface = true;
        if (data.useAtlas_ || widthMethod == TargetWidth_InputWidth)
            info.extent = GetExtent(*referenceHair);
        if (data.useAtlas_ || widthMethod == TargetWidth_Proportional)
            info.length = GetFirstStrandLength(*referenceHair);
    }
    const int32_t n = std::max(hair.GetStrandCount(), 0);
    if (n == 0) {
        TAVRIN_LOG_WARNING("Empty reference object");
        return false;
    }

    std::vector<ReferenceStrandGroup> groups;
    for (size_t k = 0; k < references.size(); ++k) {
        const IHair& R = *references[k];
        const ReferenceHairInfo& info = infos[k];
        std::vector<ReferenceStrandGroup> own;
        std::map<int32_t, size_t> groupOfRoot;
        for (int32_t s = 0; s < info.strandCount; ++s) {
            // Follows the parent links up to a strand that lies on no other strand: if 5 hangs on
            // 2 and 2 on 0, strands 5, 2 and 0 all land in the group of root 0.
            int32_t root = s;
            // A cycle of parent links never reaches a root; no chain is longer than the strand count.
            int32_t steps = 0;
            bool valid = true;
            while (Tavrin::Kavrilon::IsStrandOnStrandDependency(info.positions[static_cast<size_t>(root)])) {
                const int32_t parent = info.positions[static_cast<size_t>(root)].faceIndex;
                if (parent < 0 || parent >= info.strandCount || ++steps > info.strandCount) {
                    valid = false;
                    break;
                }
                root = parent;
            }
            if (!valid) {
                TAVRIN_LOG_ERROR("Internal error: Cannot find valid propagated root strand");
                return false;
            }
            // The map holds positions in own, not pointers, because own may reallocate as it
            // grows. The positions stop being valid at the sort below, after which the map is no
            // longer used.
            auto found = groupOfRoot.find(root);
            if (found == groupOfRoot.end()) {
                ReferenceStrandGroup group;
                group.referenceIndex = static_cast<int32_t>(k);
                group.rootId = Tavrin::Kavrilon::GetStrandIdOrIndex(R, root);
                found = groupOfRoot.emplace(root, own.size()).first;
                own.push_back(std::move(group));
            }
            ReferenceStrandGroup& group = own[found->second];
            group.vertexCount += PointCount(R, s);
            group.strandCount += 1;
            group.strands.push_back(s);
        }
        // Groups are ordered by the id of their root, and equal ids keep the order in which they
        // were found. Together with the order of the references this fixes which group a
        // distribution index means: with 3 groups in the first reference and 2 in the second,
        // index 3 is the first group of the second.
        std::stable_sort(own.begin(), own.end(),
                         [](const ReferenceStrandGroup& a, const ReferenceStrandGroup& b) { return a.rootId < b.rootId; });
        for (ReferenceStrandGroup& group : own)
            groups.push_back(std::move(group));
    }
    if (groups.empty()) {
        TAVRIN_LOG_WARNING("Cannot get reference strands");
        return false;
    }

    // The choice is made among groups, so a reference with many root strands is represented by
    // many indices.
    const std::vector<int32_t> distribution = GetDistribution(hair, static_cast<int32_t>(groups.size()));
    int64_t strands = 0, vertices = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t d = distribution[static_cast<size_t>(i)];
        if (d < 0) {
            strands += 1;
            vertices += PointCount(hair, i);
        } else {
            strands += groups[static_cast<size_t>(d)].strandCount;
            vertices += groups[static_cast<size_t>(d)].vertexCount;
        }
    }
    TAVRIN_CHECK_LOGIC(strands <= INT32_MAX && vertices <= INT32_MAX);
    data.outputStrandCount_ = static_cast<int32_t>(strands);
    data.outputVertexCount_ = static_cast<uint32_t>(vertices);
    data.Allocate(n);

    const bool scaleAtlas = data.useAtlas_ && data.textureAtlasScalingMethod != ScatterAtlasScaling_None;
    const HairBase* inputBase = dynamic_cast<const HairBase*>(&hair);
    std::vector<Vector3> baseShape, points;
    std::vector<float> baseWidths;
    std::vector<int32_t> referenceToOutput;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t d = distribution[static_cast<size_t>(i)];
        if (d < 0) {
            const bool result = data.CopyInputStrand(hair, i, n, CoordinateSpace::Strand);
            TAVRIN_CHECK_LOGIC(result);
            continue;
        }
        const ReferenceStrandGroup& G = groups[static_cast<size_t>(d)];
        IHair& R = *references[static_cast<size_t>(G.referenceIndex)];
        const ReferenceHairInfo& info = infos[static_cast<size_t>(G.referenceIndex)];

        const int32_t baseCount = PointCount(hair, i);
        baseShape.assign(static_cast<size_t>(std::max(baseCount, 0)), Vector3(0.0f));
        bool result = baseCount >= 0 && hair.GetStrandPoints(i, 0, baseCount, baseShape.data(), CoordinateSpace::Strand);
        TAVRIN_CHECK_LOGIC(result);
        float L = 0.0f;
        // Proportional widths and input-based atlas scaling are the two users of this length; in
        // other cases it stays zero and is not read.
        if (widthMethod == TargetWidth_Proportional ||
            (data.useAtlas_ && data.textureAtlasScalingMethod == ScatterAtlasScaling_Input))
            L = GetStrandLength(hair, i, nullptr);
        baseWidths.assign(static_cast<size_t>(std::max(baseCount, 0)), 0.0f);
        if (widthMethod == TargetWidth_InputWidth)
            ReadWidths(hair, FirstVertex(hair, i), baseCount, baseWidths.data(), false);
        float u = 0.0f;
        if (hair.HasStrandRotations())
            hair.GetStrandRotations(i, 1, &u);
        MeshSurfacePosition P;
        hair.GetSurfaceDependencies(i, 1, &P);
        const Vector2 scale =
            scaleAtlas ? AtlasScale(data.textureAtlasScalingMethod, info, L) : Vector2(1.0f, 1.0f);
        // Records the first output strand of the placement, which must be the group's root. A
        // dependent that came before its parent is rejected below, so a placement that succeeds
        // starts with the root. Input strands that hang on strand i are later attached to this
        // number.
        data.inputToOutputStrand_[static_cast<size_t>(i)] = data.outputStrandIndex_;
        // Parent links resolve only within this placement of the group.
        referenceToOutput.assign(static_cast<size_t>(info.strandCount), -1);

        for (int32_t r : G.strands) {
            const int32_t o = data.outputStrandIndex_, v = data.outputVertexOffset_;
            const int32_t c = PointCount(R, r), f = FirstVertex(R, r);
            referenceToOutput[static_cast<size_t>(r)] = o;
            TAVRIN_CHECK_LOGIC(c >= 0 && int64_t(v) + c <= int64_t(data.vertices_.size()));
            if (data.hasWidths_)
                ReadWidths(R, f, c, data.widths_.data() + v, true);
            if (data.hasStrandGroups_)
                data.strandGroups_[static_cast<size_t>(o)] = data.useInputStrandGroups ? ReadGroup(hair, i) : ReadGroup(R, r);
            const MeshSurfacePosition& own = info.positions[static_cast<size_t>(r)];
            Vector3* out = data.vertices_.data() + v;
            if (Tavrin::Kavrilon::IsStrandOnStrandDependency(own)) {
                result = R.GetStrandPoints(r, 0, c, out, CoordinateSpace::Strand);
                TAVRIN_CHECK_LOGIC(result);
                // Scale factor for a dependent strand. With input widths it is the width of the
                // input strand at position t, divided by the reference's extent: width 0.5 over
                // extent 2 gives 0.25. With proportional widths it is the ratio of lengths: 15
                // over 10 gives 1.5. A zero extent or length leaves it at 1.
                float J = 1.0f;
                if (widthMethod == TargetWidth_InputWidth && info.extent != 0.0f && !baseWidths.empty()) {
                    // The first coordinate serves as the position along the strand. The widths are
                    // those of the input strand, even for a dependent that hangs on another
                    // dependent.
                    const float t = std::clamp(own.barycentricCoordinate[0], 0.0f, 1.0f);
                    J = Geometry::GetLinearlyInterpolatedValue(
                            Span<const float>(baseWidths.data(), static_cast<int32_t>(baseWidths.size())), t) /
                        info.extent;
                } else if (widthMethod == TargetWidth_Proportional && info.length != 0.0f) {
                    J = L / info.length;
                }
                if (J != 1.0f)
                    for (int32_t j = 0; j < c; ++j)
                        out[j] = out[j] * J;
                if (data.hasStrandRotations_) {
                    float rotation = 0.0f;
                    if (R.HasStrandRotations())
                        R.GetStrandRotations(r, 1, &rotation);
                    data.strandRotations_[static_cast<size_t>(o)] = rotation;
                }
            } else {
                const Span<const Vector3> shape(baseShape.data(), static_cast<int32_t>(baseShape.size()));
                // Resamples the input strand to the point count of the reference root, evenly by
                // point index. For c = 5 the parameters are 0, 0.25, 0.5, 0.75 and 1, so both ends
                // are kept. A single point on either side is handled apart, as c = 1 would divide
                // by zero.
                for (int32_t j = 0; j < c; ++j) {
                    if (baseShape.empty())
                        out[j] = Vector3(0.0f);
                    else if (c == 1 || baseShape.size() == 1)
                        out[j] = baseShape.front();
                    else
                        out[j] = Geometry::GetLinearlyInterpolatedValue(shape, static_cast<float>(j) / static_cast<float>(c - 1));
                }
                if (data.hasStrandRotations_) {
                    float rotation = 0.0f;
                    if (R.HasStrandRotations())
                        R.GetStrandRotations(G.strands.front(), 1, &rotation);
                    // The input strand's rotation is added to the root only; dependents keep the
                    // rotation they have in the reference.
                    data.strandRotations_[static_cast<size_t>(o)] = rotation + u;
                }
            }
            data.strandTopologies_[static_cast<size_t>(o)] = {v, c};

            MeshSurfacePosition position = own;
            if (Tavrin::Kavrilon::IsStrandOnStrandDependency(own)) {
                const int32_t p = own.faceIndex;
                // Since strands are placed in ascending index, a parent without an output number
                // comes after its child, and the placement is given up.
                if (p < 0 || p >= info.strandCount || referenceToOutput[static_cast<size_t>(p)] < 0 || p == r) {
                    TAVRIN_LOG_ERROR("Internal error: Cannot find new parent strand");
                    return false;
                }
                position.faceIndex = referenceToOutput[static_cast<size_t>(p)];
            } else {
                // The root takes the place of the input strand, including its attachment. If the
                // input strand hung on another one, the link is redirected to the output strand
                // that now stands for that parent, which therefore has to be placed already.
                position = P;
                if (Tavrin::Kavrilon::IsStrandOnStrandDependency(P)) {
                    const int32_t q = P.faceIndex;
                    if (q < 0 || q >= n || data.inputToOutputStrand_[static_cast<size_t>(q)] < 0) {
                        TAVRIN_LOG_ERROR("Internal error: Cannot find old parent strand");
                        return false;
                    }
                    position.faceIndex = data.inputToOutputStrand_[static_cast<size_t>(q)];
                }
            }
            if (data.useAtlas_) {
                if (scaleAtlas)
                    data.atlasScales_[static_cast<size_t>(o)] = scale;
                int32_t island = 0;
                if (data.textureAtlasGenerationMethod == ScatterAtlasIslands_PerReferenceHair)
                    island = G.referenceIndex;
                else if (data.textureAtlasGenerationMethod == ScatterAtlasIslands_PerStrandGroup)
                    island = ReadGroup(hair, i);
                else if (data.textureAtlasGenerationMethod == ScatterAtlasIslands_Channel &&
                         islandChannel_.type != Tavrin::Kavrilon::StrandChannelType_None && inputBase != nullptr) {
                    const int32_t maxIslands = std::max(data.textureAtlasMaxIslandCount, 1);
                    const float value = static_cast<float>(maxIslands) *
                                        GetPointData(*inputBase, islandChannel_.type,
                                                     static_cast<int32_t>(islandChannel_.index), i, 0);
                    // The inner clamp keeps the float within int32_t range before the cast, and
                    // the outer one keeps the island valid: with 8 islands, a channel value of 0.4
                    // gives 3.2 and island 3, while 1.0 gives 8 and is capped to 7.
                    island = std::clamp(static_cast<int32_t>(std::trunc(std::clamp(value, -1.0e9f, 1.0e9f))), 0,
                                        maxIslands - 1);
                }
                data.islandIds_[static_cast<size_t>(o)] = island;
            }
            data.AddScatteredStrand(hair, R, i, r, f, c, position);
        }
    }
    // The output is written only here, after every strand has been placed, so the early returns
    // above leave it untouched.
    data.CopyOutput(outputHair, CoordinateSpace::Strand, true);
    return true;
}

}  // namespace Tavrin::Plugins::Kavrilon
