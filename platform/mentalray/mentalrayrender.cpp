/*
 * Runs a render over the scene's geometry shaders and decodes the hair data that one of them is
 * handed. Begin opens the session, TranslateFrame walks the node tree and returns shader instances
 * while noting their translations in translated_, and End releases those and closes the session.
 * The two free functions need no render: one lists the shader's parameters, the other joins two of
 * them into an address and copies out the arrays found there.
 */
#include "platform/mentalray/mentalrayrender.h"

#include <algorithm>
#include <cstring>

#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/nodewalk.h"
#include "platform/max/core/notify.h"
#include "platform/max/maps/texmap.h"
#include "platform/max/pipeline/object.h"

namespace {

// The block's layout, as the shader reads it from process memory.
constexpr size_t kMrrBlockSize = 48;

// A zero count succeeds whatever the pointer; a null pointer with a positive count fails, with the
// vector already sized. T must be trivially copyable, and the caller rules out negative counts,
// since -1 cast to size_t would ask for a huge vector.
template <typename T>
bool MrrCopy(const void* from, int32_t count, std::vector<T>& to)
{
    to.assign(static_cast<size_t>(count), T());
    if (count == 0)
        return true;
    if (from == nullptr)
        return false;
    std::memcpy(to.data(), from, static_cast<size_t>(count) * sizeof(T));
    return true;
}

}  // namespace

MentalRayRender::MentalRayRender(Interface& core, MentalRayShaderCreation& creation)
    : core_(core), creation_(creation), session_(core)
{
}

MentalRayRender::~MentalRayRender()
{
    if (open_)
        End(core_.GetTime());
}

void MentalRayRender::Begin(TimeValue t)
{
    session_.Begin(t);
    open_ = true;
}

std::vector<MentalRayGeometryInstance> MentalRayRender::TranslateFrame(TimeValue t)
{
    TimeValue frame = t;
    BroadcastNotification(NOTIFY_RENDER_PREEVAL, &frame);
    std::vector<MentalRayGeometryInstance> instances;
    // frameShaders[i] belongs to frameMaps[i], for this call only. With maps A, B, A on three
    // nodes, the third finds A at index 0 and shares the first node's instance.
    std::vector<Texmap*> frameMaps;
    std::vector<imrShader*> frameShaders;
    VisitNodesBelow(core_.GetRootNode(), NodeOrder::ParentsFirst, [&](INode* node) {
        if (node->IsHidden() || !node->Renderable())
            return true;
        // mental ray meets what the node's pipeline gives, not the object at its base.
        Object* object = node->EvalWorldState(t).obj;
        imrGeomShaderTranslation* geometry = object != nullptr ? GetGeomShaderTranslation(object) : nullptr;
        Texmap* map = geometry != nullptr ? geometry->GetGeomShader() : nullptr;
        imrShaderTranslation* translation = GetShaderTranslation(map);
        if (translation == nullptr)
            return true;
        MentalRayGeometryInstance instance;
        instance.node = node;
        instance.instanceTM = node->GetObjectTM(t);
        instance.map = map;
        const auto seen = std::find(frameMaps.begin(), frameMaps.end(), map);
        if (seen != frameMaps.end()) {
            instance.shader = frameShaders[static_cast<size_t>(seen - frameMaps.begin())];
        } else {
            instance.shader = translation->GetMRShader(creation_);
            imrTranslation context;
            Interval valid = FOREVER;
            translation->TranslateParameters(context, instance.shader, t, valid);
            frameMaps.push_back(map);
            frameShaders.push_back(instance.shader);
            // This list spans frames while frameMaps does not, so without the test a map
            // translated in ten frames would be released ten times by End. The pointers are not
            // owned and must stay valid until then.
            if (std::find(translated_.begin(), translated_.end(), translation) == translated_.end())
                translated_.push_back(translation);
        }
        instances.push_back(instance);
        return true;
    });
    return instances;
}

void MentalRayRender::End(TimeValue t)
{
    // mental ray is done with the shader instances before the scene hears that the render ended.
    for (imrShaderTranslation* translation : translated_)
        translation->ReleaseMRShader();
    translated_.clear();
    open_ = false;
    session_.End(t);
}

std::vector<imrShaderParam> KvGeoHairDeclaration()
{
    return {
        {"dataPointer1", imrParamType::Integer}, {"dataPointer2", imrParamType::Integer}, {"globWidth", imrParamType::Float},
        {"approx", imrParamType::Integer},       {"degree", imrParamType::Integer},       {"maxDepth", imrParamType::Integer},
        {"maxSize", imrParamType::Integer},      {"hairMat", imrParamType::Material},
    };
}

bool ReadKvGeoHairBlock(const imrShader& shader, KvGeoHairStrands& strands, std::string& error)
{
    // Drops what an earlier read left, since motionVectors is not written when the block has no
    // motion pointer. A failure further down can leave some arrays filled, so strands counts only
    // when the result is true.
    strands = KvGeoHairStrands();
    auto* block = const_cast<imrShader&>(shader).GetParametersParamBlock();
    const imrShaderParam* high = block != nullptr ? block->Find("dataPointer1") : nullptr;
    const imrShaderParam* low = block != nullptr ? block->Find("dataPointer2") : nullptr;
    if (high == nullptr || low == nullptr || high->setCount == 0 || low->setCount == 0) {
        error = "the shader instance was given no hair data";
        return false;
    }
    // Each half passes through uint32_t because widening a negative int32_t would set the upper 32
    // bits: halves 1 and -16 give 0x1FFFFFFF0, not 0xFFFFFFFFFFFFFFF0.
    const uint64_t address =
        (static_cast<uint64_t>(static_cast<uint32_t>(high->intValue)) << 32) | static_cast<uint32_t>(low->intValue);
    if (address == 0) {
        error = "the shader instance's hair data is at address 0";
        return false;
    }
    unsigned char bytes[kMrrBlockSize];
    std::memcpy(bytes, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), sizeof(bytes));
    int32_t counts[2];
    std::memcpy(counts, bytes, sizeof(counts));
    const void* pointers[5];
    // Bytes 0 to 7 hold the two counts and 8 to 47 the five pointers, so the layout takes 8-byte
    // pointers.
    std::memcpy(pointers, bytes + 8, sizeof(pointers));
    const int32_t strandCount = counts[0];
    const int32_t vertexCount = counts[1];
    if (strandCount < 0 || vertexCount < 0) {
        error = "the hair data has negative counts";
        return false;
    }
    if (!MrrCopy(pointers[0], strandCount, strands.pointCounts) || !MrrCopy(pointers[1], strandCount, strands.rootCoordinates)) {
        error = "the hair data lacks its strands";
        return false;
    }
    // A 64-bit sum keeps two strands of 2000000000 points at 4000000000 instead of overflowing.
    int64_t sum = 0;
    for (int32_t n : strands.pointCounts) {
        if (n < 0) {
            error = "the hair data has a strand of negative point count";
            return false;
        }
        sum += n;
    }
    if (sum != vertexCount) {
        error = "the hair data's point counts do not add up to its vertex count";
        return false;
    }
    if (!MrrCopy(pointers[2], vertexCount, strands.widthFactors) || !MrrCopy(pointers[3], vertexCount, strands.positions)) {
        error = "the hair data lacks its vertices";
        return false;
    }
    // The result needs no check: with a pointer that is not null the copy succeeds.
    if (pointers[4] != nullptr)
        MrrCopy(pointers[4], vertexCount, strands.motionVectors);
    return true;
}
