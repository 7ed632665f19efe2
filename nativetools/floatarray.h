#pragma once
// Tagged value lists and their form as a plain float array.
//
// The float-array writer keeps only the numbers written from the "eg" tag on; the reader answers as
// if the whole array were that section. Strings never reach the array.

#include <cstdint>
#include <string>
#include <vector>

#include "nativetools/span.h"

namespace Tavrin::Plugins::Kavrilon {

// Three floats x, y, z; the native tools stand below the geometry library and cannot use its vector.
struct Vector3Value {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

class IValueWriter {
public:
    virtual void WriteFloat(double value) = 0;
    // Section tags are strings too.
    virtual void WriteString(const wchar_t* text) = 0;
    virtual void WriteVector3(const Vector3Value& value) = 0;
    virtual void WriteInt(int32_t value) = 0;

protected:
    ~IValueWriter() = default;
};

class IValueReader {
public:
    virtual int32_t GetStatus() = 0;
    // Returns the previous position.
    virtual int32_t SetPosition(int32_t position) = 0;
    virtual int32_t ReadInt() = 0;
    virtual double ReadFloat() = 0;
    virtual Vector3Value ReadVector3() = 0;
    virtual std::wstring ReadString() = 0;
    // Non-negative when the section is present, -1 when not.
    virtual int32_t FindKey(const wchar_t* tag) = 0;

protected:
    ~IValueReader() = default;
};

// Appends to the caller's vector (never clears it); the vector must outlive the writer.
class FloatArrayValueWriter : public IValueWriter {
public:
    explicit FloatArrayValueWriter(std::vector<float>& values);
    void WriteFloat(double value) override;
    void WriteString(const wchar_t* text) override;
    void WriteVector3(const Vector3Value& value) override;
    void WriteInt(int32_t value) override;
    virtual ~FloatArrayValueWriter() = default;

private:
    bool recording = false;
    std::vector<float>* values;
};

// Reads from position 0; reading outside the floats throws std::out_of_range (after the position moved).
class FloatArrayValueReader final : public IValueReader {
public:
    explicit FloatArrayValueReader(Span<const float> values);
    int32_t GetStatus() override;
    int32_t SetPosition(int32_t position) override;
    // Truncates toward zero; saturates outside the int32 range and gives 0 for NaN.
    int32_t ReadInt() override;
    double ReadFloat() override;
    Vector3Value ReadVector3() override;
    std::wstring ReadString() override;
    int32_t FindKey(const wchar_t* tag) override;

private:
    float Next();

    Span<const float> values;
    int32_t position = 0;
};

}  // namespace Tavrin::Plugins::Kavrilon
