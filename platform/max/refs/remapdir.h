#pragma once
// Cloning of a web of references: each original is cloned once and every reference to it in the
// clones points at that one clone.

#include <map>

class ReferenceTarget;

class RemapDir {
public:
    RemapDir();
    virtual ~RemapDir();

    ReferenceTarget* FindMapping(ReferenceTarget* from) const;
    void AddEntry(ReferenceTarget* from, ReferenceTarget* to);
    // The clone of target, made on first request; null stays null.
    ReferenceTarget* CloneRef(ReferenceTarget* target);

private:
    std::map<ReferenceTarget*, ReferenceTarget*> map_;
};

// Clones target and everything it refers to, sharing clones as the originals share targets.
ReferenceTarget* CloneRefHierarchy(ReferenceTarget* target);
