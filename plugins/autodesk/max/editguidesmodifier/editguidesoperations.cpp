// The Edit Guides operations that scripts and the rollout buttons run: planting roots, deleting,
// selecting, hiding and freezing them, channels, strand shapes, control points, pushing away from
// the surface, adopting the stack top and a scripted brush drag. Each records one guide delta per
// edited data inside one undo step with a fixed label.

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "brushes/brushesbase.h"
#include "brushes/guidesdelta.h"
#include "hair/hairbase.h"
#include "operators/generators/guidesfromcurves.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/pipeline/modifier.h"
#include "platform/max/shapes/shapeobject.h"
#include "platform/max/undo/hold.h"
#include "platform/win32/keyboard.h"
#include "platform/win32/messagebox.h"
#include "nativetools/stringtools.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesmodifier.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesrollouts.h"
#include "plugins/autodesk/max/kavrcore/kavrcore.h"
#include "plugins/autodesk/max/kavrilon/private/guides.h"
#include "plugins/autodesk/max/kavrilon/private/guidesfromshapeobject.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/maxview3d.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"
#include "plugins/autodesk/max/maxcurves.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodesk/max/modifiers/undoscope.h"
#include "plugins/autodesk/max/services/strings.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

using Tavrin::Plugins::Kavrilon::EditContext;
using Tavrin::Plugins::Kavrilon::GuidesDelta;
using Data = EditGuidesModifier::Data;
using Space = IHair::CoordinateSpace;

namespace editguidesops_detail {

TimeValue NowOfHost()
{
    Interface* core = GetCOREInterface();
    return core ? core->GetTime() : 0;
}

void RedrawAllViews(TimeValue t)
{
    if (Interface* core = GetCOREInterface())
        core->RedrawViews(t);
}

std::vector<int32_t> SelectedIdsOf(const IHair& guides)
{
    std::vector<int32_t> ids(static_cast<size_t>(std::max(0, guides.GetSelectedStrandIdCount())));
    if (!ids.empty() && !guides.GetSelectedStrandIds(0, static_cast<int32_t>(ids.size()), ids.data()))
        ids.clear();
    return ids;
}

int32_t StrandIdOf(const IHair& guides, int32_t index)
{
    int32_t id = index;
    if (guides.HasStrandIds() && !guides.GetStrandIds(index, 1, &id))
        return index;
    return id;
}

int32_t PointCountOf(const IHair& guides, int32_t strand)
{
    int32_t count = 0;
    if (!guides.GetStrandPointCounts(strand, 1, &count))
        return -1;
    return count;
}

Matrix34 StrandToObjectOf(const IHair& guides, int32_t strand)
{
    Matrix34 transform = Matrix34::Identity();
    if (guides.UsesPerStrandTransformations() && !guides.GetStrandToObjectTransforms(strand, 1, &transform))
        return Matrix34::Identity();
    return transform;
}

// The bits clipped to the guides' strands, so a script's longer array indexes nothing past them.
std::vector<bool> ClipToStrands(const std::vector<bool>& bits, const IHair& guides)
{
    std::vector<bool> clipped(static_cast<size_t>(std::max(0, guides.GetStrandCount())), false);
    for (size_t i = 0; i < clipped.size() && i < bits.size(); ++i)
        clipped[i] = bits[i];
    return clipped;
}

}  // namespace editguidesops_detail

using namespace editguidesops_detail;

void RebuildEditGuidesControlPoints(Data& data, TimeValue t)
{
    if (Hair* guides = data.GetOutputGuides(t))
        data.ControlPoints().Initialize(*guides, data);
}

bool EditGuidesModifier::IsOpenInPanel() const
{
    Interface* core = GetCOREInterface();
    return core && GetEditInterface() && GetEditedModifier() == this &&
           core->GetCurEditObject() == static_cast<const Animatable*>(this);
}

std::vector<Data*> EditGuidesModifier::EditContexts(std::vector<INode*>* nodes) const
{
    std::vector<Data*> list;
    if (nodes)
        nodes->clear();
    Interface* core = GetCOREInterface();
    if (!IsOpenInPanel())
        return list;
    Tab<ModContext*> contexts;
    Tab<INode*> contextNodes;
    core->GetModContexts(contexts, contextNodes);
    for (int i = 0; i < contexts.Count(); ++i) {
        // A context not evaluated yet makes its data now.
        if (!contexts[i]->localData && i < contextNodes.Count())
            contextNodes[i]->EvalWorldState(core->GetTime());
        auto* data = dynamic_cast<Data*>(contexts[i]->localData);
        if (!data)
            continue;
        data->modifier = const_cast<EditGuidesModifier*>(this);
        list.push_back(data);
        if (nodes)
            nodes->push_back(i < contextNodes.Count() ? contextNodes[i] : nullptr);
    }
    for (int i = 0; i < contextNodes.Count(); ++i)
        contextNodes[i]->DisposeTemporary();
    return list;
}

Data* EditGuidesModifier::FirstDataOfAnyContext() const
{
    if (IsOpenInPanel())
        if (const std::vector<Data*> open = OpenData(); !open.empty())
            return open.front();
    const std::vector<Data*> all = GetAllData();
    if (all.empty())
        return nullptr;
    all.front()->modifier = const_cast<EditGuidesModifier*>(this);
    return all.front();
}

Data* EditGuidesModifier::FirstContextData() const
{
    if (!IsOpenInPanel())
        return nullptr;
    Interface* core = GetCOREInterface();
    Tab<ModContext*> contexts;
    Tab<INode*> contextNodes;
    core->GetModContexts(contexts, contextNodes);
    if (contexts.Count() == 0)
        return nullptr;
    if (!contexts[0]->localData && contextNodes.Count() > 0)
        contextNodes[0]->EvalWorldState(core->GetTime());
    auto* data = dynamic_cast<Data*>(contexts[0]->localData);
    if (data)
        data->modifier = const_cast<EditGuidesModifier*>(this);
    return data;
}

int32_t EditGuidesModifier::ModifierKeys()
{
    int32_t keys = 0;
    if (GetKeyState(VK_MENU) < 0)
        keys |= 1;
    if (GetKeyState(VK_CONTROL) < 0)
        keys |= 2;
    if (GetKeyState(VK_SHIFT) < 0)
        keys |= 4;
    return keys;
}

// ---- roots ----

void EditGuidesModifier::CreateRootAtCoordinate(int faceIndex, const Vector3& barycentricCoordinate)
{
    const TimeValue now = NowOfHost();
    Hair* guides = nullptr;
    for (Data* data : EditContexts())
        if (Hair* output = data->GetOutputGuides(now))
            guides = output;
    if (!guides)
        return;
    const auto mesh = guides->GetDistributionMesh();
    if (!IsBeingEdited(mesh))
        return;
    // A face outside the mesh would be read past its face table.
    if (faceIndex < 0 || faceIndex >= mesh->GetFaceCount()) {
        TAVRIN_LOG_WARNING("Cannot plant a root on face {}: the distribution mesh has {} faces", faceIndex, mesh->GetFaceCount());
        return;
    }
    if (!std::isfinite(barycentricCoordinate.x()) || !std::isfinite(barycentricCoordinate.y()) ||
        !std::isfinite(barycentricCoordinate.z())) {
        TAVRIN_LOG_WARNING("Cannot plant a root at a barycentric coordinate that is not a number");
        return;
    }
    Vector3 surfacePosition(0.0f);
    for (int corner = 0; corner < 3; ++corner)
        surfacePosition += mesh->GetVertex(mesh->GetFaceVertexIndex(faceIndex, corner)) * barycentricCoordinate[corner];

    const int32_t strandCount = guides->GetStrandCount();
    int32_t nearest = -1;
    float best = 0.0f;
    for (int32_t s = 0; s < strandCount; ++s) {
        const float distance = (StrandToObjectOf(*guides, s).GetTranslation() - surfacePosition).LengthSquared();
        // The first of equal distances wins.
        if (nearest < 0 || distance < best) {
            nearest = s;
            best = distance;
        }
    }
    std::vector<Vector3> shape;
    if (nearest < 0) {
        for (int k = 0; k < 10; ++k)
            shape.emplace_back(0.0f, 0.0f, static_cast<float>(k) * 50.0f / 9.0f);
    } else {
        const int32_t n = PointCountOf(*guides, nearest);
        if (n <= 0)
            return;
        std::vector<Vector3> points(static_cast<size_t>(n));
        if (!guides->GetStrandPoints(nearest, 0, n, points.data(), Space::Object))
            return;
        Matrix34 frame = guides->GetStrandTransform(faceIndex, barycentricCoordinate);
        frame.SetTranslation(points[0]);
        const Matrix34 inverse = Inverse(frame);
        const float lengthSquared = inverse.GetTranslation().LengthSquared();
        if (!TAVRIN_CHECK(lengthSquared >= 0.0f && lengthSquared < 9999999999.0f,
                          "lengthSquared >= 0.0f && lengthSquared < 9999999999.0f"))
            return;
        for (const Vector3& p : points)
            shape.push_back(TransformPoint(inverse, p));
    }
    CreateRootAtSurfacePosition(faceIndex, barycentricCoordinate, shape.data(), static_cast<int>(shape.size()));
}

int32_t EditGuidesModifier::CreateRootAtSurfacePosition(int faceIndex, const Vector3& barycentric, const Vector3* points,
                                                        int pointCount)
{
    Data* data = FirstContextData();
    if (!data)
        return -1;
    const TimeValue now = NowOfHost();
    data->EnsureInputRecorded(now);
    Hair* guides = data->GetOutputGuides(now);
    if (!guides)
        return -1;
    GuidesDelta delta(*guides);
    int32_t id = -1;
    if (points && pointCount > 0) {
        const int32_t first = delta.AddPoints(points, pointCount);
        id = delta.CreateRoot(faceIndex, barycentric, first, pointCount);
    } else {
        id = delta.CreateRoot(faceIndex, barycentric, 0, 0);
        std::vector<int32_t> selected(data->GetDelta().GetSelectedStrandIds().GetIds().begin(),
                                      data->GetDelta().GetSelectedStrandIds().GetIds().end());
        selected.push_back(id);
        delta.SelectedStrandIds().Assign(Span<const int32_t>(selected.data(), selected.size()));
    }
    {
        UndoScope undo(GetString(7800));
        data->MergeDelta(delta, this, now);
    }
    NotifyDependents(FOREVER, PART_TOPO | PART_GEOM | PART_DISPLAY, REFMSG_CHANGE);
    RedrawAllViews(now);
    return id;
}

void EditGuidesModifier::DeleteSelectedRoots()
{
    if (selectionLevel != 1 && selectionLevel != 2)
        return;
    const std::vector<Data*> contexts = EditContexts();
    if (contexts.empty())
        return;
    const TimeValue now = NowOfHost();
    for (Data* data : contexts)
        data->SetVisited(false);
    {
        UndoScope undo(GetString(7801));
        for (Data* data : contexts) {
            if (data->IsVisited())
                continue;
            data->EnsureInputRecorded(now);
            Hair* guides = data->GetOutputGuides(now);
            if (!guides)
                continue;
            const std::vector<int32_t> ids = SelectedIdsOf(*guides);
            GuidesDelta delta(*guides);
            delta.DeleteGuides(*guides, Span<const int32_t>(ids.data(), ids.size()));
            data->MergeDelta(delta, this, now);
            // The deleted strands were the selection; a replay selects none of them either.
            if (Hair* cached = data->GetCachedGuides(); cached && data->IsCacheValid(now))
                cached->SetSelectedStrandIds(nullptr, 0);
            data->SetVisited(true);
            if (selectionLevel == 2)
                RebuildEditGuidesControlPoints(*data, now);
        }
    }
    RedrawAllViews(now);
}

void EditGuidesModifier::SelectRoots(const std::vector<bool>& selection)
{
    const std::vector<Data*> contexts = EditContexts();
    if (contexts.empty())
        return;
    const TimeValue now = NowOfHost();
    for (Data* data : contexts)
        data->SetVisited(false);
    {
        // The hide operations' label, as the rollout has it.
        UndoScope undo(GetString(7802));
        for (Data* data : contexts) {
            if (data->IsVisited())
                continue;
            Hair* guides = data->GetOutputGuides(now);
            if (!guides)
                continue;
            data->SelectStrands(ClipToStrands(selection, *guides), this, now, true);
            data->SetVisited(true);
        }
    }
    NotifyDisplayChanged(now);
}

namespace editguidesops_detail {

// Hiding and freezing share their walk; only the data's calls and the label differ.
struct RootStateCalls {
    void (Data::*clearAll)(EditGuidesModifier*, TimeValue);
    void (Data::*byBits)(const std::vector<bool>&, EditGuidesModifier*, TimeValue);
    void (Data::*byIds)(const std::vector<int32_t>&, EditGuidesModifier*, TimeValue);
    int label;
};

}  // namespace editguidesops_detail

namespace {

void ChangeEditGuidesRootState(EditGuidesModifier& modifier, const std::vector<bool>* selection, bool clearPrevious,
                               const RootStateCalls& calls)
{
    const std::vector<Data*> contexts = modifier.EditContexts();
    if (contexts.empty())
        return;
    const TimeValue now = NowOfHost();
    for (Data* data : contexts)
        data->SetVisited(false);
    {
        UndoScope undo(GetString(calls.label));
        for (Data* data : contexts) {
            if (data->IsVisited())
                continue;
            Hair* guides = data->GetOutputGuides(now);
            if (!guides)
                continue;
            if (clearPrevious)
                (data->*calls.clearAll)(&modifier, now);
            if (selection) {
                const std::vector<bool> bits = ClipToStrands(*selection, *guides);
                if (std::find(bits.begin(), bits.end(), true) != bits.end())
                    (data->*calls.byBits)(bits, &modifier, now);
            } else if (Hair* current = data->GetOutputGuides(now)) {
                const std::vector<int32_t> ids = SelectedIdsOf(*current);
                if (!ids.empty())
                    (data->*calls.byIds)(ids, &modifier, now);
            }
            data->SetVisited(true);
        }
    }
    modifier.NotifyDisplayChanged(now);
}

}  // namespace

void EditGuidesModifier::HideRoots(const std::vector<bool>* selection, bool unhidePrevious)
{
    ChangeEditGuidesRootState(*this, selection, unhidePrevious,
                              {&Data::UnhideAllStrands, &Data::HideStrands, &Data::HideStrandIds, 7802});
}

void EditGuidesModifier::FreezeRoots(const std::vector<bool>* selection, bool unfreezePrevious)
{
    ChangeEditGuidesRootState(*this, selection, unfreezePrevious,
                              {&Data::UnfreezeAllStrands, &Data::FreezeStrands, &Data::FreezeStrandIds, 7803});
}

// ---- channels ----

int32_t EditGuidesModifier::CreateChannel(bool isRootChannel, const wchar_t* name)
{
    Data* data = FirstContextData();
    if (!data)
        return -1;
    const std::wstring text = name ? name : L"";
    if (!TAVRIN_CHECK(text.size() < 16, "channel name shorter than 16 characters"))
        return -1;
    const TimeValue now = NowOfHost();
    data->EnsureInputRecorded(now);
    Hair* guides = data->GetOutputGuides(now);
    if (!guides)
        return -1;
    const auto kind = isRootChannel ? IHair::StrandDataType::PerStrand : IHair::StrandDataType::PerVertex;
    const int32_t index = guides->GetStrandChannelCount(kind);
    GuidesDelta delta(*guides);
    delta.CreateStrandChannel(text.c_str(), kind);
    {
        UndoScope undo(GetString(7804));
        data->MergeDelta(delta, this, now);
    }
    // A script's channel shows in the lists as one made by "Add..." does.
    RefreshEditGuidesChannelLists(*this);
    return index;
}

bool EditGuidesModifier::DeleteChannel(bool isRootChannel, int channelIndex)
{
    const std::vector<Data*> contexts = EditContexts();
    if (contexts.empty())
        return false;
    Data* data = contexts.front();
    IHair* current = data->GetCurrentGuides();
    const auto kind = isRootChannel ? IHair::StrandDataType::PerStrand : IHair::StrandDataType::PerVertex;
    if (!current || channelIndex < 0 || channelIndex >= current->GetStrandChannelCount(kind)) {
        TAVRIN_LOG_WARNING("Edit Guides: there is no channel {} to delete", channelIndex);
        return false;
    }
    EditContext context;
    context.trackChannelData = true;
    if (!data->BeginEdit(context))
        return false;
    IHair* editable = data->GetEditableGuides();
    const int32_t index = channelIndex;
    editable->DeleteStrandChannels(kind, &index, 1);
    data->CommitChanges();
    RefreshEditGuidesChannelLists(*this);
    NotifyDisplayChanged(NowOfHost());
    return true;
}

void EditGuidesModifier::DeleteCurrentChannel(bool showConfirmDialog)
{
    if (currentChannelIndex == 0 && currentChannelIsPerRoot) {
        KavrMsgBoxF(L"%ls", Tavrin::Utf8ToUtf16(GetString(7818)).c_str());
        return;
    }
    if (showConfirmDialog) {
        Interface* core = GetCOREInterface();
        if (MessageBoxW(core ? core->GetMAXHWnd() : nullptr, Tavrin::Utf8ToUtf16(GetString(7817)).c_str(), Tavrin::Utf8ToUtf16(GetString(7819)).c_str(), MB_YESNO) != IDYES)
            return;
    }
    if (!DeleteChannel(currentChannelIsPerRoot, currentChannelIndex))
        return;
    // The current channel went with it: the last channel of its kind, else the selection channel,
    // which always exists.
    const std::vector<Data*> contexts = EditContexts();
    IHair* guides = contexts.empty() ? nullptr : contexts.front()->GetCurrentGuides();
    const int count = guides ? guides->GetStrandChannelCount(currentChannelIsPerRoot ? IHair::StrandDataType::PerStrand
                                                                                      : IHair::StrandDataType::PerVertex)
                             : 0;
    if (currentChannelIndex < count)
        return;
    if (count > 0) {
        currentChannelIndex = count - 1;
    } else {
        currentChannelIndex = 0;
        currentChannelIsPerRoot = true;
    }
    RefreshEditGuidesChannelLists(*this);
    NotifyDisplayChanged(NowOfHost());
}

bool EditGuidesModifier::SetChannelValueToSelection(bool isRootChannel, int channelIndex, float value)
{
    const std::vector<Data*> contexts = EditContexts();
    if (contexts.empty())
        return false;
    Data* data = contexts.front();
    const TimeValue now = NowOfHost();
    Hair* guides = data->GetOutputGuides(now);
    if (!guides)
        return false;
    const auto kind = isRootChannel ? IHair::StrandDataType::PerStrand : IHair::StrandDataType::PerVertex;
    if (channelIndex < 0 || channelIndex >= guides->GetStrandChannelCount(kind)) {
        TAVRIN_LOG_WARNING("Edit Guides: there is no channel {} to set", channelIndex);
        return false;
    }
    data->EnsureInputRecorded(now);
    guides = data->GetOutputGuides(now);
    const std::vector<int32_t> ids = SelectedIdsOf(*guides);
    std::vector<int32_t> indices(ids.size(), -1);
    if (!ids.empty()) {
        if (guides->HasStrandIds())
            guides->GetStrandIndices(ids.data(), static_cast<int32_t>(ids.size()), indices.data());
        else
            indices = ids;
    }
    GuidesDelta delta(*guides);
    for (size_t k = 0; k < ids.size(); ++k) {
        const int32_t strand = indices[k];
        if (strand < 0 || strand >= guides->GetStrandCount())
            continue;
        if (isRootChannel) {
            delta.SetStrandChannelValue(ids[k], channelIndex, value);
            guides->SetStrandChannelData(kind, channelIndex, strand, 1, &value);
        } else {
            const int32_t n = PointCountOf(*guides, strand);
            if (n <= 0)
                continue;
            const std::vector<float> values(static_cast<size_t>(n), value);
            delta.SetVertexDataChange(ids[k], channelIndex, values.data(), n);
        }
    }
    {
        UndoScope undo(GetString(7805));
        data->MergeDelta(delta, this, now);
    }
    RedrawAllViews(now);
    return true;
}

// ---- strand shapes and control points ----

bool EditGuidesModifier::GetStrandShape(int strandIndex, std::vector<Vector3>& points)
{
    points.clear();
    const std::vector<Data*> contexts = EditContexts();
    if (contexts.empty())
        return false;
    Hair* guides = contexts.front()->GetOutputGuides(NowOfHost());
    if (!guides || strandIndex < 0 || strandIndex >= guides->GetStrandCount())
        return false;
    const int32_t n = PointCountOf(*guides, strandIndex);
    if (n < 0)
        return false;
    points.resize(static_cast<size_t>(n));
    if (n > 0 && !guides->GetStrandPoints(strandIndex, 0, n, points.data(), Space::Object)) {
        points.clear();
        return false;
    }
    return true;
}

bool EditGuidesModifier::SetStrandShape(int strandIndex, const std::vector<Vector3>& points)
{
    const std::vector<Data*> contexts = EditContexts();
    if (contexts.empty())
        return false;
    Data* data = contexts.front();
    const TimeValue now = NowOfHost();
    Hair* guides = data->GetOutputGuides(now);
    if (!guides)
        return false;
    if (strandIndex < 0 || strandIndex >= guides->GetStrandCount()) {
        TAVRIN_LOG_WARNING("Edit Guides: there is no strand {} to shape", strandIndex);
        return false;
    }
    const int32_t n = PointCountOf(*guides, strandIndex);
    if (n != static_cast<int32_t>(points.size())) {
        mprintf(L"Kavrilon: Expected same number of points as the guide: %d, got: %d\n", n, static_cast<int>(points.size()));
        return false;
    }
    data->EnsureInputRecorded(now);
    guides = data->GetOutputGuides(now);
    std::vector<Vector3> before(static_cast<size_t>(n)), after(static_cast<size_t>(n));
    if (n > 0 && !guides->GetStrandPoints(strandIndex, 0, n, before.data(), Space::Strand))
        return false;
    const Matrix34 toStrand = Inverse(StrandToObjectOf(*guides, strandIndex));
    for (int32_t k = 0; k < n; ++k)
        after[static_cast<size_t>(k)] = TransformPoint(toStrand, points[static_cast<size_t>(k)]);
    // Offsets are kept without the strand's own rotation, as a commit records them.
    Tavrin::Plugins::Kavrilon::StrandRotationCache beforeRotation, afterRotation;
    beforeRotation.Remove(*guides, strandIndex, before.data(), n);
    afterRotation.Remove(*guides, strandIndex, after.data(), n);
    std::vector<Vector3> offsets(static_cast<size_t>(n));
    for (size_t k = 0; k < offsets.size(); ++k)
        offsets[k] = after[k] - before[k];
    GuidesDelta delta(*guides);
    delta.SetGuideShape(StrandIdOf(*guides, strandIndex), offsets.data(), n);
    {
        UndoScope undo(GetString(7806));
        data->MergeDelta(delta, this, now);
    }
    NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
    return true;
}

bool EditGuidesModifier::GetControlPointPosition(int index, Vector3& position)
{
    const std::vector<Data*> contexts = EditContexts();
    if (contexts.empty())
        return false;
    const std::vector<Vector3>& positions = contexts.front()->ControlPoints().GetControlPointPositions();
    if (index < 0 || index >= static_cast<int>(positions.size())) {
        TAVRIN_LOG_WARNING("Edit Guides: there is no control point {}", index);
        return false;
    }
    position = positions[static_cast<size_t>(index)];
    return true;
}

void EditGuidesModifier::MoveSelectedControlPoints(const Vector3& direction)
{
    if (!IsOpenInPanel())
        return;
    const TimeValue now = NowOfHost();
    Matrix3 part, axis;
    Point3 value = ToPoint3(direction);
    TransformHoldingStart(now);
    TransformStart(now);
    Move(now, part, axis, value, FALSE);
    TransformFinish(now);
    TransformHoldingFinish(now);
}

// ---- whole-guide operations ----

bool EditGuidesModifier::PushAwayFromMesh(bool selectedGuidesOnly)
{
    const std::vector<Data*> contexts = EditContexts();
    if (contexts.empty())
        return false;
    Data* data = contexts.front();
    {
        UndoScope undo(GetString(7807));
        data->PushAwayFromSurface(selectedGuidesOnly, pushAwayDistance);
    }
    const TimeValue now = NowOfHost();
    RebuildEditGuidesControlPoints(*data, now);
    RedrawAllViews(now);
    return true;
}

bool EditGuidesModifier::AdoptFromStack()
{
    const std::vector<Data*> contexts = EditContexts();
    if (contexts.empty())
        return false;
    INode* node = FindDependentNode(this);
    if (!node)
        return false;
    const TimeValue now = NowOfHost();
    const ObjectState state = node->EvalWorldState(now);
    if (!state.obj)
        return false;
    std::unique_ptr<Tavrin::Plugins::Kavrilon::HairBase> source;
    if (Hair* top = static_cast<Hair*>(state.obj->GetInterface(static_cast<ULONG>(MaxHairInterfaceId)))) {
        source = top->Clone(true, true, true, true);
    } else if (state.obj->SuperClassID() == SHAPE_CLASS_ID || state.obj->CanConvertToType(splineShapeClassID)) {
        // A shape on top: one guide per curve, with the point count of the guides now.
        std::vector<MaxCurve> curves;
        std::vector<std::shared_ptr<NURBSSet>> nurbsSets;
        GetShapeCurves(state.obj, now, curves, nurbsSets);
        const std::vector<const Tavrin::Kavrilon::IHostCurve*> pointers = CurvePointers(curves);
        auto guides = std::make_unique<Guides>();
        // Without a first guide to match, the generator's usual ten points.
        const int32_t points = firstStrandPointCount >= 2 ? firstStrandPointCount : 10;
        Tavrin::Plugins::Kavrilon::GuidesFromCurvesGenerator generator(guides.get(), points);
        generator.SetCurves(&pointers);
        if (!TAVRIN_CHECK(generator.UpdateState(), "guideGenerator.UpdateState()"))
            return false;
        source = std::move(guides);
    } else {
        TAVRIN_LOG_WARNING("Edit Guides: the stack top has neither strands nor curves to adopt");
        return false;
    }
    CueInteractiveEdit();
    {
        UndoScope undo(GetString(7808));
        contexts.front()->AdoptFromStack(*source);
    }
    return true;
}

bool EditGuidesModifier::DragBrush(const Geometry::Vector2& from, const Geometry::Vector2& to, int stepCount)
{
    using Tavrin::Plugins::Kavrilon::Brushes::Base;
    Base* brush = brushParameters.GetBrush();
    if (!brush || stepCount <= 0)
        return false;
    const std::vector<Data*> contexts = EditContexts();
    Interface* core = GetCOREInterface();
    if (contexts.empty() || !core)
        return false;
    if (!brushView)
        brushView = std::make_shared<MaxView3d>();
    brushView->SetViewport(&core->GetActiveViewExp());
    brushParameters.view3d = brushView.get();
    brushParameters.editor = contexts.front();
    brushParameters.cursorPosition = from;
    UndoScope undo(Tavrin::Utf16ToUtf8(brush->GetUndoLabel()));
    if (!brush->BrushStarted(from)) {
        undo.Cancel();
        return false;
    }
    NotifyDependents(FOREVER, PART_SELECT, REFMSG_CHANGE);
    Geometry::Vector2 previous = from;
    for (int i = 1; i <= stepCount; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(stepCount);
        const Geometry::Vector2 point = i == stepCount ? to : from * (1.0f - t) + to * t;
        brushParameters.cursorPosition = point;
        brush->BrushMoved(previous, point, ModifierKeys());
        previous = point;
    }
    brush->PostCompute();
    EndInteractiveEdit();
    return true;
}

void EditGuidesModifier::SetBrushTypeFromScript(int type)
{
    if (!TAVRIN_CHECK(static_cast<unsigned>(type) < static_cast<unsigned>(BrushTypeCount),
                      "brush >= 0 && brush < Brushes::Parameters::KavrilonEditGuidesBrushTypeCount")) {
        TAVRIN_LOG_WARNING("SetBrush() Provided brush index isn't valid.");
        return;
    }
    if (type != brushParameters.GetBrushType()) {
        brushParameters.brushTypeSet = false;
        RemoveCommandModes(true);
        brushParameters.SetBrushType(type);
        EnterCommandMode(3);
    } else if (brushParameters.brushModeActive) {
        // The same type again leaves the general brush mode; a host tool's brush mode stays (the
        // "brush type set" flag no longer tells the two apart, it keeps either on a right click).
        Interface* core = GetEditInterface();
        if (CommandMode* general = GetCommandModeOfKind(3); general && core && core->GetCommandMode() == general)
            ToggleCommandMode(3);
    }
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
