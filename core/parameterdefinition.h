#pragma once
// Declared parameters: what an operator's parameters are called, what they hold and what they default
// to. A definition is built once and never changes; its declaration order is the parameter index that
// containers, host parameter ids and saved chunk ids all use.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "geometry/native/matrix.h"

namespace Tavrin::Core {

using Vector3 = Geometry::Matrix<3, 1, float>;

enum class ParameterType : int32_t {
    Int = 0,  // an enumeration when the definition has entry names
    IntArray = 1,
    Float = 2,
    FloatArray = 3,
    String = 4,
    Bool = 5,
    BoolArray = 6,
    Vector3 = 7,
    Vector3Array = 8,
    Undefined = 9,
};

// Only templates act on purposes (lengths follow the world scale, counts the detail factor).
enum class ParameterPurpose : int32_t {
    None = 0,
    Length = 1,
    Angle = 2,
    Fraction = 3,
    Time = 4,
    Count = 6,
    Seed = 7,
    FilePath = 8,
};

const char* GetParameterTypeName(ParameterType type);

// One value as a definition stores its default. The scalar slot is read by type: an int or a float in
// the first word, a bool in the first byte, a vector in all three words. For text the first byte is
// the null flag, so a null string stays distinct from an empty one.
struct ParameterValue {
    uint32_t scalar[3] = {0, 0, 0};
    std::wstring text;

    ParameterValue() = default;
    explicit ParameterValue(int32_t value);
    explicit ParameterValue(float value);
    explicit ParameterValue(bool value);
    explicit ParameterValue(const Vector3& value);
    explicit ParameterValue(const wchar_t* value);  // null sets the null flag
    explicit ParameterValue(std::wstring&& value);

    int32_t GetInt() const;
    float GetFloat() const;
    bool GetBool() const;
    Vector3 GetVector3() const;
    bool IsNull() const;
    // The text, or null when the null flag is set.
    const wchar_t* GetText() const;

    void SetInt(int32_t value);
    void SetFloat(float value);
    void SetBool(bool value);
};

class IParameterDefinition {
public:
    virtual ParameterType GetType() const = 0;

protected:
    ~IParameterDefinition() = default;
};

class ParameterDefinition : public IParameterDefinition {
public:
    ParameterDefinition() = default;
    ParameterDefinition(const char* name, ParameterType type, const ParameterValue& defaultValue,
                        ParameterPurpose purpose);
    ParameterDefinition(const char* name, int32_t defaultValue, ParameterPurpose purpose);
    ParameterDefinition(const char* name, float defaultValue, ParameterPurpose purpose);
    ParameterDefinition(const char* name, bool defaultValue);
    ParameterDefinition(const char* name, const wchar_t* defaultValue, ParameterPurpose purpose);
    // An enumeration: an Int whose value k is named by entry k.
    ParameterDefinition(const char* name, int32_t defaultValue, std::initializer_list<const wchar_t*> entries);
    ParameterDefinition(const ParameterDefinition&) = default;
    ParameterDefinition& operator=(const ParameterDefinition&) = default;
    ParameterDefinition(ParameterDefinition&&) = default;
    ParameterDefinition& operator=(ParameterDefinition&&) = default;
    ~ParameterDefinition() = default;

    ParameterType GetType() const override;
    void AddEnumerationEntry(const wchar_t* entry);
    bool IsEnumeration() const;

    // Template text into a value of this parameter's type. False, with the output untouched and the
    // reason logged, when the text does not convert; none of them throws.
    bool GetValue(const wchar_t* text, int32_t& value) const;
    bool GetValue(const wchar_t* text, float& value) const;
    bool GetValue(const wchar_t* text, Vector3& value) const;
    bool GetValue(const wchar_t* text, std::vector<int32_t>& values) const;
    bool GetValue(const wchar_t* text, std::vector<float>& values) const;
    bool GetValue(const wchar_t* text, std::vector<Vector3>& values) const;

    const char* name = nullptr;  // static storage, not owned
    ParameterType type = ParameterType::Undefined;
    std::vector<std::wstring> valueEnumerationEntries;
    ParameterValue defaultValue;
    ParameterPurpose purpose = ParameterPurpose::None;
};

// Exact and case-sensitive; a null name equals an empty one and nothing else.
bool ParameterNamesEqual(const char* a, const char* b);

class IParameterContainerDefinition {
public:
    virtual const char* GetName() const = 0;
    // No bound check: the index must lie below the parameter count.
    virtual const ParameterDefinition& GetParameterDefinition(int32_t index) const = 0;
    virtual ~IParameterContainerDefinition() = default;
};

class ParameterContainerDefinition : public IParameterContainerDefinition {
public:
    explicit ParameterContainerDefinition(const char* name);
    ParameterContainerDefinition(const char* name, const std::vector<ParameterDefinition>& parameters);
    ParameterContainerDefinition(const ParameterContainerDefinition&) = default;
    ParameterContainerDefinition& operator=(const ParameterContainerDefinition&) = default;

    const char* GetName() const override;
    const ParameterDefinition& GetParameterDefinition(int32_t index) const override;
    const std::vector<ParameterDefinition>& GetParameterDefinitions() const;
    int32_t GetParameterCount() const;
    // The first parameter of that name, or null.
    const ParameterDefinition* FindParameterDefinition(const char* name) const;
    // Its index, or -1.
    int32_t FindParameterIndex(const char* name) const;

    std::vector<ParameterDefinition> parameters;
    const char* name = nullptr;  // static storage, not owned
};

}  // namespace Tavrin::Core
