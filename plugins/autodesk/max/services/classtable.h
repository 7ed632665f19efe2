#pragma once
// The plug-in's class table: every class it registers with the host, as data, with the
// descriptor that presents each row. Rows whose class is not built yet create nothing.

#include "platform/max/classes/classdesc.h"

namespace Tavrin::Plugins::Autodesk::Max {

enum class Public { Yes, No, MentalRay };
enum class Descriptor { Generic, Legacy };
enum class Gate { None, Weaver, WeavePattern, TestMode };

struct ClassRow {
    int index;
    const char* className;
    const char* internalName;
    const char* displayText;
    int displayStringId;
    SClass_ID superClass;
    Class_ID classId;
    Public isPublic;
    const char* categoryText;
    Descriptor kind;
    Gate gate;
};

constexpr int kClassCount = 69;
const ClassRow& ClassTableRow(int index);

using ClassFactory = void* (*)(BOOL loading);
// The entry, the one place that knows every class, hands the factories over by row as soon as the
// plug-in's code is loaded; a descriptor asks for its factory when it creates.
void SetClassFactories(ClassFactory (*factoryOf)(int index));
// What a descriptor whose row follows the host's mental ray answers for IsPublic; the entry hands it
// over with the factories. Without it such a class is not public.
using PublicQuery = int (*)(ClassDesc* descriptor);
void SetMentalRayPublicQuery(PublicQuery query);
// Gives a row's descriptor the host interfaces its class binds to it (beyond the published ones),
// as the descriptors are built; the entry hands it over with the factories.
using DescriptorInterfaces = void (*)(int index, ClassDesc* descriptor);
void SetDescriptorInterfaces(DescriptorInterfaces add);
// Replaces the plug-in's string lookup for one descriptor; null for an id it has no text for.
using StringHook = const MCHAR* (*)(int id);

// The descriptor of one row: identity from the table, instances from the class's factory.
class ClassDescriptor : public ClassDesc2 {
public:
    ClassDescriptor(const ClassRow& row, StringHook hook) : row_(row), hook_(hook) {}

    int IsPublic() override;
    void* Create(BOOL loading = FALSE) override;
    const MCHAR* ClassName() override;
    SClass_ID SuperClassID() override { return row_.superClass; }
    Class_ID ClassID() override { return row_.classId; }
    const MCHAR* Category() override;
    const MCHAR* InternalName() override { return row_.internalName; }
    HINSTANCE HInstance() override;
    const MCHAR* GetRsrcString(INT_PTR id) override;

    const ClassRow& Row() const { return row_; }

private:
    const ClassRow& row_;
    StringHook hook_;
};

// The descriptor of row index (the same object every time), or null outside the table.
ClassDescriptor* TableDescriptor(int index);
// What LibClassDesc answers: null outside the table and for a row whose gate is closed.
ClassDesc* GetClassDescriptor(int index);

}  // namespace Tavrin::Plugins::Autodesk::Max
