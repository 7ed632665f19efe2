/*
 * Runs a Python hair simulation as a modifier in the host's pipeline. An evaluation takes the hair
 * from the incoming object, loads a script if needed, from the text saved in the block or from a
 * file, and passes inputs and time to the simulator through Step. Time moving forward continues
 * the simulation; moving back, or a newly loaded script, restarts it. Parameter messages raise
 * flags that the next evaluation acts on, and evaluation leaves the solver and settings in the
 * node's local data for Display. Save and Load add two chunks of their own.
 */
#include "plugins/autodesk/max/dynamics/physics/zelkphysicsmodifier.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <cwchar>

#include "hair/hairbase.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/stringtools.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/pathconfig.h"
#include "platform/max/core/playback.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/pipeline/object.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/scenefile/iload.h"
#include "platform/max/scenefile/isave.h"
#include "platform/max/scenefile/scenefile.h"
#include "plugins/autodesk/max/services/sceneconsent.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/hostui.h"
#include "plugins/autodesk/max/services/pluginmodule.h"
#include "plugins/autodesk/max/services/strings.h"
#include "python/context/zelkpythoncontext.h"
#include "python/zelklibrary.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace zelkphysics_detail {

using M = ZelkPhysicsModifier;
constexpr USHORT kInitialStateChunk = 0;
constexpr USHORT kStateTokenChunk = 1;

// Joins two 32-bit draws into one 64-bit value and prints it with leading zeros, so the text has
// 16 digits whatever the value: 0xab gives 00000000000000ab. The buffer's seventeenth place holds
// the terminator.
std::wstring NewStateToken()
{
    std::random_device device;
    const uint64_t value = (static_cast<uint64_t>(device()) << 32) ^ device();
    wchar_t text[17];
    std::swprintf(text, 17, L"%016llx", static_cast<unsigned long long>(value));
    return text;
}
// 16 hex digits, as NewStateToken makes them. The token becomes part of a file name: nothing else
// is taken from a scene.
bool IsStateToken(const std::wstring& token)
{
    return token.size() == 16 &&
           std::all_of(token.begin(), token.end(), [](wchar_t c) {
               return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
           });
}

// Longer than any path; a chunk claiming more is not read into memory.
constexpr uint64_t kLongestName = 1u << 16;
constexpr Class_ID kContainerClassId(0xA1692EDF, 0xD681173F);

class ZelkOpsDlgProc : public KavrObjBaseDlgProc {
public:
    INT_PTR DlgProc(TimeValue, IParamMap2*, HWND, UINT, UINT_PTR, INT_PTR) override { return FALSE; }
};

ParamMap2UserDlgProc* OpsDlgProc()
{
    static ZelkOpsDlgProc procedure;
    return &procedure;
}

std::wstring WithForwardSlashes(std::wstring text)
{
    std::replace(text.begin(), text.end(), L'\\', L'/');
    return text;
}

// The script's printed text goes to the listener.
void PrintToListener(const std::string& text)
{
    if (::the_listener && ::the_listener->edit_stream)
        ::the_listener->edit_stream->puts(text.c_str());
}

// Gives an empty string for a missing block, a failed read or a null pointer, so callers test
// emptiness alone. The value is read at time 0 and its validity interval is dropped, whatever
// frame is being evaluated.
std::wstring ReadString(IParamBlock2* block, ParamID id)
{
    const MCHAR* text = nullptr;
    Interval ignored = FOREVER;
    if (!block || !block->GetValue(id, 0, text, ignored) || !text)
        return {};
    return Tavrin::Utf8ToUtf16(text);
}

}  // namespace zelkphysics_detail

namespace zpm = zelkphysics_detail;

// The layout is an 8-byte count of characters, then two bytes for each, low byte first throughout.
// The name "ab" gives 12 bytes: 2 and seven zeros, then 61 00 62 00 in hex. An empty name still
// yields the 8 count bytes. Shifting the bytes out keeps the layout independent of the machine's
// byte order.
std::vector<uint8_t> EncodeInitialStateChunk(const std::wstring& fileName)
{
    std::vector<uint8_t> bytes(8 + 2 * fileName.size());
    const uint64_t n = fileName.size();
    for (int i = 0; i < 8; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(n >> (8 * i));
    for (size_t i = 0; i < fileName.size(); ++i) {
        const auto unit = static_cast<uint16_t>(fileName[i]);
        bytes[8 + 2 * i] = static_cast<uint8_t>(unit & 0xFF);
        bytes[9 + 2 * i] = static_cast<uint8_t>(unit >> 8);
    }
    return bytes;
}

bool DecodeInitialStateChunk(const uint8_t* bytes, size_t length, std::wstring& fileName)
{
    if (!bytes || length < 8)
        return false;
    uint64_t n = 0;
    for (int i = 0; i < 8; ++i)
        n |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    // The limit is tested first, so 8 + 2 * n cannot wrap around for a huge count. The length must
    // match exactly: a count of 2 is accepted with 12 bytes and rejected with 11 or 13.
    if (n > zpm::kLongestName || 8 + 2 * n != length)
        return false;
    std::wstring name(static_cast<size_t>(n), L'\0');
    for (size_t i = 0; i < name.size(); ++i)
        name[i] = static_cast<wchar_t>(bytes[8 + 2 * i] | (bytes[9 + 2 * i] << 8));
    // Assigned after the checks, so a rejected chunk leaves the caller's string as it was; in Load
    // the token from the constructor then stays.
    fileName = std::move(name);
    return true;
}

bool ZelkPhysicsModifier::WrappersOk()
{
    // The static runs the install on the first call and keeps its answer, failure included: a
    // library added later is not picked up while the module stays loaded. A missing root directory
    // passes an empty string.
    static const bool loaded = [] {
        const char* root = IPathConfigMgr::GetPathConfigMgr()->GetDir(APP_MAXROOT_DIR);
        std::string directory = root ? root : "";
        std::replace(directory.begin(), directory.end(), '\\', '/');
        return Tavrin::Zelk::InstallLibraryOnce(directory.c_str());
    }();
    return loaded;
}

ParamBlockDesc2& ZelkPhysicsModifier::BlockDescription()
{
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(Block_Params, "params", 0, TableDescriptor(ClassRow),
                                      P_AUTO_CONSTRUCT | P_AUTO_UI | P_HASCATEGORY, 0);
        d->AddMap({0, IDD_ZELK_SETTINGS, 1064, 4000, zpm::OpsDlgProc()});
        d->AddParam(Parameter_PythonFileName, "pythonFileName", TYPE_FILENAME, 0, 951);
        d->AddParam(Parameter_PythonScript, "pythonScript", TYPE_FILENAME, 0, 952);
        d->AddParam(Parameter_ExplicitUpdate, "explicitUpdate", TYPE_BOOL, 0, 952).Default(0);
        d->AddParam(Parameter_CaptureFileName, "captureFileName", TYPE_FILENAME, 0, 961);
        d->AddParam(Parameter_CollisionMeshes, "collisionMeshes", TYPE_INODE_TAB, P_VARIABLE_SIZE | P_NO_INIT, 0).TabSize(0);
        d->AddParam(Parameter_ForceFields, "forceFields", TYPE_INODE_TAB, P_VARIABLE_SIZE | P_NO_INIT, 0).TabSize(0);
        d->AddParam(Parameter_ParamFileName, "paramFileName", TYPE_FILENAME, 0, 1089);
        return d;
    }();
    return *desc;
}

ParamBlockDesc2& ZelkPhysicsModifier::DisplayBlockDescription()
{
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(Block_Display, "params", 0, TableDescriptor(ClassRow),
                                      P_AUTO_CONSTRUCT | P_AUTO_UI | P_HASCATEGORY, 3);
        d->AddMap({0, IDD_ZELK_SETTINGS, 1064, 4000, zpm::OpsDlgProc()});
        // Off by default, and Display returns early while it is off, so the show switches below,
        // on by default, take effect only once this is set.
        d->AddParam(Parameter_VisualizeSolver, "visualizeSolver", TYPE_BOOL, 0, 1013).Default(0);
        struct Row {
            ParamID id;
            const char* name;
            int label;
        };
        for (const Row& row : {Row{Parameter_ShowParticles, "showParticles", 1015}, Row{Parameter_ShowConstraints, "showConstraints", 1016},
                               Row{Parameter_ShowMeshes, "showMeshes", 1017}, Row{Parameter_ShowVelocity, "showVelocity", 1018},
                               Row{Parameter_ShowContacts, "showContacts", 1019}})
            d->AddParam(row.id, row.name, TYPE_BOOL, 0, row.label).Default(1);
        // These four defaults equal the ones in DefaultVisualizerSettings; change both together,
        // or the two starting points will disagree.
        d->AddParam(Parameter_ParticleSize, "particleSize", TYPE_FLOAT, 0, 1020).Default(1.0f);
        d->AddParam(Parameter_MaxConstraintForce, "maxConstraintForce", TYPE_FLOAT, 0, 1021).Default(1.0f);
        d->AddParam(Parameter_VelocityScale, "velocityScale", TYPE_FLOAT, 0, 1022).Default(0.1f);
        d->AddParam(Parameter_ContactScale, "contactScale", TYPE_FLOAT, 0, 1023).Default(0.5f);
        return d;
    }();
    return *desc;
}

ZelkPhysicsModifier::ZelkPhysicsModifier(bool loading)
    : DynamicsModifierBase(Parameter_CollisionMeshes, Parameter_ForceFields), stateToken_(zpm::NewStateToken())
{
    // Both descriptions must exist before MakeAutoParamBlocks, which makes the blocks from the
    // descriptions known to the class and hands them over as references.
    BlockDescription();
    DisplayBlockDescription();
    if (ClassDesc2* desc = TableDescriptor(ClassRow))
        desc->MakeAutoParamBlocks(this);
    // A loaded or cloned modifier gets its container from the scene or the original.
    if (!loading) {
        if (Interface* core = GetCOREInterface())
            ReplaceReference(2, static_cast<ReferenceTarget*>(core->CreateInstance(REF_TARGET_CLASS_ID, zpm::kContainerClassId)));
        if (paramBlock_) {
            const std::wstring path =
                zpm::WithForwardSlashes(Tavrin::Plugins::Kavrilon::PythonContext::GetScriptsDirectory()) + L"/HairSimulator.py";
            // Setting the value notifies this modifier, and NotifyRefChanged may then raise
            // reloadScriptFile_, which is why the flag is lowered afterwards.
            paramBlock_->SetValue(Parameter_PythonFileName, 0, Tavrin::Utf16ToUtf8(path).c_str());
        }
        // Setting the default is no edit of the user's.
        reloadScriptFile_ = false;
    }
    WrappersOk();
}

ZelkPhysicsModifier::~ZelkPhysicsModifier()
{
    // The class descriptor may still hold a description of the script parameters (whoever put it
    // there); the blocks go before the descriptions they use.
    if (ClassDesc2* desc = TableDescriptor(ClassRow))
        if (ParamBlockDesc2* held = desc->GetParamBlockDescByID(Block_ScriptParams))
            desc->RemoveParamBlockDesc(held);
    ReplaceReference(Block_ScriptParams, nullptr);
    ReplaceReference(2, nullptr);
}

void ZelkPhysicsModifier::GetClassName(MSTR& name, bool) const { name = GetString(950); }

MSTR ZelkPhysicsModifier::GetObjectName() { return MSTR(GetString(950)); }

Class_ID ZelkPhysicsModifier::InputType() { return StrandsInputTypeClassId; }

RefTargetHandle ZelkPhysicsModifier::GetReference(int i)
{
    switch (i) {
    case 0:
        return paramBlock_;
    case 1:
        return scriptParamBlock_;
    case 2:
        return scriptBlockContainer_;
    case 3:
        return displayParamBlock_;
    default:
        TAVRIN_CHECK(false, "");
        return nullptr;
    }
}

void ZelkPhysicsModifier::SetReference(int i, RefTargetHandle target)
{
    switch (i) {
    case 0:
        paramBlock_ = dynamic_cast<IParamBlock2*>(target);
        break;
    case 1:
        scriptParamBlock_ = dynamic_cast<IParamBlock2*>(target);
        break;
    case 2:
        scriptBlockContainer_ = target;
        break;
    case 3:
        displayParamBlock_ = dynamic_cast<IParamBlock2*>(target);
        // A new display block brings its own values, so the cached settings are read again; a null
        // block leaves them unchanged.
        UpdateVisualizerSettings();
        break;
    default:
        TAVRIN_CHECK(false, "");
    }
}

Animatable* ZelkPhysicsModifier::SubAnim(int i) { return i >= 0 && i < 4 ? GetReference(i) : nullptr; }

MSTR ZelkPhysicsModifier::SubAnimName(int, bool) { return MSTR(GetString(4)); }

IParamBlock2* ZelkPhysicsModifier::GetParamBlockByID(BlockID id)
{
    switch (id) {
    case Block_Params:
        return paramBlock_;
    case Block_ScriptParams:
        return scriptParamBlock_;
    case Block_Display:
        return displayParamBlock_;
    default:
        return nullptr;
    }
}

const std::map<std::string, int32_t>& ZelkPhysicsModifier::GetParameterNameMap() const
{
    static const std::map<std::string, int32_t> none;
    return none;
}

IOResult ZelkPhysicsModifier::Save(ISave* save)
{
    if (const IOResult base = Modifier::Save(save); base != IO_OK)
        return base;
    // Runs before the loop below copies both strings into its list, so a file name changed here is
    // the one written.
    RunHostEntry("Saving the initial state", [&] { SaveInitialState(); });
    for (const auto& [id, text] : {std::pair{zpm::kInitialStateChunk, initialStateFileName_}, std::pair{zpm::kStateTokenChunk, stateToken_}}) {
        const std::vector<uint8_t> bytes = EncodeInitialStateChunk(text);
        save->BeginChunk(id);
        ULONG written = 0;
        const IOResult result = save->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
        // Closed before the result is looked at, so a failed or short write does not leave the
        // chunk open.
        save->EndChunk();
        if (result != IO_OK || written != bytes.size())
            return IO_ERROR;
    }
    return IO_OK;
}

// Marks the modifier as coming from a scene, which makes Evaluate ask for consent before running
// its script. The token keeps its constructor value when its chunk is absent or unreadable, and
// chunks with other ids are closed unread.
IOResult ZelkPhysicsModifier::Load(ILoad* load)
{
    Modifier::Load(load);
    fromScene_ = true;
    while (load->OpenChunk() == IO_OK) {
        const USHORT id = load->CurChunkID();
        if (id == zpm::kInitialStateChunk || id == zpm::kStateTokenChunk) {
            std::wstring& into = id == zpm::kInitialStateChunk ? initialStateFileName_ : stateToken_;
            const uint64_t length = load->CurChunkLength();
            bool read = false;
            if (length >= 8 && length <= 8 + 2 * zpm::kLongestName) {
                std::vector<uint8_t> bytes(static_cast<size_t>(length));
                ULONG got = 0;
                read = load->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got) == IO_OK && got == bytes.size() &&
                       DecodeInitialStateChunk(bytes.data(), bytes.size(), into);
            }
            if (!read)
                TAVRIN_LOG_WARNING("Kv Zelk Physics: an initial-state chunk of {} bytes does not hold its own count; skipped",
                                   length);
        }
        load->CloseChunk();
    }
    if (!zpm::IsStateToken(stateToken_)) {
        TAVRIN_LOG_WARNING("Kv Zelk Physics: the scene's initial-state token is not one this modifier makes; a new one is used");
        stateToken_ = zpm::NewStateToken();
    }
    return IO_OK;
}

// Changing the file name or the explicit-update switch asks for a reload from file at the next
// evaluation. The saved script text is not in this test: LoadScript writes it itself, and reacting
// to that would load the file again. The base class is called last, so the flags are already up to
// date if it triggers an evaluation.
RefResult ZelkPhysicsModifier::NotifyRefChanged(const Interval& changeInterval, RefTargetHandle target, PartID& part,
                                                RefMessage message, bool propagate)
{
    RefResult result = REF_SUCCEED;
    RunHostEntry("Parameter change", [&] {
        if (target == paramBlock_ && paramBlock_) {
            const ParamID changed = paramBlock_->LastNotifyParamID();
            if (changed == Parameter_PythonFileName || changed == Parameter_ExplicitUpdate)
                reloadScriptFile_ = true;
        }
        if (target == displayParamBlock_ && displayParamBlock_)
            UpdateVisualizerSettings();
        result = DynamicsModifierBase::NotifyRefChanged(changeInterval, target, part, message, propagate);
    });
    return result;
}

// Copies the block's values into the cached settings that Evaluate later hands to the node.
// Colours are not touched, and the new mode starts from the present one, so bits outside the show
// switches survive repeated calls.
void ZelkPhysicsModifier::UpdateVisualizerSettings()
{
    IParamBlock2* block = displayParamBlock_;
    if (!block)
        return;
    visualizeSolver_ = block->GetInt(Parameter_VisualizeSolver, 0) == 1;
    visualizerSettings_.particleSize = block->GetFloat(Parameter_ParticleSize, 0);
    visualizerSettings_.velocityScale = block->GetFloat(Parameter_VelocityScale, 0);
    visualizerSettings_.constraintMaxForce = block->GetFloat(Parameter_MaxConstraintForce, 0);
    visualizerSettings_.contactScale = block->GetFloat(Parameter_ContactScale, 0);
    const auto on = [block](ParamID id) { return block->GetInt(id, 0) != 0; };
    visualizerSettings_.mode = static_cast<Zelk_VisualizerMode>(
        VisualizerModeFor(static_cast<uint32_t>(visualizerSettings_.mode), on(Parameter_ShowParticles),
                          on(Parameter_ShowConstraints), on(Parameter_ShowMeshes), on(Parameter_ShowVelocity),
                          on(Parameter_ShowContacts)));
}

// Draws from the local data Evaluate left for this node, so a node not yet evaluated shows
// nothing. The on/off switch is read from the modifier, while sizes and mode come from the node's
// copy and change there at its next evaluation.
int ZelkPhysicsModifier::Display(TimeValue, INode*, ViewExp* viewport, int, ModContext* mc)
{
    RunHostEntry("Solver drawing", [&] {
        if (!visualizeSolver_ || !mc || !viewport || !Tavrin::Zelk::LibraryInstance.Zelk_Solver_Visualize)
            return;
        auto* data = dynamic_cast<ZelkPhysicsDrawData*>(mc->localData);
        // The lock keeps the solver alive until the drawing ends, even if the script's context
        // drops it meanwhile.
        const std::shared_ptr<Tavrin::Zelk::Solver> solver = data ? data->solver.lock() : nullptr;
        if (!solver || !solver->GetHandle())
            return;
        MaxDrawable drawable(viewport);
        // Identity, because the visualizer passes on world-space points; a node transform here
        // would move them twice.
        drawable.SetTransform(Matrix34::Identity());
        ZelkVisualizer visualizer(&drawable);
        Tavrin::Zelk::Checked(Tavrin::Zelk::LibraryInstance.Zelk_Solver_Visualize)(solver->GetHandle().get(), &visualizer, &data->settings);
    });
    return 0;
}

// The clone is built as if loading, so it starts without a container or a default script path, and
// takes copies of references 0, 1 and 3. It keeps the token drawn by its own constructor, and the
// initial-state file name is not copied here.
ReferenceTarget* ZelkPhysicsModifier::Clone(RemapDir& remap)
{
    auto* clone = new ZelkPhysicsModifier(true);
    remap.AddEntry(this, clone);
    // A copy of a scene's modifier carries the scene's script.
    clone->fromScene_ = fromScene_;
    clone->sceneScriptAllowed_ = sceneScriptAllowed_;
    for (int i : {0, 1, 3})
        if (ReferenceTarget* target = GetReference(i))
            clone->ReplaceReference(i, remap.CloneRef(target));
    // The superseded blocks stay with this modifier, and the clone's script block takes a description
    // of its own: this one's go with this modifier.
    if (Interface* core = GetCOREInterface())
        clone->ReplaceReference(2, static_cast<ReferenceTarget*>(core->CreateInstance(REF_TARGET_CLASS_ID, zpm::kContainerClassId)));
    if (clone->scriptParamBlock_ && clone->scriptParamBlock_->GetDesc()) {
        const ParamBlockDesc2& from = *clone->scriptParamBlock_->GetDesc();
        auto copy = std::make_unique<ParamBlockDesc2>(from.ID, from.int_name.data(), from.local_name, nullptr, from.flags, from.ref_no);
        copy->cd = from.cd;
        copy->maps = from.maps;
        copy->paramdefs = from.paramdefs;
        // The block is given a bare pointer, so the clone must own the description; moving the
        // unique_ptr into scriptParamBlockDescs_ does not change the address given here.
        clone->scriptParamBlock_->SetDesc(copy.get());
        clone->scriptParamBlockDescs_.push_back(std::move(copy));
    }
    for (const std::shared_ptr<MaxCurveDiagramData>& curve : curveDiagrams_)
        clone->curveDiagrams_.push_back(std::make_shared<MaxCurveDiagramData>(*curve));
    BaseClone(this, clone, remap);
    return clone;
}

void ZelkPhysicsModifier::RefreshViews(TimeValue t)
{
    NotifyDependents(FOREVER, PART_DISPLAY, REFMSG_CHANGE);
    KavrChanUserMod::RefreshViews(t);
}

Tavrin::Plugins::Kavrilon::HairSimulatorBase* ZelkPhysicsModifier::GetSimulator()
{
    return pythonContext_ ? &pythonContext_->GetSimulator() : nullptr;
}

const Tavrin::Plugins::MaxTriangleMeshAccess* ZelkPhysicsModifier::GetDistributionMesh()
{
    return distributionMesh_.IsValid() ? &distributionMesh_ : nullptr;
}

// The base class updates the meshes first and the simulator then initializes its own, so the order
// matters. Without a loaded script there is no simulator, and the base part runs alone.
void ZelkPhysicsModifier::UpdateCollisionMeshes(TimeValue t, Interval& valid)
{
    DynamicsModifierBase::UpdateCollisionMeshes(t, valid);
    if (pythonContext_)
        pythonContext_->GetSimulator().InitializeCollisionMeshes();
}

// Copies the hair's distribution surface into distributionSurface_ and points distributionMesh_ at
// it. The access is reset first, so hair that is no HairBase, or has no faces, leaves it
// default-constructed instead of showing the last evaluation's surface. distributionSurface_ must
// outlive the access, which is given its address.
void ZelkPhysicsModifier::CopyDistributionMesh(const Tavrin::Kavrilon::IHair& hair)
{
    distributionMesh_ = Tavrin::Plugins::MaxTriangleMeshAccess();
    const auto* base = dynamic_cast<const Tavrin::Plugins::Kavrilon::HairBase*>(&hair);
    const Tavrin::Plugins::IHostTriangleMesh* surface = base ? base->GetDistributionMesh().get() : nullptr;
    if (!surface || surface->GetFaceCount() <= 0)
        return;
    distributionSurface_.setNumVerts(surface->GetVertexCount());
    for (int32_t v = 0; v < surface->GetVertexCount(); ++v) {
        const Vector3 p = surface->GetVertex(v);
        distributionSurface_.setVert(v, Point3(p.x(), p.y(), p.z()));
    }
    distributionSurface_.setNumFaces(surface->GetFaceCount());
    for (int32_t f = 0; f < surface->GetFaceCount(); ++f)
        distributionSurface_.faces[static_cast<size_t>(f)].setVerts(
            surface->GetFaceVertexIndex(f, 0), surface->GetFaceVertexIndex(f, 1), surface->GetFaceVertexIndex(f, 2));
    distributionMesh_ = Tavrin::Plugins::MaxTriangleMeshAccess(&distributionSurface_, 0u);
}

// Prepares a new context beside the old one and replaces it only after the text has run, so a
// script that fails returns false and leaves the former simulation in place. On success the text
// is stored in the block, so the scene carries the script and Evaluate can run it later without
// the file.
bool ZelkPhysicsModifier::LoadScript(const std::string& text, const std::string& name)
{
    auto context = std::make_unique<Tavrin::Plugins::Kavrilon::ZelkPythonContext>();
    context->CreateOutputRedirectors(&zpm::PrintToListener);
    const std::vector<std::string> directories = {
        Tavrin::ToNarrowString(zpm::WithForwardSlashes(Tavrin::Plugins::Kavrilon::PythonContext::GetScriptsDirectory()))};
    const Span<const std::string> extra(directories.data(), static_cast<uint32_t>(directories.size()));
    if (!context->InitFromPythonScript(text.c_str(), name.c_str(), &extra))
        return false;
    // Running the text starts the context afresh, its redirectors too.
    context->CreateOutputRedirectors(&zpm::PrintToListener);
    if (pythonContext_)
        pythonContext_->Reset();
    pythonContext_ = std::move(context);
    if (paramBlock_)
        paramBlock_->SetValue(Parameter_PythonScript, 0, text.c_str());
    // Parameters are created in the new context before the block is rebuilt, and the initial state
    // is loaded last, when the new simulator is in place.
    pythonContext_->CreateParametersFromPythonTuple();
    RebuildScriptParameterBlock();
    LoadAndSetInitialState();
    // Makes the next step a reset, since the new script has no state from earlier times.
    hasEvaluated_ = false;
    return true;
}

namespace {

// The scripts that ship with the plug-in: its reference script under the default name.
std::filesystem::path ShippedScriptsFolder()
{
    const std::string module = GetModuleFilePath();
    return module.empty() ? std::filesystem::path() : std::filesystem::path(module).parent_path() / "scripts" / "Zelk";
}

// A relative script name is the scene's: looked for beside the scene file (the current folder for a
// scene not yet saved), then in the user's scripts folder, then among the scripts shipped with the
// plug-in. An absolute name is its own file; one in the user's scripts folder (a new modifier's
// default) may also be a shipped script. The result is absolute, empty when no place holds it;
// every file looked for joins looked.
std::filesystem::path FindScriptFile(const std::filesystem::path& name, std::vector<std::filesystem::path>& looked)
{
    std::error_code failure;
    const std::filesystem::path scripts =
        std::filesystem::absolute(std::filesystem::path(Tavrin::Plugins::Kavrilon::PythonContext::GetScriptsDirectory()), failure)
            .lexically_normal();
    const std::filesystem::path shipped = ShippedScriptsFolder();
    std::vector<std::filesystem::path> candidates;
    if (name.is_absolute()) {
        candidates.push_back(name.lexically_normal());
        // The part of the name below the user's folder is looked up again under the shipped one.
        // With D:/s as that folder, D:/s/hair/Sim.py gives hair/Sim.py and a second candidate,
        // while D:/t/Sim.py gives ../t/Sim.py, whose first part is "..", and gets none. A name on
        // another drive gives an empty path and no second candidate either.
        const std::filesystem::path inScripts = candidates.front().lexically_relative(scripts);
        if (!scripts.empty() && !shipped.empty() && !inScripts.empty() && *inScripts.begin() != ".." && inScripts != ".")
            candidates.push_back((shipped / inScripts).lexically_normal());
    } else {
        const std::string& scene = GetSceneFilePath();
        const std::filesystem::path beside = scene.empty() ? std::filesystem::current_path(failure)
                                                           : std::filesystem::absolute(std::filesystem::path(scene), failure).parent_path();
        for (const std::filesystem::path& folder : {beside, scripts, shipped})
            if (!folder.empty())
                candidates.push_back((folder / name).lexically_normal());
    }
    for (const std::filesystem::path& candidate : candidates) {
        // Two folders can be the same, as when an unsaved scene's current folder is the scripts
        // folder; the file is then tested and reported once.
        if (std::find(looked.begin(), looked.end(), candidate) != looked.end())
            continue;
        looked.push_back(candidate);
        if (std::filesystem::is_regular_file(candidate, failure))
            return candidate;
    }
    return {};
}

}  // namespace

// Finds the file, reads it whole and passes it to LoadScript. An empty name fails silently; the
// other failures log their own message, so Evaluate adds none.
bool ZelkPhysicsModifier::EvalPythonFile(const std::wstring& fileName)
{
    if (fileName.empty())
        return false;
    const std::string narrow = Tavrin::Utf16ToUtf8(fileName);
    std::vector<std::filesystem::path> looked;
    const std::filesystem::path found = FindScriptFile(std::filesystem::path(narrow), looked);
    if (found.empty()) {
        std::string places;
        for (const std::filesystem::path& place : looked)
            places += (places.empty() ? "'" : ", '") + place.parent_path().string() + "'";
        TAVRIN_LOG_ERROR("python script {} not found; looked in {}", narrow, places);
        return false;
    }
    std::ifstream file(found);
    if (!file) {
        TAVRIN_LOG_ERROR("python script {} could not be read from '{}'", narrow, found.string());
        return false;
    }
    std::string text, line;
    while (std::getline(file, line))
        text += line + "\r\n";
    // The script knows where it lies (its __file__ and its folder on the module path) wherever the process runs.
    if (!LoadScript(text, found.string())) {
        TAVRIN_LOG_ERROR("python script {} could not run; see previous error messages", narrow);
        return false;
    }
    return true;
}

void ZelkPhysicsModifier::ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode* node)
{
    RunHostEntry("Modifier evaluation", [&] { Evaluate(t, mc, os, node); });
}

// Finds the hair, checks library and consent, loads the script if needed, steps the simulation and
// then publishes the results. A time outside the animation range, or an object without the hair
// interface, ends the work before anything is touched.
void ZelkPhysicsModifier::Evaluate(TimeValue t, ModContext& mc, ObjectState* os, INode* node)
{
    Interface* core = GetCOREInterface();
    if (core && !core->GetAnimRange().InInterval(t))
        return;
    Object* object = os ? os->obj : nullptr;
    auto* hair = object ? static_cast<Tavrin::Kavrilon::IHair*>(object->GetInterface(static_cast<ULONG>(HairInterfaceId)))
                        : nullptr;
    if (!hair)
        return;
    CopyDistributionMesh(*hair);
    if (!WrappersOk()) {
        TAVRIN_LOG_WARNING("Zelk Physics engine not found; python script will not be executed");
        return;
    }
    // Stands ahead of both ways of running a script below. Consent, once given, is remembered and
    // copied to clones; while it is refused, the question is put again at each evaluation that
    // gets this far, so a later permission takes effect.
    if (fromScene_ && !sceneScriptAllowed_) {
        std::string why;
        sceneScriptAllowed_ = MaySceneScriptsRun(GetSceneFilePath(), &why);
        if (!sceneScriptAllowed_) {
            // Once, where the user looks: a later mismatch would not say that the script never ran.
            if (!sceneScriptRefusalSaid_)
                TAVRIN_LOG_WARNING("Kv Zelk Physics on '{}' did not run its simulation script '{}': {}",
                                   node ? node->GetName() : "", Tavrin::Utf16ToUtf8(zpm::ReadString(paramBlock_, Parameter_PythonFileName)),
                                   why);
            sceneScriptRefusalSaid_ = true;
            return;
        }
    }
    UpdateChannels(hair);
    Interval valid = object->ChannelValidity(t, GEOM_CHAN_NUM);
    const std::wstring script = zpm::ReadString(paramBlock_, Parameter_PythonScript);
    const std::wstring fileName = zpm::ReadString(paramBlock_, Parameter_PythonFileName);
    // Saved text wins over the file and runs once: while the context stays initialized, this
    // branch does nothing. The file is read when there is no saved text or a reload is pending; a
    // successful load stores its text, so later evaluations take the first branch.
    if (!script.empty() && !reloadScriptFile_) {
        if (!pythonContext_ || !pythonContext_->IsInitialized()) {
            if (!LoadScript(Tavrin::Utf16ToUtf8(script), Tavrin::Utf16ToUtf8(fileName))) {
                TAVRIN_LOG_ERROR("saved python script could not run; see previous error messages");
                return;
            }
        }
    } else {
        // Cleared before the attempt, so after a failure it names no file. A context from an
        // earlier script is still there in that case and goes on simulating below.
        loadedScriptFile_.clear();
        if (fileName.empty())
            return;
        // A failure is said where it happens, once.
        if (EvalPythonFile(fileName)) {
            loadedScriptFile_ = fileName;
            hasEvaluated_ = false;
        }
    }
    if (!pythonContext_ || !pythonContext_->IsInitialized()) {
        reloadScriptFile_ = false;
        return;
    }
    // A capture steps on in simulation time while the scene time stands.
    const TimeValue e = isCapturing_ ? captureTime_ : t;
    // True for the first evaluation after a load and for a step back in time. With the last time
    // at 480, e = 320 restarts, while e = 480 or 640 continues.
    const bool reset = !(e >= lastEvaluationTime_ && hasEvaluated_);
    Tavrin::Plugins::Kavrilon::ZelkHairSimulator& simulator = pythonContext_->GetSimulator();
    simulator.SetHair(hair);
    INode* sceneNode = FindDependentNode(this);
    TAVRIN_CHECK_LOGIC(sceneNode != nullptr, "sceneNode != nullptr");
    // The transform is taken at t, not e, as during a capture the scene itself does not move on.
    simulator.SetObjectToWorldTransform(ToMatrix34(sceneNode->GetObjectTM(t)), reset);
    // A jump over frames may be simulated frame by frame; during playback the skipped frames stay
    // skipped. Every step sees the old last time, so none of them restarts.
    if (!reset && !IsAnimPlaying() && !isCapturing_) {
        const TimeValue frame = GetTicksPerFrame();
        const int steps = frame > 0 ? (e - lastEvaluationTime_) / frame : 0;
        // With 160 ticks per frame, a last time of 0 and e = 800, steps is 5: the loop runs times
        // 160 to 640 and the Step after this block does 800. A declined question leaves that
        // single step across the whole gap, and moving one frame forward asks nothing.
        if (steps > 1 &&
            AskYesNo(std::to_string(steps) + " Zelk time steps required; simulate frame by frame? This may take a long time.")) {
            for (int k = 1; k < steps; ++k) {
                TAVRIN_LOG_INFO("Simulating frame {} of {}", k, steps);
                Step(lastEvaluationTime_ + k * frame, valid);
            }
            TAVRIN_LOG_INFO("Simulating frame {} of {}", steps, steps);
        }
    }
    Step(e, valid);
    // Moved on after the steps, since Step compares its own time with this one to decide on a
    // reset.
    lastEvaluationTime_ = e;
    reloadScriptFile_ = false;
    // The result depends on the steps before it, so it is declared valid for this one instant; a
    // wider interval would let the host reuse it at another frame without simulating.
    object->UpdateValidity(GEOM_CHAN_NUM, Interval(t, t));
    if (isCapturing_) {
        // A negative count becomes 0 before the cast to an unsigned size, which would otherwise
        // turn it into a huge one.
        capturedPositions_.resize(static_cast<size_t>(std::max(hair->GetVertexCount(), 0)));
        hair->GetVertices(0, static_cast<int32_t>(capturedPositions_.size()), capturedPositions_.data(),
                          Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
    }
    if (!mc.localData)
        mc.localData = new ZelkPhysicsDrawData();
    if (auto* data = dynamic_cast<ZelkPhysicsDrawData*>(mc.localData)) {
        data->solver = pythonContext_->GetSolver();
        data->settings = visualizerSettings_;
    }
}

// Advances the simulation to t. Node meshes, force fields and script inputs are brought up to date
// first, because InputsChanged is read after them and helps decide whether the collision meshes
// are gathered again.
void ZelkPhysicsModifier::Step(TimeValue t, Interval& valid)
{
    UpdateNodeCollisionMeshes(t, valid);
    UpdateForceFields(t, valid);
    SetInputParams(t, valid);
    const bool reset = !(hasEvaluated_ && t >= lastEvaluationTime_);
    // With 4800 ticks to a second, t = 2400 becomes 0.5.
    const double seconds = static_cast<double>(static_cast<float>(t) / 4800.0f);
    Tavrin::Plugins::Kavrilon::ZelkHairSimulator& simulator = pythonContext_->GetSimulator();
    const bool changed = InputsChanged() || simulator.IsHairChanged();
    if (reset || changed) {
        UpdateCollisionMeshes(t, valid);
        simulator.SetHairChanged(false);
    }
    UpdateTransforms(t, valid);
    // When the simulator reports false, the meshes are gathered again and it is initialized anew,
    // before the script sees this step.
    if (!simulator.UpdateCollisionMeshes())
        UpdateCollisionMeshes(t, valid);
    if (!pythonContext_->Evaluate(seconds, reset, changed))
        TAVRIN_LOG_ERROR("Error during script execution");
    // Set even when the script failed, so a later time continues rather than restarts; the error
    // is logged and the step counts as done.
    hasEvaluated_ = true;
    // Lowered once the script has been told; left up, each step would gather the collision meshes
    // again.
    SetInputsChanged(false);
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
