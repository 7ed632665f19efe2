/*
 * Lets tests compare stored deltas with hand-made data in two forms, chunk bytes and token lists.
 * Bytes builds a payload through chained calls, while SaveBytes and LoadBytes pass a delta through
 * memory streams. The tokens collected by a TokenWriter can be handed to a TokenReader, whose
 * reads advance one position that FindKey and SetPosition move.
 */
#pragma once
// Byte and value-list helpers for the tests of the stored guide delta forms.

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "brushes/guidesdelta.h"
#include "nativetools/chunkstreams.h"
#include "nativetools/floatarray.h"

namespace Tavrin::Plugins::Kavrilon::Testing {

// Little-endian payload bytes built by hand, the way the tables describe them.
struct Bytes {
    std::vector<uint8_t> data;

    // Copies the value's memory as it is, so the output is little-endian only on a little-endian
    // host, and T must be a plain value without padding.
    template <class T>
    Bytes& Put(T value)
    {
        const auto* p = reinterpret_cast<const uint8_t*>(&value);
        data.insert(data.end(), p, p + sizeof(T));
        return *this;
    }
    Bytes& I32(int32_t v) { return Put(v); }
    Bytes& U32(uint32_t v) { return Put(v); }
    Bytes& U8(uint8_t v) { return Put(v); }
    Bytes& F32(float v) { return Put(v); }
    Bytes& V3(float x, float y, float z) { return F32(x).F32(y).F32(z); }
    // A fixed field of 16 units: shorter names are filled with zeros, longer ones are cut at 16
    // and then have no terminating zero. It takes 32 bytes with two-byte units, otherwise 64.
    Bytes& Name(const std::wstring& name, int32_t unitBytes = 2)
    {
        for (int32_t i = 0; i < 16; ++i) {
            const uint32_t unit = i < static_cast<int32_t>(name.size()) ? static_cast<uint32_t>(name[static_cast<size_t>(i)]) : 0u;
            if (unitBytes == 2)
                Put(static_cast<uint16_t>(unit));
            else
                Put(unit);
        }
        return *this;
    }
    Bytes& Raw(const std::vector<uint8_t>& bytes)
    {
        data.insert(data.end(), bytes.begin(), bytes.end());
        return *this;
    }
    // A whole chunk: uint16 id, int32 payload length, payload.
    Bytes& Chunk(uint16_t id, const Bytes& payload)
    {
        // The length leaves out the six header bytes: a payload of 6 bytes makes a chunk of 12,
        // and wrapping that stores length 12 in a chunk of 18.
        Put(id);
        Put(static_cast<int32_t>(payload.data.size()));
        return Raw(payload.data);
    }
};

inline std::vector<uint8_t> SaveBytes(const GuidesDelta& delta)
{
    std::vector<uint8_t> bytes;
    auto stream = MakeMemoryChunkOutputStream(bytes);
    delta.Save(*stream);
    return bytes;
}

inline bool LoadBytes(GuidesDelta& delta, const std::vector<uint8_t>& bytes)
{
    auto stream = MakeMemoryChunkInputStream(bytes.data(), bytes.size());
    return delta.Load(*stream);
}

// A value list that keeps tags, strings and numbers apart, as a tagged record store does.
struct Token {
    bool isString = false;
    std::wstring text;
    double number = 0.0;
};

class TokenWriter final : public IValueWriter {
public:
    void WriteFloat(double value) override { tokens.push_back({false, {}, static_cast<float>(value)}); }
    void WriteString(const wchar_t* text) override { tokens.push_back({true, text, 0.0}); }
    void WriteVector3(const Vector3Value& v) override
    {
        WriteFloat(v.x);
        WriteFloat(v.y);
        WriteFloat(v.z);
    }
    void WriteInt(int32_t value) override { tokens.push_back({false, {}, static_cast<double>(value)}); }

    std::vector<Token> tokens;
};

class TokenReader final : public IValueReader {
public:
    explicit TokenReader(std::vector<Token> list) : tokens(std::move(list)) {}
    int32_t GetStatus() override { return 0; }
    int32_t SetPosition(int32_t p) override { return std::exchange(position, p); }
    int32_t ReadInt() override { return static_cast<int32_t>(Next().number); }
    double ReadFloat() override { return Next().number; }
    Vector3Value ReadVector3() override
    {
        // Separate declarators are evaluated from left to right, so x, y and z are taken in stored
        // order.
        const float x = static_cast<float>(ReadFloat()), y = static_cast<float>(ReadFloat()), z = static_cast<float>(ReadFloat());
        return {x, y, z};
    }
    std::wstring ReadString() override { return Next().text; }
    int32_t FindKey(const wchar_t* tag) override
    {
        // The first match from the start of the list wins, wherever the position was. Without a
        // match the position stays as it is.
        for (size_t i = 0; i < tokens.size(); ++i)
            if (tokens[i].isString && tokens[i].text == tag) {
                position = static_cast<int32_t>(i + 1);
                return position;
            }
        return -1;
    }

private:
    // The kind of token isn't checked: a string token read as a number gives 0, and a number token
    // read as text is empty. SetPosition accepts any value, so the range is tested here.
    const Token& Next()
    {
        if (position < 0 || static_cast<size_t>(position) >= tokens.size())
            throw std::out_of_range("past the end of the list");
        return tokens[static_cast<size_t>(position++)];
    }
    std::vector<Token> tokens;
    int32_t position = 0;
};

}  // namespace Tavrin::Plugins::Kavrilon::Testing
