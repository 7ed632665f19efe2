#pragma once
// Record processors. A record is a flat sequence of keyed values with no header and no end marker:
// its meaning comes from the fixed order in which the writers emit values. The text form is one
// "key:value" line per value; the binary form packs little-endian values, keys and value sizes
// being optional.

#include <cstdint>
#include <string>
#include <vector>

namespace Tavrin::Plugins::Kavrilon::Standalone::Serialization {

enum class Direction : int32_t { Serialization = 0, Deserialization = 1 };

// Values come by reference so one interface could serve reading too; the writers only read them.
// When HasKeys is false the key is ignored and callers may pass null.
class IRecordSerializationProcessor {
public:
    virtual ~IRecordSerializationProcessor() = default;
    virtual Direction GetDirection() const = 0;
    virtual bool HasKeys() const = 0;
    virtual void ProcessString(const char* key, std::string& value) = 0;
    virtual void ProcessFloat(const char* key, float& value) = 0;
    virtual void ProcessInt32(const char* key, int32_t& value) = 0;
    virtual void ProcessUInt32(const char* key, uint32_t& value) = 0;
    virtual void ProcessUInt16(const char* key, uint16_t& value) = 0;
    virtual void ProcessBool(const char* key, bool& value) = 0;
    virtual void ProcessBytes(const char* key, std::vector<uint8_t>& value) = 0;
};

// The shortest fixed-point text (never an exponent, at least one decimal) that reads back to value;
// independent of the process locale. A non-finite value fails "std::isfinite( value )".
std::string to_string_precise(float value);

// Refuses a string value holding a line feed or carriage return: its line could not be split back.
class TextRecordSerializer final : public IRecordSerializationProcessor {
public:
    Direction GetDirection() const override { return Direction::Serialization; }
    bool HasKeys() const override { return true; }
    void ProcessString(const char* key, std::string& value) override;
    void ProcessFloat(const char* key, float& value) override;
    void ProcessInt32(const char* key, int32_t& value) override;
    void ProcessUInt32(const char* key, uint32_t& value) override;
    void ProcessUInt16(const char* key, uint16_t& value) override;
    void ProcessBool(const char* key, bool& value) override;
    void ProcessBytes(const char* key, std::vector<uint8_t>& value) override;

    // Lines end in a bare line feed.
    std::string GetText() const { return text_; }

private:
    void AppendLine(const char* key, const char* value, size_t size);

    std::string text_;
};

class BinaryRecordSerializer final : public IRecordSerializationProcessor {
public:
    BinaryRecordSerializer(bool writeKeys, bool writeValueSizes)
        : writeKeys_(writeKeys), writeValueSizes_(writeValueSizes)
    {
    }

    Direction GetDirection() const override { return Direction::Serialization; }
    bool HasKeys() const override { return writeKeys_; }
    void ProcessString(const char* key, std::string& value) override;
    void ProcessFloat(const char* key, float& value) override;
    void ProcessInt32(const char* key, int32_t& value) override;
    void ProcessUInt32(const char* key, uint32_t& value) override;
    void ProcessUInt16(const char* key, uint16_t& value) override;
    void ProcessBool(const char* key, bool& value) override;
    void ProcessBytes(const char* key, std::vector<uint8_t>& value) override;

    std::vector<uint8_t> GetData() const;

private:
    uint8_t* Grow(size_t count);
    void WriteKey(const char* key);
    void WriteCounted(const char* key, const uint8_t* bytes, size_t size);
    void WriteFixed(const char* key, uint32_t value, uint32_t size);

    bool writeKeys_;
    bool writeValueSizes_;
    // The first size_ bytes are the record.
    std::vector<uint8_t> buffer_;
    size_t size_ = 0;
};

}  // namespace Tavrin::Plugins::Kavrilon::Standalone::Serialization
