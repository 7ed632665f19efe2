/*
 * Presents one curve diagram of a user object as an editable profile curve with views attached.
 * Parallel arrays mirror the diagram's knots by index; an edit goes to the diagram, Refresh
 * reloads the arrays, and then the views are told, so that they read current data. Single edits
 * run between Begin and End, while a drag is beginInteractiveEdit, a run of moveKey calls, then
 * endInteractiveEdit.
 */
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/profilecurvedata.h"

#include "geometry/native/profilecurve.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/stringtools.h"
#include "platform/max/refs/animatable.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvediagramuser.h"
#include "plugins/autodesk/max/parameters/maxparametercontainer.h"
#include "plugins/kavrilon/private/profilecurvepresetlibrary.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

ProfileCurveData::ProfileCurveData(CurveDiagramUser* user) : diagramUser_(user)
{
    if (MaxCurveDiagramData* diagram = Diagram())
        diagram->SetProfileCurve(this);
    else
        TAVRIN_LOG_ERROR("Curve diagram {} doesn't exist", diagramIndex_);
    Refresh();
}

ProfileCurveData::~ProfileCurveData()
{
    // A clone registers itself with the same diagram, so the link is cleared only while it still
    // points here.
    if (MaxCurveDiagramData* diagram = Diagram(); diagram && diagram->GetProfileCurve() == this)
        diagram->SetProfileCurve(nullptr);
}

MaxCurveDiagramData* ProfileCurveData::Diagram() const
{
    // Looked up on each call rather than stored; null without a user object.
    return diagramUser_ ? diagramUser_->GetCurveDiagram(diagramIndex_) : nullptr;
}

void ProfileCurveData::Refresh()
{
    // Cleared before the diagram check, so that without a diagram the arrays are empty and
    // setKeyPosition and setKeyValue turn down the key.
    keyIds_.clear();
    positions_.clear();
    values_.clear();
    interpolations_.clear();
    const MaxCurveDiagramData* diagram = Diagram();
    if (!diagram)
        return;
    for (const CurveDiagramKnot& knot : diagram->GetKnots()) {
        keyIds_.push_back(knot.id);
        positions_.push_back(knot.position);
        values_.push_back(knot.value);
        interpolations_.push_back(knot.interpolation);
    }
}

// structureChanged is true where keys may be added, removed or replaced, false where they move or
// change kind.
void ProfileCurveData::NotifyViews(bool structureChanged)
{
    for (Tavrin::Plugins::Kavrilon::IProfileCurveView* view : views)
        if (view)
            view->curveChanged(structureChanged);
}

void ProfileCurveData::Begin()
{
    if (diagramUser_)
        diagramUser_->BeginCurveEdit(diagramIndex_);
}

void ProfileCurveData::End()
{
    if (diagramUser_)
        diagramUser_->EndCurveEdit(true);
}

// The clone works on the same user object, not on a copy of the knots, and its constructor takes
// over the diagram's profile curve link.
Tavrin::Plugins::Kavrilon::IProfileCurve* ProfileCurveData::clone() const { return new ProfileCurveData(diagramUser_); }

float ProfileCurveData::evaluate(float position) const
{
    const MaxCurveDiagramData* diagram = Diagram();
    return diagram ? diagram->Evaluate(position) : 0.0f;
}

void ProfileCurveData::MoveKnot(int key, float position, float value)
{
    MaxCurveDiagramData* diagram = Diagram();
    if (!diagram)
        return;
    // The diagram moves its selected knot, so the key is selected for this call and the selection
    // cleared afterwards. Negative values are clamped.
    diagram->SetSelectedKnot(key);
    diagram->MoveSelectedKnot(position, value, true, false);
    diagram->SetSelectedKnot(-1);
}

void ProfileCurveData::setKeyPosition(int key, float position)
{
    if (key < 0 || key >= static_cast<int>(values_.size()))
        return;
    Begin();
    // Passing back the value from the last Refresh lets the position change alone.
    MoveKnot(key, position, values_[key]);
    Refresh();
    NotifyViews(false);
    End();
}

void ProfileCurveData::setKeyValue(int key, float value)
{
    if (key < 0 || key >= static_cast<int>(positions_.size()))
        return;
    Begin();
    MoveKnot(key, positions_[key], value);
    Refresh();
    NotifyViews(false);
    End();
}

void ProfileCurveData::moveKey(int key, float position, float value)
{
    if (!Diagram())
        return;
    MoveKnot(key, position, value);
    Refresh();
    NotifyViews(false);
    // A drag step reports itself without Begin or End. diagramUser_ can't be null here, since
    // Diagram() found a diagram through it.
    diagramUser_->OnCurveEdited();
    interactiveChange_ = true;
}

void ProfileCurveData::setKeyInterpolation(int key, int kind)
{
    Begin();
    if (MaxCurveDiagramData* diagram = Diagram()) {
        diagram->SetSelectedKnot(key);
        diagram->SetSelectedKnotInterpolation(kind);
        diagram->SetSelectedKnot(-1);
    }
    Refresh();
    NotifyViews(false);
    End();
}

int ProfileCurveData::addKey(float position, float value, int)
{
    Begin();
    // Stays -1 when there is no diagram.
    int selected = -1;
    if (MaxCurveDiagramData* diagram = Diagram())
        selected = diagram->SelectOrInsertKnot(position, value, true, true, false);
    Refresh();
    NotifyViews(true);
    End();
    return selected;
}

void ProfileCurveData::removeKey(int key) { removeKeys({key}); }

void ProfileCurveData::removeKeys(const std::vector<int>& keys)
{
    // One edit spans the whole list, and the arrays and views are brought up to date once, after
    // the last deletion.
    Begin();
    if (MaxCurveDiagramData* diagram = Diagram()) {
        for (const int key : keys) {
            diagram->SetSelectedKnot(key);
            diagram->DeleteSelectedKnot();
        }
        diagram->SetSelectedKnot(-1);
        Refresh();
        NotifyViews(true);
    }
    End();
}

void ProfileCurveData::sampleCurve(std::vector<float>& outPositions, std::vector<float>& outValues) const
{
    // Samples the mirrored arrays, so it gives the curve as of the last Refresh, while evaluate
    // asks the diagram itself.
    Geometry::SampleProfileCurve(positions_, values_, interpolations_, outPositions, outValues);
}

void ProfileCurveData::beginInteractiveEdit() { Begin(); }

void ProfileCurveData::endInteractiveEdit()
{
    // False when no moveKey came since the last drag ended, so the edit closes as unchanged.
    if (diagramUser_)
        diagramUser_->EndCurveEdit(interactiveChange_);
    interactiveChange_ = false;
}

void ProfileCurveData::setData(const std::vector<float>& positions, const std::vector<float>& values,
                               const std::vector<int32_t>& interpolations)
{
    // Checked before Begin, so that arrays of unequal length leave no edit open.
    if (!TAVRIN_CHECK(positions.size() == values.size() && values.size() == interpolations.size()))
        return;
    Begin();
    std::vector<CurveDiagramKnot> knots(positions.size());
    for (size_t i = 0; i < positions.size(); ++i)
        knots[i] = CurveDiagramKnot{positions[i], values[i], static_cast<int32_t>(i), interpolations[i]};
    if (MaxCurveDiagramData* diagram = Diagram()) {
        diagram->SetKnots(knots, true);
        Refresh();
        NotifyViews(true);
    }
    End();
}

::Tavrin::Core::IPresetLibrary* ProfileCurveData::getPresetLibrary() { return &GetProfileCurvePresetLibrary(); }

std::wstring ProfileCurveData::getPresetCategory() const
{
    auto* animatable = dynamic_cast<Animatable*>(diagramUser_);
    if (!TAVRIN_CHECK(dynamic_cast<Animatable*>( diagramUser_ ) != nullptr))
        return std::wstring();
    const MaxCurveDiagramData* diagram = Diagram();
    if (!diagram)
        return std::wstring();
    // A user that isn't a parameter container gives the class name with _Main. Otherwise the
    // parameter whose id matches the knots tab is used: class Foo and parameter Bar give Foo_Bar.
    // With no match the result ends in the underscore.
    std::string name = "Main";
    if (const auto* container = dynamic_cast<const MaxParameterContainer*>(diagramUser_)) {
        name.clear();
        for (const auto& [parameter, id] : container->GetParameterNameMap())
            if (id == diagram->GetKnotsParamId())
                name = parameter;
    }
    MSTR className;
    animatable->GetClassName(className);
    return Tavrin::Utf8ToUtf16(className.str() + "_" + name);
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
