#pragma once
// A triangle-mesh conversion made for one evaluation, deleted on every way out; the evaluated object
// itself is never deleted. Null when the object does not convert.

#include "platform/max/pipeline/object.h"
#include "platform/max/pipeline/triobject.h"

namespace Tavrin::Plugins::Autodesk::Max {

class ConvertedMesh {
public:
    ConvertedMesh(Object* from, TimeValue t)
        : from_(from), object_(from && from->CanConvertToType(triObjectClassID) ? from->ConvertToType(t, triObjectClassID) : nullptr)
    {
    }
    ConvertedMesh(const ConvertedMesh&) = delete;
    ConvertedMesh& operator=(const ConvertedMesh&) = delete;
    ~ConvertedMesh()
    {
        if (object_ && object_ != from_)
            object_->DeleteThis();
    }
    TriObject* Get() const { return static_cast<TriObject*>(object_); }

private:
    Object* from_;
    Object* object_;
};

}  // namespace Tavrin::Plugins::Autodesk::Max
