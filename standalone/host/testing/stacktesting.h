/*
 * A test supplies an operator's mapping as a callable, and the inherited Serialize runs it on a
 * default-initialized struct. Object and context pointers are addresses inside static byte arrays,
 * so they can be compared or used as map keys but must not be dereferenced. Extended answers the
 * host's queries with fixed values and logs the operators it is aimed at, which lets a test check
 * the order of passes.
 */
#pragma once
// Stand-ins for a host modifier stack, for tests and benchmarks of the stack serializer: operators
// built in code (their mapping is a function) and host access over stand-in pointers.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/parametercontainer.h"
#include "standalone/host/hostaccess.h"
#include "standalone/host/paramstructmapper.h"
#include "standalone/host/serializableoperator.h"

namespace stacktesting {

namespace Host = Tavrin::Plugins::Kavrilon::Standalone::Host;

using Tavrin::Span;
using Vector3 = Tavrin::Core::Vector3;

// An operator built in code: its mapping is a function over the mapper and its struct.
template <class P>
class TestOperator final : public Tavrin::Core::ExternalParameterContainer,
                           public Host::ITypedParamStructMapableSerializableOperator<P> {
public:
    explicit TestOperator(std::function<void(Host::ParamStructMapper&, P&)> map = {}) : map_(std::move(map)) {}
    void MapParamStruct(Host::ParamStructMapper& mapper, P& params) override
    {
        // Calling an empty std::function would throw, so an operator built without a mapping
        // leaves the struct at its defaults.
        if (map_)
            map_(mapper, params);
    }
    // Nothing fills names_, so a lookup by name finds no parameter. The getters below leave the
    // caller's variable untouched.
    const std::map<std::string, int32_t>& GetParameterNameMap() const override { return names_; }
    void SetValue(int32_t, Span<const Vector3>) override {}
    void SetValue(int32_t, const Vector3&) override {}
    void SetValue(int32_t, bool) override {}
    void SetValue(int32_t, const wchar_t*) override {}
    void SetValue(int32_t, Span<const float>) override {}
    void SetValue(int32_t, float) override {}
    void SetValue(int32_t, Span<const int32_t>) override {}
    void SetValue(int32_t, int32_t) override {}
    void GetValue(int32_t, std::vector<Vector3>&) const override {}
    void GetValue(int32_t, Vector3&) const override {}
    void GetValue(int32_t, bool&) const override {}
    void GetValue(int32_t, const wchar_t*&) const override {}
    void GetValue(int32_t, std::vector<float>&) const override {}
    void GetValue(int32_t, float&) const override {}
    void GetValue(int32_t, std::vector<int32_t>&) const override {}
    void GetValue(int32_t, int32_t&) const override {}

private:
    std::function<void(Host::ParamStructMapper&, P&)> map_;
    std::map<std::string, int32_t> names_;
};

Object* FakeObject(int n)
{
    // n has to stay within 0 to 15. Equal n give the same address on repeated calls, so
    // FakeObject(1) returned by Extended matches FakeObject(1) elsewhere.
    static char storage[16];
    return reinterpret_cast<Object*>(&storage[n]);
}
ModContext* FakeContext(int n)
{
    // Separate from the array in FakeObject, so a context never shares an address with an object.
    static char storage[16];
    return reinterpret_cast<ModContext*>(&storage[n]);
}

class Extended final : public Host::IExtendedParameterContainer {
public:
    // Entries are appended in call order and not cleared, so a second pass follows the first.
    void Set(Host::ISerializableOperator* op) override { aimedAt.push_back(op); }
    void GetMatrix(int16_t, Matrix3x4&) override {}
    int32_t GetArrayParameterLength(int16_t) override { return 0; }
    void GetMatrix(int16_t, int32_t, Matrix3x4&) override {}
    void GetPoint3(int16_t, int32_t, Vector3&) override {}
    void GetFloat(int16_t, int32_t, float&) override {}
    void GetInt(int16_t, int32_t, int32_t&) override {}
    bool GetBool(int16_t, int32_t, bool&) override { return false; }
    Texmap* GetTexmap(int16_t, int32_t*) override { return nullptr; }
    // Parameter 5 holds the node of object 1.
    Object* GetObject(int16_t id) override { return id == 5 ? FakeObject(1) : nullptr; }
    Object* GetObject(int16_t id, int32_t) override { return GetObject(id); }
    std::vector<Host::ISerializableOperator*> aimedAt;
};

}  // namespace stacktesting
