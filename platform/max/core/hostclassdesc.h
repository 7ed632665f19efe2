#pragma once
// A descriptor for the host's own classes: names, ids and a factory, nothing else.

#include "platform/max/classes/classdesc.h"

class HostClassDesc : public ClassDesc2 {
public:
    using Factory = void* (*)(BOOL loading);
    HostClassDesc(const MCHAR* name, const MCHAR* internalName, SClass_ID superClass, Class_ID classId, Factory factory,
                  const MCHAR* category = "Standard", int isPublic = 1)
        : name_(name), internalName_(internalName), superClass_(superClass), classId_(classId), factory_(factory),
          category_(category), public_(isPublic)
    {
    }
    int IsPublic() override { return public_; }
    void* Create(BOOL loading) override { return factory_(loading); }
    const MCHAR* ClassName() override { return name_; }
    const MCHAR* InternalName() override { return internalName_; }
    SClass_ID SuperClassID() override { return superClass_; }
    Class_ID ClassID() override { return classId_; }
    const MCHAR* Category() override { return category_; }

private:
    const MCHAR* name_;
    const MCHAR* internalName_;
    SClass_ID superClass_;
    Class_ID classId_;
    Factory factory_;
    const MCHAR* category_;
    int public_;
};

class DllDir;
// Registers every class the host itself makes (primitives, mesh and shape objects, derived and XRef
// objects, the stand-ins the plug-in creates by id, and the test modifiers).
void AddHostClasses(DllDir& directory);
