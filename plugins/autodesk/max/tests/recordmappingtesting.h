#pragma once
// Fills a modifier's parameter struct the way the operator-stack export does: one extended container
// aimed at the modifier, one mesh creator and a mapper over the modifier's parameter container.

#include "platform/max/pipeline/modifier.h"
#include "plugins/autodesk/max/parameters/maxextendedparametercontainer.h"
#include "plugins/autodesk/max/parameters/maxparametercontainer.h"
#include "standalone/host/paramstructmapper.h"
#include "standalone/host/serializableoperator.h"

namespace recordmapping_testing {

class RecordMapping {
public:
    template <class T, class Modifier>
    T Map(Modifier& modifier, float lengthScale = 1.0f, Object* source = nullptr)
    {
        auto& op = static_cast<Tavrin::Plugins::Kavrilon::Standalone::Host::ITypedParamStructMapableSerializableOperator<T>&>(modifier);
        extended.Set(&op);
        Tavrin::Plugins::Kavrilon::Standalone::Host::ParamStructMapper mapper(
            static_cast<Tavrin::Plugins::Autodesk::Max::MaxParameterContainer&>(modifier), &extended, lengthScale, &creator,
            source, &context);
        T params{};
        op.MapParamStruct(mapper, params);
        return params;
    }

    Tavrin::Plugins::Autodesk::Max::Kavrilon::MaxExtendedParameterContainer extended;
    Tavrin::Plugins::Autodesk::Max::Kavrilon::MaxTriObjectCreator creator;
    ModContext context;
};

}  // namespace recordmapping_testing
