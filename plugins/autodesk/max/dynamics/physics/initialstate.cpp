/*
 * Captures the physics solver's current state as an initial state, and saves it to or loads it
 * from an .h5 file beside the scene. A capture evaluates the node again and again at one scene
 * time while captureTime_ runs ahead a frame per pass, until positions settle, the limit is
 * reached or the user cancels. The captured handle is kept by the Python context, and saving and
 * loading reach it there. initialStateSaved_ tells whether that handle matches the file under the
 * default name, and initialStateFileName_ is the name a later load needs.
 */
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "hair/ihair.h"
#include "nativetools/log.h"
#include "nativetools/stringtools.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/scenefile/scenefile.h"
#include "plugins/autodesk/max/dynamics/physics/zelkphysicsmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodesk/max/services/hostui.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/progressguard.h"
#include "plugins/autodesk/max/services/publishedinterfaces.h"
#include "plugins/autodesk/max/services/strings.h"
#include "python/zelklibrary.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

// Appends to the whole scene path, extension included: "shot.max", modifier "Zelk:1" and token "a"
// give "shot.max_Zelk_1_a.h5". An empty scene path gives an empty name, which callers take as
// having no place to save.
std::wstring InitialStateFileName(const std::wstring& scenePath, const std::wstring& modifierName, const std::wstring& token)
{
    if (scenePath.empty())
        return {};
    std::wstring name = modifierName;
    for (wchar_t& c : name) {
        // Only ASCII letters, digits, space, hyphen and underscore are kept, so path separators
        // and colons in a modifier name can't change the folder. Names that differ only in
        // replaced characters become equal, and then the token alone tells their files apart.
        const bool kept = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L' ' ||
                          c == L'-' || c == L'_';
        if (!kept)
            c = L'_';
    }
    return scenePath + L"_" + name + (token.empty() ? L"" : L"_" + token) + L".h5";
}

int CaptureProgressPercent(float displacement, int previousPercent)
{
    const float progress = std::clamp(100.0f - (displacement - kCaptureSettledDisplacement) * 100.0f, 1.1f, 100.1f);
    return std::max(previousPercent, static_cast<int>(progress));
}

namespace zelkinitialstate_detail {

bool IsFile(const std::wstring& name)
{
    // The error_code overload reports a failed query as false instead of throwing.
    std::error_code ignored;
    return !name.empty() && std::filesystem::is_regular_file(std::filesystem::path(name), ignored);
}

}  // namespace zelkinitialstate_detail

namespace zis = zelkinitialstate_detail;

std::shared_ptr<Tavrin::Zelk::CaptureHandle> ZelkPhysicsModifier::GetInitialState() const
{
    return pythonContext_ ? pythonContext_->GetStateCapture() : nullptr;
}

// Without a Python context the state is dropped, so the context must exist before a capture or
// load can take effect.
void ZelkPhysicsModifier::SetInitialState(std::shared_ptr<Tavrin::Zelk::CaptureHandle> state)
{
    if (pythonContext_)
        pythonContext_->SetStateCapture(std::move(state));
}

std::wstring ZelkPhysicsModifier::GetDefaultCaptureFileName()
{
    return InitialStateFileName(Tavrin::Utf8ToUtf16(GetSceneFilePath()), Tavrin::Utf8ToUtf16(GetName().str()), stateToken_);
}

void ZelkPhysicsModifier::SaveInitialState()
{
    const std::shared_ptr<Tavrin::Zelk::CaptureHandle> state = GetInitialState();
    // A handle without particles and constraints holds nothing to restore, so no file is written
    // and the recorded name stays as it was.
    if (!state || state->IsEmpty() || (state->GetParticleCount() == 0 && state->GetConstraintCount() == 0))
        return;
    const std::wstring file = GetDefaultCaptureFileName();
    const std::string narrow = Tavrin::Utf16ToUtf8(file);
    if (file.empty()) {
        TAVRIN_LOG_WARNING("Zelk state not saved: the scene has no file yet");
        return;
    }
    // Recorded under the name it has once the scene is in place: a save through a temporary moves
    // what it wrote beside the temporary along with the scene.
    const std::wstring placed =
        InitialStateFileName(Tavrin::Utf8ToUtf16(GetScenePlacedFilePath()), Tavrin::Utf8ToUtf16(GetName().str()), stateToken_);
    // An existing file is left alone when this state is already in it; a newer capture cleared the
    // flag, so the user is asked before it is replaced.
    if (zis::IsFile(file)) {
        if (initialStateSaved_)
            return;
        if (!AskYesNo("Captured state file already exists, overwrite?\n" + narrow))
            return;
    }
    if (state->WriteToFile(file)) {
        TAVRIN_LOG_INFO("Saved Zelk state: {}", narrow);
        initialStateFileName_ = placed;
        initialStateSaved_ = true;
    } else {
        TAVRIN_LOG_ERROR("Could not save Zelk state to file: {}", narrow);
        // With the name cleared, a later load returns at once instead of looking for a file that
        // was not written.
        initialStateFileName_.clear();
        initialStateSaved_ = false;
    }
}

void ZelkPhysicsModifier::LoadAndSetInitialState()
{
    if (initialStateFileName_.empty())
        return;
    // The name the rule gives now; after a rename or a Save As, the file last written.
    std::wstring file = GetDefaultCaptureFileName();
    if (!zis::IsFile(file) && zis::IsFile(initialStateFileName_))
        file = initialStateFileName_;
    const std::string narrow = Tavrin::Utf16ToUtf8(file);
    if (zis::IsFile(file)) {
        TAVRIN_LOG_INFO("Loaded Zelk state: {}", narrow);
        SetInitialState(std::make_shared<Tavrin::Zelk::CaptureHandle>(file));
        // Saved again beside a scene of another name on its next save.
        initialStateSaved_ = file == GetDefaultCaptureFileName();
    } else {
        TAVRIN_LOG_ERROR("Cannot find saved Zelk state: {}", narrow.empty() ? Tavrin::Utf16ToUtf8(initialStateFileName_) : narrow);
        initialStateFileName_.clear();
        // A missing file also removes the state held so far, so the simulation doesn't go on from
        // an unrelated one.
        SetInitialState(nullptr);
    }
}

void ZelkPhysicsModifier::CaptureCurrentState()
{
    if (!pythonContext_ || !pythonContext_->GetSolver() || !pythonContext_->GetSolver()->GetHandle())
        return;
    SetInitialState(std::make_shared<Tavrin::Zelk::CaptureHandle>(pythonContext_->GetSolver()->GetHandle(), false));
    // The new state is in no file yet, so the next save must write it.
    initialStateSaved_ = false;
}

bool ZelkPhysicsModifier::CaptureInitialState(ProgressGuard& progress)
{
    Interface* core = GetCOREInterface();
    INode* node = FindDependentNode(this);
    if (!core || !node)
        return false;
    const TimeValue t = core->GetTime();
    const TimeValue frame = GetTicksPerFrame();
    const Interval range = core->GetAnimRange();
    // Without a limit of its own the capture runs at most once per frame of the animation range: 0
    // to 16000 ticks at 160 per frame gives 101. At least two passes are needed, as the first only
    // supplies positions to compare with.
    const int limit = captureIterationLimit_ > 0 ? captureIterationLimit_
                                                 : std::max(2, (range.End() - range.Start()) / std::max(frame, 1) + 1);
    isCapturing_ = true;
    captureTime_ = t;
    int percent = 0;
    std::vector<Tavrin::Geometry::Vector3> previous;
    int iteration = 0;
    for (; iteration < limit && !progress.IsCancelled(); ++iteration) {
        // The scene time stays at t, so without this notification the node could answer from its
        // cached result and the simulation would not advance.
        NotifyDependents(Interval(t, t), 0x23FF, REFMSG_CHANGE);
        captureTime_ += frame;
        core->SetTime(t, TRUE);
        node->EvalWorldState(t);
        if (iteration == 0) {
            previous = capturedPositions_;
            continue;
        }
        float displacement = 0.0f;
        // The comparison covers only the indices both passes have; without any, the displacement
        // is 0 and counts as settled.
        for (size_t i = 0; i < previous.size() && i < capturedPositions_.size(); ++i)
            displacement = std::max(displacement, (capturedPositions_[i] - previous[i]).Length());
        percent = CaptureProgressPercent(displacement, percent);
        std::wostringstream text;
        text << L"Calculating... (Pressing ESC will capture immediately). Max displacement " << displacement
             << L" > threshold (" << kCaptureSettledDisplacement << L")";
        const std::string title = Tavrin::Utf16ToUtf8(text.str());
        progress.Update(percent, &title);
        if (percent > 99)
            break;
        previous = capturedPositions_;
    }
    // Breaking out on a settled pass leaves iteration below the limit, even on the last pass, so
    // only an exhausted loop warns.
    if (iteration >= limit)
        TAVRIN_LOG_WARNING("Zelk state captured unsettled after {} iterations", limit);
    // Reached after cancelling too: the user then gets the state simulated so far.
    CaptureCurrentState();
    capturedPositions_.clear();
    isCapturing_ = false;
    // The capture's clock ran ahead of the scene: left there, every frame before it would read as
    // going back and restart from the capture. The next evaluation starts from it instead.
    hasEvaluated_ = false;
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    return true;
}

bool ZelkPhysicsModifier::CaptureInitialState()
{
    bool captured = false;
    ProgressGuard progress(std::string(GetString(950)), [&](ProgressGuard& guard) {
        captured = CaptureInitialState(guard);
        return captured;
    });
    return captured;
}

// ---- scripting ----

FPInterfaceDesc* ZelkPhysicsModifierFPInterface::GetDescByID(Interface_ID id)
{
    return PublishedDescriptionOf(TableDescriptor(ZelkPhysicsModifier::ClassRow), id);
}

FPStatus ZelkPhysicsModifierFPInterface::_dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams*)
{
    if (fid != 0)
        return FPS_NO_SUCH_FUNCTION;
    bool captured = false;
    // A capture that ran but found no node returns false with FPS_OK; FPS_FAIL is kept for an
    // entry that did not run through.
    const bool ran = RunHostEntry("Zelk capture", [&] { captured = CaptureInitialState(); });
    result = FPValue(TYPE_BOOL, captured ? 1 : 0);
    return ran ? FPS_OK : FPS_FAIL;
}

BaseInterface* ZelkPhysicsModifier::GetInterface(Interface_ID id)
{
    // The static casts move the pointer to the FPMixinInterface base first, since reinterpret_cast
    // does not adjust it.
    if (id == ZelkPhysicsModifierInterfaceId)
        return reinterpret_cast<BaseInterface*>(static_cast<FPMixinInterface*>(static_cast<ZelkPhysicsModifierFPInterface*>(this)));
    return DynamicsModifierBase::GetInterface(id);
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
