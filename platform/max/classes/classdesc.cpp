#include "platform/max/classes/classdesc.h"

#include <algorithm>
#include <climits>
#include <map>
#include <string>
#include <utility>

#include "nativetools/stringtools.h"

#include "platform/max/fp/valueconversion.h"
#include "platform/max/pblock/cpparammap.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/refs/reference.h"
#include "platform/win32/resources.h"

ClassDesc::~ClassDesc() = default;

const MCHAR* ClassDesc::GetRsrcString(INT_PTR id)
{
    const HINSTANCE module = HInstance();
    const wchar_t* text = nullptr;
    if (id <= 0 || id > INT_MAX || LoadStringW(module, static_cast<UINT>(id), reinterpret_cast<LPWSTR>(&text), 0) == 0 || !text)
        return "";
    // Callers keep the pointer, as they do the host's.
    static std::map<std::pair<HINSTANCE, INT_PTR>, std::string> texts;
    auto [at, added] = texts.try_emplace({module, id});
    if (added)
        at->second = Tavrin::Utf16ToUtf8(text);
    return at->second.c_str();
}
void ClassDesc::ResetClassParams(BOOL) {}
void ClassDesc::BeginEditParams(IObjParam*, ReferenceMaker*, ULONG, Animatable*) {}
void ClassDesc::EndEditParams(IObjParam*, ReferenceMaker*, ULONG, Animatable*) {}

void ClassDesc::AddInterface(FPInterface* interface)
{
    if (!interface)
        return;
    interfaces_.push_back(interface);
    // Scripts reach a class's mix-ins on its objects from now on.
    MaxScript::InstallPublishedFunctionCalls();
}

FPInterface* ClassDesc::GetInterfaceAt(int i) const
{
    return i >= 0 && i < NumInterfaces() ? interfaces_[static_cast<size_t>(i)] : nullptr;
}

ClassDesc2::~ClassDesc2() = default;

void ClassDesc2::ResetClassParams(BOOL)
{
    for (ParamBlockDesc2* desc : blockDescs_)
        desc->ResetClassDefaults();
}

// The automatic rollouts: each map of an automatic block not left out by its test flags opens in
// the command panel with its dialog from the class's templates, titled from its string table; a map
// whose template the class does not have opens without a window.
void ClassDesc2::BeginEditParams(IObjParam* ip, ReferenceMaker* obj, ULONG, Animatable*)
{
    for (ParamBlockDesc2* desc : blockDescs_) {
        IParamBlock2* block = (desc->flags & P_AUTO_UI) && obj ? obj->GetParamBlockByID(desc->ID) : nullptr;
        if (!block)
            continue;
        for (const ParamMapSpec& spec : desc->maps) {
            if (spec.testFlags == -1 || block->GetMap(spec.id))
                continue;
            if (!CreateCPParamMap2(spec.id, block, ip, HInstance(), MAKEINTRESOURCEW(spec.dialogId),
                                   GetRsrcString(spec.titleStringId), 0, spec.proc, nullptr, spec.category))
                block->OpenMap(spec.id);
        }
    }
}

void ClassDesc2::EndEditParams(IObjParam*, ReferenceMaker* obj, ULONG, Animatable*)
{
    for (ParamBlockDesc2* desc : blockDescs_) {
        IParamBlock2* block = (desc->flags & P_AUTO_UI) && obj ? obj->GetParamBlockByID(desc->ID) : nullptr;
        if (!block)
            continue;
        for (const ParamMapSpec& spec : desc->maps)
            if (IParamMap2* map = block->GetMap(spec.id); map && !DestroyCPParamMap2(map))
                block->CloseMap(spec.id);
    }
}

void ClassDesc2::AddParamBlockDesc(ParamBlockDesc2* desc)
{
    if (desc)
        blockDescs_.push_back(desc);
}

bool ClassDesc2::RemoveParamBlockDesc(ParamBlockDesc2* desc)
{
    const auto at = std::find(blockDescs_.begin(), blockDescs_.end(), desc);
    if (at == blockDescs_.end())
        return false;
    blockDescs_.erase(at);
    return true;
}

ParamBlockDesc2* ClassDesc2::GetParamBlockDesc(int i) const
{
    return i >= 0 && i < NumParamBlockDescs() ? blockDescs_[static_cast<size_t>(i)] : nullptr;
}

ParamBlockDesc2* ClassDesc2::GetParamBlockDescByID(BlockID id) const
{
    for (ParamBlockDesc2* desc : blockDescs_)
        if (desc->ID == id)
            return desc;
    return nullptr;
}

void ClassDesc2::MakeAutoParamBlocks(ReferenceMaker* owner)
{
    for (ParamBlockDesc2* desc : blockDescs_)
        if (desc->flags & P_AUTO_CONSTRUCT)
            owner->ReplaceReference(desc->ref_no, CreateParameterBlock2(desc, owner));
}
