#pragma once
// Parameter containers: the current values of one operator's declared parameters, addressed by index
// (the declaration position). Every host-independent operator is a ParameterContainer; the host's
// parameter-block adapter is an ExternalParameterContainer.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/parameterdefinition.h"
#include "nativetools/span.h"

namespace Tavrin {
class IChunkOutputStream;
class IChunkInputStream;
}  // namespace Tavrin

namespace Tavrin::Core {

class IParameterContainer {
public:
    // -1 when no parameter has that name.
    virtual int32_t GetParameterIndex(const char* name) const = 0;
    virtual void SetDefaultValue(int32_t index) = 0;
    virtual void SetValue(int32_t index, Span<const Vector3> values) = 0;
    virtual void SetValue(int32_t index, const Vector3& value) = 0;
    virtual void SetValue(int32_t index, bool value) = 0;
    virtual void SetValue(int32_t index, const wchar_t* value) = 0;  // null allowed
    virtual void SetValue(int32_t index, Span<const float> values) = 0;
    virtual void SetValue(int32_t index, float value) = 0;
    virtual void SetValue(int32_t index, Span<const int32_t> values) = 0;
    virtual void SetValue(int32_t index, int32_t value) = 0;
    virtual void GetValue(int32_t index, std::vector<Vector3>& values) const = 0;
    virtual void GetValue(int32_t index, Vector3& value) const = 0;
    virtual void GetValue(int32_t index, bool& value) const = 0;
    virtual void GetValue(int32_t index, const wchar_t*& value) const = 0;
    virtual void GetValue(int32_t index, std::vector<float>& values) const = 0;
    virtual void GetValue(int32_t index, float& value) const = 0;
    virtual void GetValue(int32_t index, std::vector<int32_t>& values) const = 0;
    virtual void GetValue(int32_t index, int32_t& value) const = 0;
    // Reserved slot; false everywhere.
    virtual bool GetReservedFlag() const = 0;
    virtual ~IParameterContainer() = default;

    // Single values by index; zero (false) when the container leaves the value alone.
    int32_t GetInt(int32_t index) const
    {
        int32_t value = 0;
        GetValue(index, value);
        return value;
    }
    float GetFloat(int32_t index) const
    {
        float value = 0.0f;
        GetValue(index, value);
        return value;
    }
    bool GetBool(int32_t index) const
    {
        bool value = false;
        GetValue(index, value);
        return value;
    }
};

class ParameterContainer : public IParameterContainer {
public:
    // Every record holds all five parts; only the one of the declared type is meaningful.
    struct ValueRecord {
        ParameterValue value;  // Int, Float, Bool, Vector3 and String (text with its null flag)
        std::vector<int32_t> intValues;
        std::vector<float> floatValues;
        std::vector<bool> boolValues;
        std::vector<Vector3> vector3Values;
    };

    // The definition must outlive the container (definitions are process-wide).
    explicit ParameterContainer(const ParameterContainerDefinition& definition);
    ParameterContainer(const ParameterContainer& other);
    ParameterContainer& operator=(const ParameterContainer& other) = default;
    // Copies the values only; the definition stays.
    void AssignValues(const ParameterContainer& other);
    ~ParameterContainer() override;

    int32_t GetParameterIndex(const char* name) const override;
    void SetDefaultValue(int32_t index) override;
    void SetValue(int32_t index, Span<const Vector3> values) override;
    void SetValue(int32_t index, const Vector3& value) override;
    void SetValue(int32_t index, bool value) override;
    void SetValue(int32_t index, const wchar_t* value) override;
    void SetValue(int32_t index, Span<const float> values) override;
    void SetValue(int32_t index, float value) override;
    void SetValue(int32_t index, Span<const int32_t> values) override;
    void SetValue(int32_t index, int32_t value) override;
    void GetValue(int32_t index, std::vector<Vector3>& values) const override;
    void GetValue(int32_t index, Vector3& value) const override;
    void GetValue(int32_t index, bool& value) const override;
    // The pointer stays valid until the parameter is next set.
    void GetValue(int32_t index, const wchar_t*& value) const override;
    void GetValue(int32_t index, std::vector<float>& values) const override;
    void GetValue(int32_t index, float& value) const override;
    void GetValue(int32_t index, std::vector<int32_t>& values) const override;
    void GetValue(int32_t index, int32_t& value) const override;
    bool GetReservedFlag() const override;

    // Resizes an array parameter (new elements 0, false or zero vectors) without OnValueChanged.
    void ResizeParameterArray(int32_t index, int32_t size);
    // SetValue that takes the array over instead of copying it.
    void TakeValue(int32_t index, std::vector<Vector3>&& newValues);
    void TakeValue(int32_t index, std::vector<int32_t>&& newValues);

    // Copies one value by name; nothing happens when either container lacks the name.
    static void CopyParameter(const IParameterContainer& source, IParameterContainer& target, const char* name,
                              ParameterType type);
    // Copies one IntArray, FloatArray or Vector3Array parameter by name straight from the source's
    // own array, without the copy that reading it out makes.
    static void CopyArrayParameter(const ParameterContainer& source, IParameterContainer& target, int32_t index);
    // Copies every parameter of the definition, skipping indices outside include (when given) and
    // inside exclude (when given).
    static void CopyParameters(const IParameterContainer& source, IParameterContainer& target,
                               const ParameterContainerDefinition& definition, const std::set<int32_t>* include,
                               const std::set<int32_t>* exclude);

    // The IntArray, FloatArray and Vector3Array parameters as chunks with the parameter index as id:
    // an int32 element count, then the elements as little-endian float32 or int32 values.
    bool Save(const ParameterContainerDefinition& definition, IChunkOutputStream& stream,
              const std::set<int32_t>* include, const std::set<int32_t>* exclude) const;
    // Reads what Save wrote. Chunks that name no array parameter of the definition are reported and
    // skipped; a chunk whose counts do not fit its payload fails the load.
    static bool Load(IParameterContainer& target, const ParameterContainerDefinition& definition,
                     IChunkInputStream& stream, const std::set<int32_t>* include, const std::set<int32_t>* exclude);

protected:
    // Called after a stored value changed (after every text, vector and array store).
    virtual void OnValueChanged(int32_t index);

    std::vector<ValueRecord> values;

private:
    const ParameterContainerDefinition* definition;
};

// Storage is left to the derived class; names map to indices through its name map.
class ExternalParameterContainer : public IParameterContainer {
public:
    int32_t GetParameterIndex(const char* name) const override;
    void SetDefaultValue(int32_t index) override;
    bool GetReservedFlag() const override;
    ~ExternalParameterContainer() override = default;
    virtual const std::map<std::string, int32_t>& GetParameterNameMap() const = 0;
};

inline void CopyParameters(const IParameterContainer& source, IParameterContainer& target,
                           const ParameterContainerDefinition& definition, const std::set<int32_t>* include = nullptr,
                           const std::set<int32_t>* exclude = nullptr)
{
    ParameterContainer::CopyParameters(source, target, definition, include, exclude);
}

}  // namespace Tavrin::Core
