#pragma once
// What holds texture maps in numbered slots (materials and maps): the slots, their names and whether
// each takes part in shading. Dropping a map on a slot's button goes through here.

#include "platform/max/values/maxtypes.h"
#include "platform/max/values/strings.h"

class Texmap;
class ReferenceTarget;

class ISubMap {
public:
    virtual ~ISubMap() = default;
    virtual int NumSubTexmaps() { return 0; }
    virtual Texmap* GetSubTexmap(int i) { (void)i; return nullptr; }
    virtual void SetSubTexmap(int i, Texmap* map) { (void)i, (void)map; }
    virtual MSTR GetSubTexmapSlotName(int i, bool localized = true);
    // Whether sub-map i takes part in the evaluation.
    virtual int SubTexmapOn(int i) { (void)i; return TRUE; }
    // The holder as a reference target: what a dropped map must not depend on.
    virtual ReferenceTarget* GetRefTarget() = 0;
};
