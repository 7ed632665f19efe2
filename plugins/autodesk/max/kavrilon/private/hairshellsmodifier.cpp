/*
 * Gives hair or guides a new object whose strands have one point for each listed mesh and one
 * more. The meshes come from a node list in the parameter block, which the rollout, the up and
 * down buttons and script calls edit. Evaluation makes an empty object of the input's kind, turns
 * the listed nodes into triangle meshes in list order, sizes the new strands to match and lets a
 * generator fill them. The incoming object is replaced at the very end, so each earlier way out
 * passes it on as it came. One validity interval is narrowed along the way and put on the result.
 */
#include "plugins/autodesk/max/kavrilon/private/hairshellsmodifier.h"

#include <memory>
#include <string>
#include <vector>

#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "operators/generators/hairshells.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/win32/controls.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/publishedinterfaces.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodesk/max/kavrilon/private/helpbutton.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodesk/max/sceneobjectvalidator.h"
#include "plugins/autodeskmaxtypes.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace hairshells_detail {

using M = HairShellsModifier;

HairShellsModifier* ShellsModifierOf(ReferenceMaker* owner) { return dynamic_cast<HairShellsModifier*>(owner); }

// Keeps the modifier's own node, listed nodes and nodes that are no meshes out of the list.
class HairValidator : public PBValidator {
public:
    BOOL Validate(PB2Value& v) override { return EvaluatesToMesh(ValueAsNode(v)) ? TRUE : FALSE; }
    // The mesh test comes last, so an empty slot, a node already listed or the modifier's own node
    // is turned down without it.
    BOOL Validate(PB2Value& v, ReferenceMaker* owner, ParamID id, int) override
    {
        INode* candidate = ValueAsNode(v);
        if (!candidate)
            return FALSE;
        if (IsInNodeList(owner, 0, id, candidate))
            return FALSE;
        if (HairShellsModifier* modifier = ShellsModifierOf(owner); modifier && FindDependentNode(modifier) == candidate)
            return FALSE;
        return Validate(v);
    }
};

HairValidator hairValidator;

// The shells converted for one evaluation; conversions made for it are deleted on every way out.
class GatheredShells {
public:
    GatheredShells() = default;
    // A copy would delete the same owned meshes a second time in its destructor.
    GatheredShells(const GatheredShells&) = delete;
    GatheredShells& operator=(const GatheredShells&) = delete;
    ~GatheredShells()
    {
        for (Shell& shell : shells)
            if (shell.owned)
                shell.mesh->DeleteThis();
    }
    struct Shell {
        TriObject* mesh;
        // True when the conversion made a new object. False when the node's object already was a
        // triangle mesh and came back as itself: it then belongs to the node and must not be
        // deleted here.
        bool owned;
        Matrix3 toWorld;
    };
    std::vector<Shell> shells;
};

// Host objects end through DeleteThis, not through delete, so a unique_ptr holding one needs this
// deleter.
struct ObjectDeleter {
    void operator()(Object* object) const
    {
        if (object)
            object->DeleteThis();
    }
};

constexpr int kShellsHelpTopic = 11;

class HairShellsDlgProc : public ParamMap2UserDlgProc {
public:
    // TRUE tells the host that the message was dealt with, also when a move was refused; FALSE
    // leaves it to others.
    INT_PTR DlgProc(TimeValue, IParamMap2* map, HWND dialog, UINT message, WPARAM wParam, LPARAM) override
    {
        if (message == WM_INITDIALOG) {
            SetupHelpButton(dialog);
            return TRUE;
        }
        if (message != WM_COMMAND || !map)
            return FALSE;
        const int command = LOWORD(wParam);
        if (command == M::IDC_SHELLS_HELP) {
            ComposeHelpTopicPath(kShellsHelpTopic);
            return TRUE;
        }
        if (command != M::IDC_SHELL_UP && command != M::IDC_SHELL_DOWN)
            return FALSE;
        HairShellsModifier* modifier = ShellsModifierOf(map->GetParamBlock() ? map->GetParamBlock()->GetOwner() : nullptr);
        HWND list = GetDlgItem(dialog, M::IDC_SHELL_LIST);
        const int selected = static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0));
        const int direction = command == M::IDC_SHELL_UP ? -1 : 1;
        // With no line selected the list box answers LB_ERR, and MoveShell refuses a step past
        // either end. The list box is then left as it is.
        if (!modifier || selected == LB_ERR || !modifier->MoveShell(selected, direction))
            return TRUE;
        map->Invalidate(M::Parameter_Shells);
        // The line follows its entry.
        const int length = static_cast<int>(SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(selected), 0));
        // The length leaves out the closing null, hence the one more; an error comes back negative
        // and counts as 0.
        std::wstring text(static_cast<size_t>(length > 0 ? length : 0) + 1, L'\0');
        SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(selected), reinterpret_cast<LPARAM>(text.data()));
        // The text is read before its line goes. Inserting at selected + direction is right both
        // ways because the deletion has already closed the gap: moving A down in A, B, C leaves B,
        // C, and inserting at 1 gives B, A, C.
        SendMessageW(list, LB_DELETESTRING, static_cast<WPARAM>(selected), 0);
        SendMessageW(list, LB_INSERTSTRING, static_cast<WPARAM>(selected + direction), reinterpret_cast<LPARAM>(text.c_str()));
        SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(selected + direction), 0);
        return TRUE;
    }
    // The host must not delete this object, as it is a static one.
    void DeleteThis() override {}
};

HairShellsDlgProc dialogProcedure;

// The source and target strands of the kind that came in; null for any other kind.
struct StrandsPair {
    // Owns the new object until Evaluate releases it into the pipeline, so an early return deletes
    // it. The target is reached through it and must not be used after it is gone.
    std::unique_ptr<Object, ObjectDeleter> made;
    Hair* source = nullptr;
    Hair* target = nullptr;
};

// When the class ID matches but the cast fails, both pointers stay null, just as for an unknown
// kind, and Evaluate passes the input on.
StrandsPair MakeOutputOfInputKind(Object* input)
{
    StrandsPair pair;
    if (input->IsSubClassOf(GuidesObjectClassId)) {
        if (auto* guides = dynamic_cast<GuidesObject*>(input)) {
            GuidesObject* made = CreateGuidesObject();
            pair.made.reset(made);
            pair.source = guides->GetGuides(0);
            pair.target = made ? &made->GetOwnGuides() : nullptr;
        }
    } else if (input->IsSubClassOf(HairObjectClassId)) {
        if (auto* hair = dynamic_cast<HairObject*>(input)) {
            HairObject* made = CreateHairObject();
            pair.made.reset(made);
            pair.source = hair->GetHair(true);
            pair.target = made ? made->GetHair(true) : nullptr;
        }
    }
    return pair;
}

}  // namespace hairshells_detail

namespace hsm = hairshells_detail;

FPInterfaceDesc* HairShellsModifierFPInterface::GetDescByID(Interface_ID id)
{
    return PublishedDescriptionOf(TableDescriptor(HairShellsModifier::ClassRow), id);
}

// Function 0 adds a node and 1 removes by index. A refused or missing argument is still a
// completed call that answers false; FPS_FAIL is kept for a call that did not run to its end.
FPStatus HairShellsModifierFPInterface::_dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams* params)
{
    if (fid != 0 && fid != 1)
        return FPS_NO_SUCH_FUNCTION;
    bool answer = false;
    const bool done = RunHostEntry("Hair shells script call", [&] {
        if (fid == 0)
            answer = AddShell(params && params->Count() > 0 ? params->params[0].n : nullptr);
        else
            answer = params && params->Count() > 0 && RemoveShell(params->params[0].i);
    });
    result = FPValue(TYPE_BOOL, answer ? 1 : 0);
    return done ? FPS_OK : FPS_FAIL;
}

ParamMap2UserDlgProc* GetHairShellsDlgProc() { return &hsm::dialogProcedure; }

// Built on the first call and then shared by all modifiers of this class; it is not freed.
ParamBlockDesc2& HairShellsModifier::BlockDescription()
{
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(ClassRow), P_AUTO_CONSTRUCT | P_AUTO_UI, 0);
        d->AddMap({0, IDD_HAIR_SHELLS, 218, 0, GetHairShellsDlgProc()});
        d->AddParam(Parameter_Shells, "shells", TYPE_INODE_TAB, P_VARIABLE_SIZE, 0)
            .TabSize(0)
            .Control(TYPE_NODELISTBOX, {IDC_SHELL_LIST, IDC_ADD_SHELL, 0, IDC_REMOVE_SHELL})
            .Validator(&hsm::hairValidator);
        d->AddParam(Parameter_CutPenetrating, "curPenetr", TYPE_BOOL, P_ANIMATABLE, 242)
            .Default(0)
            .Control(TYPE_SINGLECHECKBOX, {IDC_CUT_PENETRATING});
        return d;
    }();
    return *desc;
}

HairShellsModifier::HairShellsModifier(bool) : GenerationModifier(ClassRow, BlockDescription()) {}

HairShellsModifier::~HairShellsModifier() = default;

Class_ID HairShellsModifier::InputType() { return StrandsInputTypeClassId; }

BaseInterface* HairShellsModifier::GetInterface(Interface_ID id)
{
    if (id == HairShellsModifierInterfaceId)
        return reinterpret_cast<BaseInterface*>(static_cast<FPMixinInterface*>(this));
    return GenerationModifier::GetInterface(id);
}

void HairShellsModifier::RefreshRollout()
{
    // There is no map while no rollout shows the block, and then nothing needs redrawing.
    if (IParamMap2* map = pblock ? pblock->GetMap(0) : nullptr)
        map->Invalidate(Parameter_Shells);
}

// Refuses null, a node already listed and the modifier's own node.
bool HairShellsModifier::AddShell(INode* node)
{
    if (!node || !pblock)
        return false;
    const int count = pblock->Count(Parameter_Shells);
    for (int i = 0; i < count; ++i)
        if (pblock->GetINode(Parameter_Shells, 0, i) == node)
            return false;
    // Its own node would make the modifier depend on its own result.
    if (FindDependentNode(this) == node) {
        TAVRIN_LOG_WARNING("Hair shells: the node the modifier is applied to cannot be one of its shells");
        return false;
    }
    // The old count is the index of the new slot: with 2 entries the list grows to 3 and the node
    // goes to index 2.
    pblock->Append(Parameter_Shells, 1);
    pblock->SetValue(Parameter_Shells, 0, static_cast<ReferenceTarget*>(node), count);
    RefreshRollout();
    return true;
}

bool HairShellsModifier::RemoveShell(int index)
{
    if (!pblock || index < 0 || index >= pblock->Count(Parameter_Shells))
        return false;
    pblock->Delete(Parameter_Shells, index, 1);
    RefreshRollout();
    return true;
}

// Takes the entry out and puts it back one place on. It leaves redrawing to the caller, as the
// dialog procedure does after a successful move.
bool HairShellsModifier::MoveShell(int index, int direction)
{
    if (!pblock)
        return false;
    const int count = pblock->Count(Parameter_Shells);
    const int to = index + direction;
    if (index < 0 || index >= count || to < 0 || to >= count)
        return false;
    INode* node = pblock->GetINode(Parameter_Shells, 0, index);
    pblock->Delete(Parameter_Shells, index, 1);
    // The list is one shorter here, so a move to the last place has to append. With 3 entries,
    // moving 1 down gives to = 2, which equals the new count; moving 1 up inserts at 0.
    if (to == pblock->Count(Parameter_Shells))
        pblock->Append(Parameter_Shells, 1);
    else
        pblock->Insert(Parameter_Shells, to, 1);
    pblock->SetValue(Parameter_Shells, 0, static_cast<ReferenceTarget*>(node), to);
    return true;
}

void HairShellsModifier::Evaluate(TimeValue t, ModContext&, ObjectState* os, INode*)
{
    if (!pblock || pblock->Count(Parameter_Shells) == 0)
        return;
    TAVRIN_CHECK_LOGIC(os != nullptr && os->obj != nullptr);
    Object* input = os->obj;
    // Starts from the input's geometry and is narrowed by everything read below: the checkbox, the
    // shells' states and the transforms. An input read without narrowing it would leave a stale
    // result when that input changes.
    Interval valid = input->ChannelValidity(t, GEOM_CHAN_NUM);
    int cut = 0;
    pblock->GetValue(Parameter_CutPenetrating, t, cut, valid);

    // An input that does not offer this interface goes on; one that offers it but reports no
    // surface dependency is passed on unchanged.
    auto* legacy = static_cast<IHair3Max__deprecated*>(input->GetInterface(LegacyMaxHairInterfaceId));
    if (legacy && !legacy->HasSurfaceDependency()) {
        mprintf(L"Hair shells: I need surface dependency info !\n");
        return;
    }
    hsm::StrandsPair pair = hsm::MakeOutputOfInputKind(input);
    if (!pair.source || !pair.target) {
        // Not strands this modifier knows: they go on as they came.
        TAVRIN_LOG_WARNING("Hair shells: the object is neither hair nor guides; it is passed on unchanged");
        return;
    }
    Hair& source = *pair.source;
    Hair& target = *pair.target;
    target.CopyFlags(source);
    target.SetDistributionMesh(source.GetDistributionMesh());
    target.SetSharedAttachment(source.GetSharedAttachment());

    hsm::GatheredShells gathered;
    const int entries = pblock->Count(Parameter_Shells);
    for (int i = 0; i < entries; ++i) {
        INode* shellNode = pblock->GetINode(Parameter_Shells, t, i);
        if (!shellNode)
            continue;
        const ObjectState state = shellNode->EvalWorldState(t);
        valid &= state.Validity(t);
        Object* objThis = state.obj;
        // Leaving here keeps the input in place, while the destructors delete the new object and
        // the conversions gathered so far.
        if (!TAVRIN_CHECK(objThis != nullptr))
            return;
        Object* converted = objThis->CanConvertToType(triObjectClassID) ? objThis->ConvertToType(t, triObjectClassID) : nullptr;
        auto* triObThis = static_cast<TriObject*>(converted);
        if (!TAVRIN_CHECK(triObThis != nullptr))
            return;
        gathered.shells.push_back({triObThis, converted != objThis, shellNode->GetObjectTM(t, &valid)});
    }
    if (gathered.shells.empty())
        return;

    // Counted from the shells gathered, not from the list, since empty slots were skipped. With 4
    // entries, one of them empty, and 100 strands, this gives 4 points a strand and 400 vertices.
    const int layers = static_cast<int>(gathered.shells.size()) + 1;
    const int strands = source.GetStrandCount();
    target.SetStrandCount(strands);
    target.SetVertexCount(strands * layers);
    if (!target.UsesStrandTopology())
        target.SetGlobalStrandPointCount(layers);
    if (strands > 0)
        target.CopyStrandData(source, false, true, true, true);

    Matrix3 objectToWorld;
    // The shells are placed in world space, so the result also depends on where the modifier's own
    // node stands, and its transform narrows the interval too.
    if (INode* self = FindDependentNode(this))
        objectToWorld = self->GetObjectTM(t, &valid);

    // The generator works on borrowed meshes. It is declared after the gathered shells and is
    // therefore destroyed before them.
    Tavrin::Plugins::Kavrilon::HairShellsGenerator generator(&source, &target);
    for (const hsm::GatheredShells::Shell& shell : gathered.shells)
        generator.AddShell(BorrowedHostTriangleMesh(&shell.mesh->mesh), ToMatrix34(shell.toWorld));
    generator.SetObjectTransform(ToMatrix34(objectToWorld));
    generator.SetStopAtBackfacingShell(cut != 0);
    generator.Generate(t);

    for (int channel : {GEOM_CHAN_NUM, TOPO_CHAN_NUM, TEXMAP_CHAN_NUM, SELECT_CHAN_NUM, SUBSEL_TYPE_CHAN_NUM, DISP_ATTRIB_CHAN_NUM})
        pair.made->SetChannelValidity(channel, valid);
    // Ownership passes to the pipeline here, so this must stay after the last step that uses the
    // target.
    os->obj = pair.made.release();
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
