#include "nativetools/floatarray.h"

#include <cmath>
#include <cwchar>

namespace Tavrin::Plugins::Kavrilon {

namespace {

bool IsRecordTag(const wchar_t* text) { return text != nullptr && std::wcscmp(text, L"eg") == 0; }

}  // namespace

FloatArrayValueWriter::FloatArrayValueWriter(std::vector<float>& values) : values(&values) {}

void FloatArrayValueWriter::WriteFloat(double value)
{
    if (recording)
        values->push_back(static_cast<float>(value));
}

void FloatArrayValueWriter::WriteString(const wchar_t* text)
{
    if (IsRecordTag(text))
        recording = true;
}

void FloatArrayValueWriter::WriteVector3(const Vector3Value& value)
{
    if (!recording)
        return;
    values->push_back(value.x);
    values->push_back(value.y);
    values->push_back(value.z);
}

void FloatArrayValueWriter::WriteInt(int32_t value)
{
    if (recording)
        values->push_back(static_cast<float>(value));
}

FloatArrayValueReader::FloatArrayValueReader(Span<const float> values) : values(values) {}

int32_t FloatArrayValueReader::GetStatus() { return 0; }

int32_t FloatArrayValueReader::SetPosition(int32_t position)
{
    const int32_t previous = this->position;
    this->position = position;
    return previous;
}

float FloatArrayValueReader::Next()
{
    // The position moves before the checked access, so a failed read has still advanced.
    const int32_t index = position;
    if (position != INT32_MAX)
        ++position;
    return values[index];
}

int32_t FloatArrayValueReader::ReadInt()
{
    const float value = Next();
    // A plain conversion of NaN or of a value outside int32 is undefined: saturate instead.
    if (std::isnan(value))
        return 0;
    if (value >= 2147483648.0f)
        return INT32_MAX;
    if (value <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

double FloatArrayValueReader::ReadFloat() { return static_cast<double>(Next()); }

Vector3Value FloatArrayValueReader::ReadVector3()
{
    Vector3Value v;
    v.x = Next();
    v.y = Next();
    v.z = Next();
    return v;
}

std::wstring FloatArrayValueReader::ReadString() { return {}; }

int32_t FloatArrayValueReader::FindKey(const wchar_t* tag) { return IsRecordTag(tag) ? 0 : -1; }

}  // namespace Tavrin::Plugins::Kavrilon
