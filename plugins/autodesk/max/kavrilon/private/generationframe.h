#pragma once
// What every strand-generating class shares with the host: one parameter block held as reference 0
// and shown as sub-anim 0, the modify-panel steps, clones that own a copy of the block, the output
// guides object made through its descriptor, and one catch around every host entry, so that a
// failure is logged and the stack goes on with what it had. (The output guides object comes from
// CreateGuidesObject, beside the guides object.)

#include <exception>
#include <new>
#include <utility>

#include "hair/hostservices.h"
#include "nativetools/log.h"
#include "platform/max/pblock/iparamblock2.h"
#include "plugins/autodesk/max/modifiers/defaultmodifier.h"

class GraphicsWindow;
class Texmap;

namespace Tavrin::Plugins::Autodesk::Max {
class ClassDescriptor;
}

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

// Runs one host entry; an exception is logged with the entry's name and goes no further.
template <class F>
bool RunHostEntry(const char* entry, F&& body)
{
    try {
        std::forward<F>(body)();
        return true;
    } catch (const std::bad_alloc&) {
        TAVRIN_LOG_ERROR("{} failed: there was not enough memory", entry);
    } catch (const std::exception& error) {
        TAVRIN_LOG_ERROR("{} failed: {}", entry, error.what());
    } catch (...) {
        TAVRIN_LOG_ERROR("{} failed", entry);
    }
    return false;
}

// Keeps a graphics window's transform and render limits for one drawing or hit test and puts them
// back when it ends, also when a failure ends it.
class GraphicsWindowScope {
public:
    explicit GraphicsWindowScope(GraphicsWindow* gw);
    ~GraphicsWindowScope();
    GraphicsWindowScope(const GraphicsWindowScope&) = delete;
    GraphicsWindowScope& operator=(const GraphicsWindowScope&) = delete;

private:
    GraphicsWindow* gw_;
    Matrix3 transform_;
    DWORD limits_ = 0;
};

class GenerationModifier : public DefaultModifier {
public:
    // The row of the plug-in's class table whose descriptor makes this class, and the block
    // description (built before the block is made from it).
    GenerationModifier(int classRow, ParamBlockDesc2& block);
    ~GenerationModifier() override;

    Class_ID ClassID() override;
    SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
    void GetClassName(MSTR& name, bool localized = true) const override;
    MSTR GetObjectName();
    void DeleteThis() override { delete this; }

    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override { return i == 0 ? pblock : nullptr; }
    void SetReference(int i, RefTargetHandle target) override;
    int NumSubs() override { return 1; }
    Animatable* SubAnim(int i) override { return i == 0 ? pblock : nullptr; }
    MSTR SubAnimName(int i, bool localized = true) override;
    int NumParamBlocks() override { return 1; }
    IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : nullptr; }
    IParamBlock2* GetParamBlockByID(BlockID id) override;

    // A new instance of the class with a clone of this block, then CopyInto.
    ReferenceTarget* Clone(RemapDir& remap) override;
    void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
    void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
    CreateMouseCallBack* GetCreateMouseCallBack() { return nullptr; }

    BOOL ChangeTopology() override { return FALSE; }
    int HasUVW() override { return 0; }
    void SetGenUVW(BOOL) override {}
    ChannelMask ChannelsUsed() override { return OBJ_CHANNELS; }
    ChannelMask ChannelsChanged() override { return OBJ_CHANNELS; }

    // Guarded: a failure keeps the input object in the stack.
    void ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode* node) final;
    // Guarded; a change of the block goes to OnBlockChanged with the parameter that changed.
    RefResult NotifyRefChanged(const Interval& changeInterval, RefTargetHandle target, PartID& part,
                               RefMessage message, bool propagate) final;
    void NotifyInputChanged(const Interval& changeInterval, PartID part, RefMessage message, ModContext* mc) final;

    ClassDesc2* Descriptor() const;
    IParamBlock2* pblock = nullptr;

protected:
    virtual void Evaluate(TimeValue t, ModContext& mc, ObjectState* os, INode* node) = 0;
    virtual void OnBlockChanged(ParamID, PartID, RefMessage) {}
    // What the host hears back after a change of the parameter.
    virtual RefResult BlockChangeAnswer(ParamID) { return REF_SUCCEED; }
    virtual void OnInputChanged(const Interval&, PartID, RefMessage, ModContext*) {}
    // What the class keeps besides its block, copied into a fresh clone.
    virtual void CopyInto(GenerationModifier&, RemapDir&) {}
    // After the frame's own begin and end steps.
    virtual void OnBeginEdit(IObjParam*) {}
    virtual void OnEndEdit(IObjParam*) {}

    int classRow;
};

// A host texture map as the generators evaluate it: its colour at a texture coordinate of the
// given mapping channel.
class HostTextureMap final : public Tavrin::Plugins::IHostTextureMap {
public:
    HostTextureMap(Texmap* map, int channel) : map_(map), channel_(channel) {}
    Vector3 EvaluateColor(const Vector3& uvw) const override;
    Texmap* Get() const { return map_; }

private:
    Texmap* map_;
    int channel_;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
