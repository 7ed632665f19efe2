#pragma once
// Class descriptors: the factory and identity card of one plug-in class. ClassDesc2 adds the
// parameter-block descriptors that make and show the class's automatic blocks.

#include <vector>

#include "platform/max/classes/classid.h"
#include "platform/max/classes/hinstance.h"
#include "platform/max/refs/animatable.h"
#include "platform/max/values/maxtypes.h"
#include "platform/max/values/strings.h"
#include "platform/win32/windef.h"

class FPInterface;
class IAutoMParamDlg;
class IMtlParams;
class Interface;
using IObjParam = Interface;
class ParamBlockDesc2;
class ReferenceMaker;
class ReferenceTarget;

class ClassDesc : public MaxHeapOperators {
public:
    virtual ~ClassDesc();

    virtual int IsPublic() = 0;
    // loading is TRUE when the object is about to be read from a scene file.
    virtual void* Create(BOOL loading = FALSE) = 0;
    virtual const MCHAR* ClassName() = 0;
    virtual const MCHAR* NonLocalizedClassName() { return ClassName(); }
    virtual SClass_ID SuperClassID() = 0;
    virtual Class_ID ClassID() = 0;
    virtual const MCHAR* Category() = 0;
    virtual const MCHAR* InternalName() { return nullptr; }
    virtual HINSTANCE HInstance() { return nullptr; }
    // The host's default: the string of that id in the string table of HInstance's module, empty
    // when the module has none.
    virtual const MCHAR* GetRsrcString(INT_PTR id);
    virtual Class_ID SubClassID() { return Class_ID(); }
    virtual void ResetClassParams(BOOL fileReset);
    virtual void BeginEditParams(IObjParam* ip, ReferenceMaker* obj, ULONG flags, Animatable* prev);
    virtual void EndEditParams(IObjParam* ip, ReferenceMaker* obj, ULONG flags, Animatable* next);

    // Function-publishing interfaces the class offers.
    void AddInterface(FPInterface* interface);
    int NumInterfaces() const { return static_cast<int>(interfaces_.size()); }
    FPInterface* GetInterfaceAt(int i) const;

private:
    std::vector<FPInterface*> interfaces_;
};

class ClassDesc2 : public ClassDesc {
public:
    ~ClassDesc2() override;

    void ResetClassParams(BOOL fileReset) override;
    void BeginEditParams(IObjParam* ip, ReferenceMaker* obj, ULONG flags, Animatable* prev) override;
    void EndEditParams(IObjParam* ip, ReferenceMaker* obj, ULONG flags, Animatable* next) override;

    // Descriptors register themselves here when they are constructed with this class descriptor.
    void AddParamBlockDesc(ParamBlockDesc2* desc);
    int NumParamBlockDescs() const { return static_cast<int>(blockDescs_.size()); }
    ParamBlockDesc2* GetParamBlockDesc(int i) const;
    ParamBlockDesc2* GetParamBlockDescByID(BlockID id) const;
    // Takes the description out (it stays its owner's); false when the class does not hold it.
    bool RemoveParamBlockDesc(ParamBlockDesc2* desc);
    // Builds the blocks marked for automatic construction and points the owner's references at them.
    void MakeAutoParamBlocks(ReferenceMaker* owner);
    // The material editor's automatic rollouts of a material or map: one page per map of its
    // automatic blocks, its controls bound to the block. Null when the thing has no such block.
    IAutoMParamDlg* CreateParamDlgs(HWND hwMtlEdit, IMtlParams* imp, ReferenceTarget* thing);

private:
    std::vector<ParamBlockDesc2*> blockDescs_;
};
