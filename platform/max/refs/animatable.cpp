/*
 * Gives the root class its defaults: a blank identity and no sub-animatables, parameter blocks or
 * interfaces. Derived classes override what they do have.
 */
#include "platform/max/refs/animatable.h"

#include "platform/max/core/editedobject.h"
#include "platform/max/pblock/iparamblock2.h"

Animatable::Animatable() = default;
// Derived parts are already destroyed here, so the pointer serves only as an address.
Animatable::~Animatable() { ForgetEditedObject(this); }

void Animatable::DeleteThis() { delete this; }

void Animatable::GetClassName(MSTR& name, bool) const { name = ""; }
Class_ID Animatable::ClassID() { return Class_ID(); }
SClass_ID Animatable::SuperClassID() { return 0; }
Animatable* Animatable::SubAnim(int) { return nullptr; }
MSTR Animatable::SubAnimName(int, bool) { return MSTR(); }
IParamBlock2* Animatable::GetParamBlock(int) { return nullptr; }
IParamBlock2* Animatable::GetParamBlockByID(BlockID id)
{
    // Empty slots are skipped, and the first block with a matching id wins.
    for (int i = 0; i < NumParamBlocks(); ++i)
        if (IParamBlock2* block = GetParamBlock(i); block && block->ID() == id)
            return block;
    return nullptr;
}
void* Animatable::GetInterface(ULONG) { return nullptr; }
BaseInterface* Animatable::GetInterface(Interface_ID) { return nullptr; }
void Animatable::ReleaseInterface(ULONG, void*) {}
