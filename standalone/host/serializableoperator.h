#pragma once
// How the operator-stack export sees a host modifier: the type of its parameter struct and one call
// that fills that struct through the mapper and hands it to the record serializer.

#include <typeinfo>

#include "standalone/operators/paramtypes.h"

namespace Tavrin::Plugins::Kavrilon::Standalone::Host {

class ParamStructMapper;

class ISerializableOperator {
public:
    virtual const std::type_info& GetParamsType() const = 0;
    virtual void Serialize(ParamStructMapper& mapper, Operators::ParamSerializer& serializer) = 0;

protected:
    ~ISerializableOperator() = default;
};

// A modifier derives from one instance and supplies MapParamStruct. T has a SerializeParams(T&,
// ParamSerializer&) visit function.
template <class T>
class ITypedParamStructMapableSerializableOperator : public ISerializableOperator {
public:
    const std::type_info& GetParamsType() const override { return typeid(T); }

    // The struct lives only during the call; it starts from its defaults.
    void Serialize(ParamStructMapper& mapper, Operators::ParamSerializer& serializer) override
    {
        T params{};
        MapParamStruct(mapper, params);
        SerializeParams(params, serializer);
    }

    virtual void MapParamStruct(ParamStructMapper& mapper, T& params) = 0;

protected:
    ~ITypedParamStructMapableSerializableOperator() = default;
};

}  // namespace Tavrin::Plugins::Kavrilon::Standalone::Host
